// Decoding a response body framed as HTTP chunks or as ultravox frames.
//
//   chunked    size in hexadecimal digits [";" extensions] CR LF, data, CR LF,
//              ... ending with a chunk of size 0
//   ultravox   [NUL] "Z", a byte, class byte (class in its high 4 bits), a byte,
//              payload length (2 bytes, most significant first), payload;
//              only frames of class 7 and above carry media and are delivered
//
// The socket hands the body over in reads that may end anywhere: inside a
// chunk-size line, between the CR and the LF after chunk data, inside an
// ultravox frame header. The decoder keeps every such partial piece of
// framing until the next read completes it, so the payload never depends on
// where a read ended. One decoder per transfer; not for several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::net {

class TBodyDecoder {
 public:
  enum class TFraming { kChunked, kUltravox };

  // Receives payload bytes; returns false to stop decoding (the owner's Stop).
  using TDeliver = std::function<bool(const char* bytes, int32_t count)>;

  explicit TBodyDecoder(TFraming framing = TFraming::kChunked) { Reset(framing); }
  void Reset(TFraming framing);

  // Decodes `bytes`, handing payload to `deliver`. False when `deliver`
  // stopped it; the rest of the bytes is then dropped.
  bool Feed(std::string_view bytes, const TDeliver& deliver);

  // True once the last chunk (size 0) was read.
  bool Finished() const { return state_ == TState::kTrailer; }
  // True when the framing made no sense (no size digits, an endless size line,
  // a frame without "Z"); every later byte is dropped.
  bool Broken() const { return state_ == TState::kBroken; }
  // Bytes of framing met so far (size lines, CR LFs, frame headers).
  int64_t FramingBytes() const { return framingBytes_; }

 private:
  // One state per piece of framing; each has its function below, which
  // consumes from `bytes` and moves on to the next state.
  enum class TState {
    kSizeLine,     // chunked: the hexadecimal size line
    kChunkData,    // chunked: the data of the current chunk
    kChunkEnd,     // chunked: the CR LF after the data
    kTrailer,      // chunked: after the last chunk; trailers are not body
    kFrameHeader,  // ultravox: the frame header
    kFrameData,    // ultravox: the payload of the current frame
    kBroken,       // the framing made no sense; nothing more is body
  };

  void ReadSizeLine(std::string_view& bytes);
  void ReadChunkEnd(std::string_view& bytes);
  void ReadFrameHeader(std::string_view& bytes);
  // Chunk data and frame data: delivers what `bytes` holds of the current
  // chunk or frame.
  bool ReadPayload(std::string_view& bytes, const TDeliver& deliver);

  TFraming framing_ = TFraming::kChunked;
  TState state_ = TState::kSizeLine;
  std::string header_;  // the incomplete header so far
  int64_t remaining_ = 0;
  bool deliverFrame_ = true;
  int64_t framingBytes_ = 0;
};

}  // namespace vt::net
