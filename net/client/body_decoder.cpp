#include "net/client/body_decoder.h"

#include <algorithm>

#include "foundation/text/text_helpers.h"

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
  state_ = TState::kHeader;
  header_.clear();
  remaining_ = 0;
  deliverFrame_ = true;
  framingBytes_ = 0;
}

bool TBodyDecoder::ReadChunkHeader(std::string_view& bytes) {
  const size_t lineFeed = bytes.find('\n');
  const size_t take = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
  header_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  framingBytes_ += static_cast<int64_t>(take);
  if (lineFeed == std::string_view::npos) {
    if (header_.size() > kMaxChunkLine) state_ = TState::kBroken;
    return false;
  }
  size_t digits = 0;
  while (digits < header_.size() && IsHexDigit(header_[digits])) ++digits;
  if (digits == 0 || digits > kMaxSizeDigits) {
    state_ = TState::kBroken;
    return false;
  }
  remaining_ = 0;
  for (size_t i = 0; i < digits; ++i) remaining_ = remaining_ * 16 + foundation::HexDigitValue(header_[i]);
  header_.clear();
  return true;
}

bool TBodyDecoder::ReadFrameHeader(std::string_view& bytes) {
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
      return false;
    }
    if (header_.size() == 6) {
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(header_[i]); };
      deliverFrame_ = (byte(2) >> 4) >= kMinMediaClass;
      remaining_ = (int64_t{byte(4)} << 8) | byte(5);
      header_.clear();
      return true;
    }
  }
  return false;
}

bool TBodyDecoder::Feed(std::string_view bytes, const TDeliver& deliver) {
  while (!bytes.empty()) {
    switch (state_) {
      case TState::kFinished:
      case TState::kBroken:
        return true;  // trailers and bytes after broken framing are not body
      case TState::kHeader: {
        const bool complete = framing_ == TFraming::kChunked ? ReadChunkHeader(bytes) : ReadFrameHeader(bytes);
        if (!complete) break;
        if (framing_ == TFraming::kChunked && remaining_ == 0) {
          state_ = TState::kFinished;
        } else {
          state_ = remaining_ > 0 ? TState::kData : TState::kDataEnd;
        }
        break;
      }
      case TState::kData: {
        const auto count = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(bytes.size())));
        if (deliverFrame_ && !deliver(bytes.data(), static_cast<int32_t>(count))) return false;
        bytes.remove_prefix(count);
        remaining_ -= static_cast<int64_t>(count);
        if (remaining_ == 0) state_ = TState::kDataEnd;
        break;
      }
      case TState::kDataEnd:
        // Chunk data ends with CR LF, which may come in separate reads;
        // ultravox frames follow each other directly.
        if (framing_ == TFraming::kChunked && bytes.front() == '\r') {
          bytes.remove_prefix(1);
          ++framingBytes_;
          break;
        }
        if (framing_ == TFraming::kChunked && bytes.front() == '\n') {
          bytes.remove_prefix(1);
          ++framingBytes_;
        }
        state_ = TState::kHeader;
        break;
    }
  }
  return true;
}

}  // namespace vt::net
