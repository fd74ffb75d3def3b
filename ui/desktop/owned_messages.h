// Messages that carry an owned payload to a window.
//
// A message posted with a heap payload that its handler is meant to free
// leaks whenever the message dies unhandled: its window is destroyed first,
// or its thread's queue closes. Here the payload never travels as a pointer.
// The window keeps it in its payload store, and the message carries only a
// key (first parameter). The handler takes the payload out of the store; what
// the handler does not take is freed when the handler returns, and what is
// still waiting when the window is destroyed is freed with the store.
//
// TPayloadWindow is a platform window (platform/window.h) with such a store;
// every desktop form has one. PostOwned works from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/window.h"

namespace vt::ui {

namespace detail {

struct TPayloadBase {
  virtual ~TPayloadBase() = default;
};

template <typename T>
struct TPayloadBox : TPayloadBase {
  explicit TPayloadBox(std::unique_ptr<T> value) : Value(std::move(value)) {}
  std::unique_ptr<T> Value;
};

// The payloads waiting for one window. Shared with posting threads, so a post
// racing the window's destruction stores into a store that then dies.
class TPayloadStore {
 public:
  // Stores the payload under a fresh key and returns the key.
  uint64_t Put(uint32_t msg, std::unique_ptr<TPayloadBase> payload);
  // Takes the payload of `msg` with `key`; null when there is none.
  std::unique_ptr<TPayloadBase> Take(uint32_t msg, uint64_t key);
  size_t Size() const;
  // Frees every payload.
  void Clear();

 private:
  struct TEntry {
    uint32_t Msg;
    std::unique_ptr<TPayloadBase> Payload;
  };
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, TEntry> entries_;
  uint64_t nextKey_ = uint64_t{1} << 62;  // far from counts and handles in plain posts
};

bool PostPayload(platform::TWindowHandle window, uint32_t msg, std::unique_ptr<TPayloadBase> payload,
                 platform::TLParam lParam);

}  // namespace detail

// Posts `msg` to `window` with `payload` kept by the window's store; the
// second parameter is `lParam`. False when `window` is not a live payload
// window (or its thread has ended): the payload is freed then. Any thread.
template <typename T>
bool PostOwned(platform::TWindowHandle window, uint32_t msg, std::unique_ptr<T> payload, platform::TLParam lParam = 0) {
  return detail::PostPayload(window, msg, std::make_unique<detail::TPayloadBox<T>>(std::move(payload)), lParam);
}

class TPayloadWindow {
 public:
  using THandler = std::function<void(platform::TMessage&)>;

  // Creates the platform window on the calling thread; `handler` gets every
  // message. An exception escaping the handler is passed to
  // TDesktopApplication's exception hook (the message is then done).
  explicit TPayloadWindow(THandler handler);
  // Destroys the window; payloads still waiting are freed.
  ~TPayloadWindow();
  TPayloadWindow(const TPayloadWindow&) = delete;
  TPayloadWindow& operator=(const TPayloadWindow&) = delete;

  platform::TWindowHandle Handle() const { return handle_; }

  template <typename T>
  bool PostOwned(uint32_t msg, std::unique_ptr<T> payload, platform::TLParam lParam = 0) const {
    return vt::ui::PostOwned(handle_, msg, std::move(payload), lParam);
  }

  // Inside the handler of an owned message: the payload, now the caller's.
  // Null when the message carries none of type T (or it was taken already).
  template <typename T>
  std::unique_ptr<T> TakePayload(const platform::TMessage& message) {
    std::unique_ptr<detail::TPayloadBase> base = state_->Store.Take(message.Msg, message.WParam);
    auto* box = dynamic_cast<detail::TPayloadBox<T>*>(base.get());
    return box != nullptr ? std::move(box->Value) : nullptr;
  }

  // Payloads posted and not yet handled.
  size_t PendingPayloads() const { return state_->Store.Size(); }

 private:
  // Shared with the platform window's handler, so that a handler that
  // destroys this object (a form freeing itself) finishes on live state.
  struct TState {
    THandler Handler;
    detail::TPayloadStore Store;
  };
  static void Dispatch(TState& state, platform::TMessage& message);

  std::shared_ptr<TState> state_;
  platform::TWindowHandle handle_ = platform::kNoWindow;
};

}  // namespace vt::ui
