/*
 * Gives callers a thin front to the thread's TThreadQueue, which keeps the quit request and does
 * the dispatching. Run and ProcessMessages add a loop around Step that a dispatched quit ends.
 */
#include "platform/message_loop.h"

#include "platform/thread_queue.h"

namespace vt::platform {

TMessageLoop& TMessageLoop::Current() {
  return detail::TThreadQueue::ForCurrentThread()->Loop();
}

// The quit test precedes the blocking step, so a quit already dispatched, say inside
// ProcessMessages, returns its code without waiting.
int TMessageLoop::Run() {
  while (!queue_->QuitRequested()) queue_->Step(-1);
  return queue_->TakeQuit();
}

void TMessageLoop::Quit(int code) {
  queue_->PostQuit(code);
}

bool TMessageLoop::QuitRequested() const {
  return queue_->QuitRequested();
}

void TMessageLoop::ProcessMessages() {
  // The quit is only looked at, not taken, so an enclosing Run still sees it.
  while (!queue_->QuitRequested() && queue_->Step(0)) {
  }
}

bool TMessageLoop::WaitAndDispatch(int timeoutMs) {
  return queue_->Step(timeoutMs);
}

std::vector<pollfd> TMessageLoop::Watches() const {
  return queue_->Watches();
}

std::uint64_t TMessageLoop::Watches(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) const {
  return queue_->Watches(fds, generations);
}

std::uint64_t TMessageLoop::WatchesVersion() const {
  return queue_->WatchesVersion();
}

int TMessageLoop::MillisecondsToNextTimer() const {
  return queue_->MillisecondsToNextTimer();
}

void TMessageLoop::DispatchReady() {
  queue_->Step(0);
}

void ProcessMessages() {
  TMessageLoop::Current().ProcessMessages();
}

void PostQuitMessage(int code) {
  TMessageLoop::Current().Quit(code);
}

}  // namespace vt::platform
