#include "tables/session/remote_message.h"

#include <algorithm>

#include "tables/base/compression.h"

namespace vt::tables {

namespace {

void PutUint(std::vector<uint8_t>& buffer, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetUint(const std::vector<uint8_t>& buffer, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(buffer[offset + i]) << (8 * i);
  return value;
}

}  // namespace

void TRemoteMessage::BeginRequest() {
  request_.assign(kMessageHeaderSize, 0);
}

void TRemoteMessage::AddRequestParam(const void* bytes, size_t length) {
  if (request_.size() < kMessageHeaderSize) BeginRequest();
  size_t at = request_.size();
  request_.resize(at + 4 + length);
  PutUint(request_, at, length, 4);
  if (length > 0) std::copy_n(static_cast<const uint8_t*>(bytes), length, request_.begin() + at + 4);
}

void TRemoteMessage::EndRequest(bool compress) {
  if (request_.size() < kMessageHeaderSize) BeginRequest();
  size_t paramSize = request_.size() - kMessageHeaderSize;
  if (compress && paramSize > 0) {
    std::vector<uint8_t> packed = CompressBuffer(request_.data() + kMessageHeaderSize, paramSize);
    request_.resize(kMessageHeaderSize);
    request_.insert(request_.end(), packed.begin(), packed.end());
    paramSize = packed.size();
  }
  PutUint(request_, 0, request_.size(), 4);
  PutUint(request_, 4, requestCode_, 2);
  PutUint(request_, 6, paramSize, 4);
}

void TRemoteMessage::SetReply(std::vector<uint8_t> reply, bool compressed) {
  reply_.clear();
  readPosition_ = kMessageHeaderSize;
  replyCode_ = 0;
  if (reply.size() < kMessageHeaderSize || GetUint(reply, 0, 4) != reply.size() ||
      GetUint(reply, 6, 4) != reply.size() - kMessageHeaderSize)
    RaiseEngineError(VTDB_UNCOMPRESS);
  replyCode_ = static_cast<uint16_t>(GetUint(reply, 4, 2));
  if (compressed && reply.size() > kMessageHeaderSize) {
    std::vector<uint8_t> area = DecompressBuffer(reply.data() + kMessageHeaderSize, reply.size() - kMessageHeaderSize);
    reply.resize(kMessageHeaderSize);
    reply.insert(reply.end(), area.begin(), area.end());
    PutUint(reply, 0, reply.size(), 4);
    PutUint(reply, 6, area.size(), 4);
  }
  reply_ = std::move(reply);
}

std::string TRemoteMessage::ReadReplyParam() {
  if (readPosition_ + 4 > reply_.size()) RaiseEngineError(VTDB_UNCOMPRESS);
  size_t length = GetUint(reply_, readPosition_, 4);
  if (length > reply_.size() - readPosition_ - 4) RaiseEngineError(VTDB_UNCOMPRESS);
  std::string param(reinterpret_cast<const char*>(reply_.data()) + readPosition_ + 4, length);
  readPosition_ += 4 + length;
  return param;
}

void TRemoteMessage::CheckReplyError(std::string_view remoteName) {
  if (replyCode_ == 0) return;
  std::string texts[6];
  for (std::string& text : texts) text = ReadReplyParam();
  RaiseEngineError(replyCode_, remoteName, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

}  // namespace vt::tables
