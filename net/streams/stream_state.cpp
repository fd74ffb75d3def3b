/*
 * Holds the receive buffer of the stream captures and finds or creates the stream state of a
 * client. The lookups for display use FindStreamState and so create nothing; StreamStateOf does
 * create.
 */
#include "net/streams/stream_state.h"

#include <algorithm>
#include <cstring>

namespace vt::net {

void TStreamBuffer::Create(uint32_t capacity) {
  data_ = std::make_unique<char[]>(capacity);
  capacity_ = capacity;
  fill_ = 0;
}

void TStreamBuffer::Free() {
  data_.reset();
  capacity_ = fill_ = 0;
}

bool TStreamBuffer::Append(const char* bytes, uint32_t count) {
  // The fill never exceeds the capacity, so the subtraction cannot wrap, while fill_ + count
  // could. With capacity 100 and fill 90, 11 bytes are refused whole.
  if (!data_ || count > capacity_ - fill_) return false;
  std::memcpy(data_.get() + fill_, bytes, count);
  fill_ += count;
  return true;
}

void TStreamBuffer::Consume(uint32_t count) {
  count = std::min(count, fill_);
  if (count == 0) return;
  // Source and target may overlap, which memcpy does not allow.
  std::memmove(data_.get(), data_.get() + count, fill_ - count);
  fill_ -= count;
}

TStreamSettings& StreamSettings() {
  static TStreamSettings settings;
  return settings;
}

TStreamState& StreamStateOf(THTTPClient& client) {
  if (auto* state = FindStreamState(client)) return *state;
  auto fresh = std::make_unique<TStreamState>();
  TStreamState& state = *fresh;
  // Replaces a protocol state of another type, too.
  client.StreamState = std::move(fresh);
  return state;
}

TStreamState* FindStreamState(THTTPClient& client) {
  return dynamic_cast<TStreamState*>(client.StreamState.get());
}

int64_t StreamDurationOf(THTTPClient& client) {
  const TStreamState* state = FindStreamState(client);
  if (state == nullptr || state->TotalDuration == kDurationUnknowable) return -1;
  return state->TotalDuration;
}

bool IsLiveStream(THTTPClient& client) {
  const TStreamState* state = FindStreamState(client);
  return state != nullptr && state->Live;
}

}  // namespace vt::net
