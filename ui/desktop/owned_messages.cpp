#include "ui/desktop/owned_messages.h"

#include <exception>

#include "ui/desktop/desktop_application.h"

namespace vt::ui {

namespace detail {

namespace {

// Live payload windows by handle, for posts from any thread.
struct TStoreTable {
  std::mutex Mutex;
  std::unordered_map<platform::TWindowHandle, std::weak_ptr<TPayloadStore>> Stores;
};

TStoreTable& Stores() {
  static auto* table = new TStoreTable;  // used until the process ends, by any thread
  return *table;
}

std::shared_ptr<TPayloadStore> FindStore(platform::TWindowHandle window) {
  TStoreTable& table = Stores();
  std::lock_guard lock(table.Mutex);
  auto it = table.Stores.find(window);
  return it != table.Stores.end() ? it->second.lock() : nullptr;
}

}  // namespace

uint64_t TPayloadStore::Put(uint32_t msg, std::unique_ptr<TPayloadBase> payload) {
  std::lock_guard lock(mutex_);
  const uint64_t key = nextKey_++;
  entries_.emplace(key, TEntry{msg, std::move(payload)});
  return key;
}

std::unique_ptr<TPayloadBase> TPayloadStore::Take(uint32_t msg, uint64_t key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.Msg != msg) return nullptr;
  std::unique_ptr<TPayloadBase> payload = std::move(it->second.Payload);
  entries_.erase(it);
  return payload;
}

void TPayloadStore::Clear() {
  std::unordered_map<uint64_t, TEntry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  // Freed outside the lock: a payload's destructor may post again.
}

size_t TPayloadStore::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool PostPayload(platform::TWindowHandle window, uint32_t msg, std::unique_ptr<TPayloadBase> payload,
                 platform::TLParam lParam) {
  std::shared_ptr<TPayloadStore> store = FindStore(window);
  if (!store) return false;
  const uint64_t key = store->Put(msg, std::move(payload));
  if (platform::PostMessage(window, msg, static_cast<platform::TWParam>(key), lParam)) return true;
  store->Take(msg, key);  // the window is gone or its thread ended: nobody will take it
  return false;
}

}  // namespace detail

TPayloadWindow::TPayloadWindow(THandler handler) : state_(std::make_shared<TState>()) {
  state_->Handler = std::move(handler);
  handle_ = platform::CreateMessageWindow([state = state_](platform::TMessage& message) { Dispatch(*state, message); });
  detail::TStoreTable& table = detail::Stores();
  std::lock_guard lock(table.Mutex);
  table.Stores[handle_] = std::shared_ptr<detail::TPayloadStore>(state_, &state_->Store);
}

TPayloadWindow::~TPayloadWindow() {
  {
    detail::TStoreTable& table = detail::Stores();
    std::lock_guard lock(table.Mutex);
    table.Stores.erase(handle_);
  }
  platform::DestroyWindow(handle_);
  // Messages still queued hold the window's state until the loop drops them;
  // their payloads go now. A post racing this destruction stores into a
  // store that dies with the state's last reference.
  state_->Store.Clear();
}

void TPayloadWindow::Dispatch(TState& state, platform::TMessage& message) {
  try {
    if (state.Handler) state.Handler(message);
  } catch (...) {
    // The platform loop must not see an exception: the rest of its batch
    // would be lost with it.
    HandleException(std::current_exception());
  }
  // A payload its handler left behind is freed now, not when the window dies.
  state.Store.Take(message.Msg, message.WParam);
}

}  // namespace vt::ui
