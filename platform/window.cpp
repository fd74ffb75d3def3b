/*
 * Maps window handles to shared records in one process-wide table, and passes posts, timers and
 * sends from other threads to the queue of the thread that owns the window. Each call looks its
 * record up under the table's mutex and goes on with the mutex released, holding a reference that
 * keeps the record alive even if it leaves the table meanwhile. Creation enters a window in the
 * table first and with its owner second; destruction removes it in the same order.
 */
#include "platform/window.h"

#include <mutex>
#include <unordered_map>

#include "platform/thread_queue.h"

namespace vt::platform {

namespace detail {
namespace {

struct TWindowTable {
  std::mutex Mutex;
  std::unordered_map<TWindowHandle, TWindowRef> Windows;
  TWindowHandle Next = 1;
};

TWindowTable& Table() {
  static auto* table = new TWindowTable;  // never freed: threads may end after static destruction
  return *table;
}

}  // namespace

TWindowRef FindWindowRecord(TWindowHandle window) {
  TWindowTable& table = Table();
  std::lock_guard lock(table.Mutex);
  auto it = table.Windows.find(window);
  return it == table.Windows.end() ? nullptr : it->second;
}

void DestroyWindowRecord(const TWindowRef& record) {
  // The exchange lets one caller through, so a repeated destroy of the record does nothing and
  // OnDestroy runs at most once.
  if (!record->Alive.exchange(false)) return;
  {
    TWindowTable& table = Table();
    std::lock_guard lock(table.Mutex);
    table.Windows.erase(record->Handle);
  }
  record->Owner->ForgetWindow(record->Handle);
  if (record->OnDestroy) {
    // By now the table lock is released and the handle is gone, so IsWindow is already false
    // inside the callback.
    auto onDestroy = std::move(record->OnDestroy);
    onDestroy();
  }
}

}  // namespace detail

using detail::FindWindowRecord;
using detail::TWindowRef;

TWindowHandle CreateMessageWindow(TWindowProc proc) {
  auto record = std::make_shared<detail::TWindowRecord>();
  record->Proc = std::move(proc);
  record->Owner = detail::TThreadQueue::ForCurrentThread();
  {
    detail::TWindowTable& table = detail::Table();
    std::lock_guard lock(table.Mutex);
    record->Handle = table.Next++;
    table.Windows.emplace(record->Handle, record);
  }
  if (!record->Owner->AddOwnWindow(record->Handle)) {
    // The thread is ending: the window dies with it.
    detail::DestroyWindowRecord(record);
  }
  // Even after a failed AddOwnWindow this is a nonzero handle, but it names no live window.
  return record->Handle;
}

bool DestroyWindow(TWindowHandle window) {
  TWindowRef record = FindWindowRecord(window);
  if (!record || !record->Owner->IsOwnThread()) return false;
  detail::DestroyWindowRecord(record);
  return true;
}

bool IsWindow(TWindowHandle window) {
  return FindWindowRecord(window) != nullptr;
}

bool PostMessage(TWindowHandle window, std::uint32_t msg, TWParam wParam, TLParam lParam) {
  TWindowRef record = FindWindowRecord(window);
  return record && record->Owner->Post(record, msg, wParam, lParam);
}

std::optional<TLResult> SendMessage(TWindowHandle window, std::uint32_t msg, TWParam wParam, TLParam lParam) {
  TWindowRef record = FindWindowRecord(window);
  if (!record) return std::nullopt;
  if (record->Owner->IsOwnThread()) {
    TMessage message{msg, wParam, lParam, 0};
    record->Proc(message);
    return message.Result;
  }
  auto item = std::make_shared<detail::TSentItem>();
  item->Target = record;
  item->Message = TMessage{msg, wParam, lParam, 0};
  item->Sender = detail::TThreadQueue::ForCurrentThread();
  if (!record->Owner->EnqueueSend(item)) return std::nullopt;
  item->Sender->WaitForAnswer(*item);
  // Without this check an unanswered send would return the initial Result of 0, just like a
  // handler that left 0 there.
  if (item->State != detail::TSentItem::kDone) return std::nullopt;
  return item->Message.Result;
}

bool SetTimer(TWindowHandle window, std::uintptr_t id, std::uint32_t intervalMs) {
  TWindowRef record = FindWindowRecord(window);
  return record && record->Owner->SetTimer(record, id, intervalMs);
}

bool KillTimer(TWindowHandle window, std::uintptr_t id) {
  TWindowRef record = FindWindowRecord(window);
  return record && record->Owner->KillTimer(window, id);
}

}  // namespace vt::platform
