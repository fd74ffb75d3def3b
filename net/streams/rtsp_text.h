// Text helpers of the RTSP session: reading values out of reply heads and
// stream descriptions, the rule books and their bandwidth conditions, play
// ranges, and the two RealNetworks authorization lines. Pure functions: they
// read only their arguments and never pass the end of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::net {

// The value after `key` (lower case) in `text`, found without regard to case:
// past any quote characters, up to the first control character or quote.
std::string QuotedParamValue(std::string_view text, std::string_view key);
// `url` without its "?" part.
std::string UrlWithoutQuery(std::string_view url);
// `text` without bytes 1..32, quotes, commas and semicolons at either end.
std::string StripValueDelimiters(std::string_view text);
bool HasDigitOrLetter(std::string_view text);

// Widens `start`/`end` (seconds) from the "a=range:npt=" values of a
// description; when both stay 0, the "a=length:npt=" values give the end.
void ParseRangeAttributes(std::string_view description, long double& start, long double& end);
// The h:m:s time after `key` (any case) in `query`, in seconds; 0 when absent.
long double ParseTimeParam(std::string_view key, std::string_view query);
// "start-" or "start-end" with "." decimals and no trailing zeros; sets
// `totalMs` to the end in milliseconds when the end is above 0.
std::string FormatNptRange(long double start, long double end, int64_t* totalMs = nullptr);

// The rules of the rule book of stream `streamNumber` of a description.
std::vector<std::string> ReadAsmRuleBook(std::string_view description, int streamNumber);
// Whether a rule's "$bandwidth" conditions admit `bandwidth` (bits/s).
bool AsmRuleMatches(std::string_view rule, int64_t bandwidth);

// Base64 after removing every byte outside the alphabet and "="; a short
// last group gives the bytes its characters cover.
std::string Base64DecodeLoose(std::string_view text);

// "RealChallenge2: ...\r\n" answering the OPTIONS reply's challenge.
std::string RtspRealChallengeResponse(std::string_view challenge);
// "Authorization: RN5 ...\r\n" for the server's nonce and realm.
std::string RtspRn5AuthorizationLine(std::string_view user, std::string_view password, std::string_view nonce,
                                     std::string_view realm);

// Handshake values (rtsp_handshake_values.cpp).
extern const char kRtspClientChallenge[];  // 32 hex digits
extern const char kRtspCompanyId[];        // 24 Base64 characters
extern const char kRtspRn5ClientGuid[];    // 36-character GUID text
extern const char kRtspRn5Notice[];        // 47 characters
extern const char kRtspTunnelId[];         // 36-character GUID text
extern const uint8_t kRealChallengeBlock[64];
extern const uint8_t kRealChallengeXor[37];
extern const char kRealChallengeSuffix[];  // 8 hex digits

}  // namespace vt::net
