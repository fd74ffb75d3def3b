// Any bytes as a stream description, a reply head, a rule and a raw
// payload: the text readers of the RTSP session stay inside their input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/streams/rtsp_session.h"
#include "net/streams/rtsp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::net;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < 3; ++n) {
    for (const std::string& rule : ReadAsmRuleBook(text, n)) {
      if (rule.empty()) std::abort();
      AsmRuleMatches(rule, 1544000);
    }
  }
  AsmRuleMatches(text, 67959);
  long double start = 0, end = 0;
  ParseRangeAttributes(text, start, end);
  FormatNptRange(start, end);
  ParseTimeParam("start=", text);
  if (Base64DecodeLoose(text).size() > size) std::abort();
  if (QuotedParamValue(text, "nonce=").size() > size) std::abort();
  const size_t end_of_head = FindRtspHeadEnd(text);
  if (end_of_head != std::string_view::npos && end_of_head > size) std::abort();
  RtspRealChallengeResponse(text);
  if (FindJpegStart(text) > size) std::abort();
  const auto smil = ExtractSmilDocument(text);
  if (smil && smil->size() > size) std::abort();
  return 0;
}
