#include "net/client/body_decoder.h"

#include <algorithm>

#include "foundation/text/text_helpers.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

// Generous for a size with extensions; a longer line is not chunk framing.
constexpr size_t kMaxChunkLine = 1024;
// More digits would overflow a 64-bit size.
constexpr size_t kMaxSizeDigits = 15;
constexpr int kMinMediaClass = 7;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void TBodyDecoder::Reset(TFraming framing) {
  framing_ = framing;
  state_ = framing == TFraming::kChunked ? TState::kSizeLine : TState::kFrameHeader;
  header_.clear();
  remaining_ = 0;
  deliverFrame_ = true;
  framingBytes_ = 0;
}

void TBodyDecoder::ReadSizeLine(std::string_view& bytes) {
  const size_t lineFeed = bytes.find('\n');
  const size_t take = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
  header_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  framingBytes_ += static_cast<int64_t>(take);
  if (lineFeed == std::string_view::npos) {
    if (header_.size() > kMaxChunkLine) state_ = TState::kBroken;
    return;
  }
  // The size is the leading run of hexadecimal digits; extensions after it
  // (";name=value") go with the line.
  size_t digits = 0;
  while (digits < header_.size() && IsHexDigit(header_[digits])) ++digits;
  if (digits == 0 || digits > kMaxSizeDigits) {
    state_ = TState::kBroken;
    return;
  }
  remaining_ = 0;
  for (size_t i = 0; i < digits; ++i) remaining_ = remaining_ * 16 + foundation::HexDigitValue(header_[i]);
  header_.clear();
  state_ = remaining_ == 0 ? TState::kTrailer : TState::kChunkData;
}

bool TBodyDecoder::ReadPayload(std::string_view& bytes, const TDeliver& deliver) {
  const auto count = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(bytes.size())));
  if (deliverFrame_ && !deliver(bytes.data(), static_cast<int32_t>(count))) return false;
  bytes.remove_prefix(count);
  remaining_ -= static_cast<int64_t>(count);
  // Chunk data is followed by its CR LF; frames follow each other directly.
  if (remaining_ == 0) state_ = state_ == TState::kChunkData ? TState::kChunkEnd : TState::kFrameHeader;
  return true;
}

void TBodyDecoder::ReadChunkEnd(std::string_view& bytes) {
  // Chunk data ends with CR LF, which may come in separate reads; a server
  // that sends a bare LF, or nothing, is taken at its next size line.
  if (bytes.front() == '\r') {
    bytes.remove_prefix(1);
    ++framingBytes_;
    return;
  }
  if (bytes.front() == '\n') {
    bytes.remove_prefix(1);
    ++framingBytes_;
  }
  state_ = TState::kSizeLine;
}

void TBodyDecoder::ReadFrameHeader(std::string_view& bytes) {
  while (!bytes.empty()) {
    // The optional NUL before "Z" is skipped before the header starts.
    if (header_.empty() && bytes.front() == '\0') {
      bytes.remove_prefix(1);
      ++framingBytes_;
      continue;
    }
    header_ += bytes.front();
    bytes.remove_prefix(1);
    ++framingBytes_;
    if (header_.front() != 'Z') {
      state_ = TState::kBroken;
      return;
    }
    if (header_.size() == 6) {
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(header_[i]); };
      deliverFrame_ = (byte(2) >> 4) >= kMinMediaClass;
      remaining_ = platform::ReadBigEndian16(header_.data() + 4);
      header_.clear();
      // Frames follow each other directly, without a line end.
      state_ = remaining_ > 0 ? TState::kFrameData : TState::kFrameHeader;
      return;
    }
  }
}

bool TBodyDecoder::Feed(std::string_view bytes, const TDeliver& deliver) {
  while (!bytes.empty()) {
    switch (state_) {
      case TState::kSizeLine:
        ReadSizeLine(bytes);
        break;
      case TState::kChunkData:
      case TState::kFrameData:
        if (!ReadPayload(bytes, deliver)) return false;
        break;
      case TState::kChunkEnd:
        ReadChunkEnd(bytes);
        break;
      case TState::kFrameHeader:
        ReadFrameHeader(bytes);
        break;
      case TState::kTrailer:
      case TState::kBroken:
        return true;  // trailers and bytes after broken framing are not body
    }
  }
  return true;
}

}  // namespace vt::net
