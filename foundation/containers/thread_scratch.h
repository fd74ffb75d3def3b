// Scratch objects a routine works in, reused by every call on a thread, so
// that work done per item takes no heap block once the room has grown.
//
// Each thread keeps a stack of objects of type T that only grows. A lease
// takes the next one for the life of the call; a call made while another
// runs on the same thread (re-entered through a hook) takes the one above
// it, so neither disturbs the other. The objects keep whatever they held:
// a routine clears or assigns what it uses.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vt::foundation {

template <typename T>
class TThreadScratch {
 public:
  TThreadScratch() {
    if (depth_ == stack_.size()) stack_.push_back(std::make_unique<T>());
    object_ = stack_[depth_++].get();
  }
  ~TThreadScratch() { --depth_; }
  TThreadScratch(const TThreadScratch&) = delete;
  TThreadScratch& operator=(const TThreadScratch&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  static thread_local std::vector<std::unique_ptr<T>> stack_;
  static thread_local size_t depth_;
  T* object_;
};

template <typename T>
thread_local std::vector<std::unique_ptr<T>> TThreadScratch<T>::stack_;
template <typename T>
thread_local size_t TThreadScratch<T>::depth_ = 0;

}  // namespace vt::foundation
