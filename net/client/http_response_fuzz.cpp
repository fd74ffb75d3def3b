// Any bytes as a server's reply: header reading and both body framings never
// fail or read out of bounds, and the decoded payload never exceeds the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/client/body_decoder.h"
#include "net/client/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  vt::net::ParseStatusCode(header);
  vt::net::ContentLengthOf(header);
  vt::net::NotModifiedHeader(header);
  int separator = 0;
  int end = vt::net::FindHeaderEnd(header, separator);
  for (int joins = 0; end > 0 && joins < 64 && vt::net::JoinMultipartHeader(header, end, separator); ++joins) {
    end = vt::net::FindHeaderEnd(header, separator);
  }

  // The body in two reads, cut where the first byte says.
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const auto framing : {vt::net::TBodyDecoder::TFraming::kChunked, vt::net::TBodyDecoder::TFraming::kUltravox}) {
    vt::net::TBodyDecoder decoder(framing);
    size_t payload = 0;
    const auto count = [&](const char*, int32_t n) {
      payload += static_cast<size_t>(n);
      return true;
    };
    decoder.Feed(body.substr(0, cut), count);
    decoder.Feed(body.substr(cut), count);
    if (payload > size) std::abort();
  }
  return 0;
}
