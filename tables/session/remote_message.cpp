/*
 * Builds a request in one growing byte buffer and takes a reply apart through a read position that
 * moves from parameter to parameter. A request runs through BeginRequest, AddRequestParam and
 * EndRequest; its header stays zero until EndRequest knows the final sizes, so it can't be sent
 * earlier. SetReply checks and, if needed, inflates a reply and puts the position at its first
 * parameter. CheckReplyError reads from that same position, so it has to come before other reads.
 * Replies whose sizes or stream don't hold up raise VTDB_UNCOMPRESS.
 */
#include "tables/session/remote_message.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "tables/base/compression.h"

namespace vt::tables {

namespace {

// Writes the low byte first and drops what doesn't fit the width: 300 in two bytes becomes 2C 01.
// The buffer must already reach offset + width.
void PutUint(std::vector<uint8_t>& buffer, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Does no bounds check, so callers compare sizes first. The widening cast comes before the shift,
// as a byte shifted within an int could overflow.
uint64_t GetUint(const std::vector<uint8_t>& buffer, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(buffer[offset + i]) << (8 * i);
  return value;
}

constexpr size_t kInflateStep = 32768;
constexpr size_t kContextTextMax = 255;
constexpr char kSecretMask[] = "*****";

// Inflates one zlib stream, never to more than `limit` bytes: a small reply
// may announce gigabytes once inflated. False for a damaged or truncated
// stream and for one that goes past the limit.
bool InflateBounded(const uint8_t* input, size_t length, size_t limit, std::vector<uint8_t>& output) {
  // zlib counts input in a uInt; a longer length would be cut short by the cast below.
  if (length > UINT_MAX) return false;
  // Zeroed so that zlib uses its own default allocator, which it looks up in the stream during
  // inflateInit.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(length);
  output.clear();
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.total_out == output.size()) {
      // The buffer may grow to one byte past the limit, which tells a stream that just fits from
      // one that is too long. With a limit of 100 it reaches 101 bytes: a 100-byte result ends
      // normally, a longer one fills byte 101 and fails.
      if (output.size() > limit) break;
      output.resize(std::min(output.size() + kInflateStep, limit + 1));
    }
    // Worked out anew each round, since the resize may have moved the buffer.
    stream.next_out = output.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(output.size() - stream.total_out);
    result = inflate(&stream, Z_NO_FLUSH);
    // Input used up before the stream's end: the stream is truncated.
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    // With input left, this result only means that no progress was possible without more output
    // space, so the loop goes on and grows the buffer.
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  const bool ok = result == Z_STREAM_END && stream.total_out <= limit;
  output.resize(ok ? stream.total_out : 0);
  inflateEnd(&stream);
  return ok;
}

// Replaces each occurrence of the secret and resumes the search behind the mask, so a secret made
// of asterisks can't match its own replacement forever. An empty secret is skipped because it
// would match at every position.
std::string MaskedText(std::string text, std::string_view secret) {
  if (!secret.empty())
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + sizeof kSecretMask - 1))
      text.replace(at, secret.size(), kSecretMask);
  // Cut only after masking: a six-letter secret starting at offset 252 would otherwise lose its
  // tail, no longer match, and leave three letters readable.
  if (text.size() > kContextTextMax) text.resize(kContextTextMax);
  return text;
}

}  // namespace

void TRemoteMessage::BeginRequest() {
  request_.assign(kMessageHeaderSize, 0);
}

void TRemoteMessage::AddRequestParam(const void* bytes, size_t length) {
  if (request_.size() < kMessageHeaderSize) BeginRequest();
  size_t at = request_.size();
  // May move the buffer, so the bytes passed in must not lie inside request_. An empty parameter
  // still takes its four length bytes.
  request_.resize(at + 4 + length);
  PutUint(request_, at, length, 4);
  if (length > 0) std::copy_n(static_cast<const uint8_t*>(bytes), length, request_.begin() + at + 4);
}

// Call it once for each request: a second compressing call would pack the already packed area
// again.
void TRemoteMessage::EndRequest(bool compress) {
  if (request_.size() < kMessageHeaderSize) BeginRequest();
  size_t paramSize = request_.size() - kMessageHeaderSize;
  if (compress && paramSize > 0) {
    std::vector<uint8_t> packed = CompressBuffer(request_.data() + kMessageHeaderSize, paramSize);
    request_.resize(kMessageHeaderSize);
    request_.insert(request_.end(), packed.begin(), packed.end());
    paramSize = packed.size();
  }
  // Written after compression, so the sizes are those on the wire: one uncompressed 4-byte
  // parameter gives an area of 8 and a total of 18.
  PutUint(request_, 0, request_.size(), 4);
  PutUint(request_, 4, requestCode_, 2);
  PutUint(request_, 6, paramSize, 4);
}

void TRemoteMessage::SetReply(std::vector<uint8_t> reply, bool compressed, size_t limit) {
  // Cleared before the checks, so a refused reply leaves no parameters of the previous one to
  // read.
  reply_.clear();
  readPosition_ = kMessageHeaderSize;
  replyCode_ = 0;
  if (reply.size() < kMessageHeaderSize || GetUint(reply, 0, 4) != reply.size() ||
      GetUint(reply, 6, 4) != reply.size() - kMessageHeaderSize)
    RaiseEngineError(VTDB_UNCOMPRESS);
  replyCode_ = static_cast<uint16_t>(GetUint(reply, 4, 2));
  if (compressed && reply.size() > kMessageHeaderSize) {
    std::vector<uint8_t> area;
    // The limit covers the header too, so the area gets ten bytes less: 1048566 of 1048576. The
    // inner min keeps a limit below ten from wrapping around.
    if (!InflateBounded(reply.data() + kMessageHeaderSize, reply.size() - kMessageHeaderSize,
                        limit - std::min(limit, kMessageHeaderSize), area))
      RaiseEngineError(VTDB_UNCOMPRESS);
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
  // Subtracts rather than adding the length to the position, which could wrap; the check above
  // ensures that four bytes are there. In an 18-byte reply at position 10, a length of 4 passes
  // and 5 raises.
  if (length > reply_.size() - readPosition_ - 4) RaiseEngineError(VTDB_UNCOMPRESS);
  std::string param(reinterpret_cast<const char*>(reply_.data()) + readPosition_ + 4, length);
  readPosition_ += 4 + length;
  return param;
}

size_t TRemoteMessage::ReadReplyParam(void* buffer, size_t capacity) {
  if (readPosition_ + 4 > reply_.size()) RaiseEngineError(VTDB_UNCOMPRESS);
  const size_t length = GetUint(reply_, readPosition_, 4);
  // Both checks come before the copy and the advance, so after an error the position still points
  // at this parameter.
  if (length > reply_.size() - readPosition_ - 4 || length > capacity) RaiseEngineError(VTDB_UNCOMPRESS);
  if (length > 0) std::memcpy(buffer, reply_.data() + readPosition_ + 4, length);
  readPosition_ += 4 + length;
  return length;
}

void TRemoteMessage::CheckReplyError(std::string_view remoteName, std::string_view secret) {
  if (replyCode_ == 0) return;
  std::string texts[6];
  // All six texts must be present: a reply with fewer raises VTDB_UNCOMPRESS here instead of its
  // own code.
  for (std::string& text : texts) text = MaskedText(ReadReplyParam(), secret);
  RaiseEngineError(replyCode_, remoteName, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

}  // namespace vt::tables
