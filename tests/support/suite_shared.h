// Servers started once for all the tests of a suite rather than once a test.
#pragma once

#include <memory>
#include <utility>

namespace vt::testing {

// One object of type T (a server, or a struct of a served folder and its
// servers) shared by the tests of a suite: the first test that asks makes it
// and starts it, so a server that does not start fails that test in plain
// sight (a failure in SetUpTestSuite would leave the tests to run against
// nothing), and the suite's TearDownTestSuite ends it with Reset(). The tests
// that share it each work on paths of their own.
//
//   static void TearDownTestSuite() { site_.Reset(); }
//   static inline vt::testing::TSuiteShared<TSite> site_;
//   ... TSite* site = site_.Get([](TSite& s) { return s.nginx.Start(s.folder.Root()); });
template <class T>
class TSuiteShared {
 public:
  // The shared object, made and handed to `start` (bool(T&)) on the first
  // call; nullptr when `start` returned false (having recorded why), in which
  // case the next call tries again.
  template <class TStart>
  T* Get(TStart&& start) {
    if (object_ == nullptr) {
      auto fresh = std::make_unique<T>();
      if (!std::forward<TStart>(start)(*fresh)) return nullptr;
      object_ = std::move(fresh);
    }
    return object_.get();
  }
  void Reset() { object_.reset(); }

 private:
  std::unique_ptr<T> object_;
};

}  // namespace vt::testing
