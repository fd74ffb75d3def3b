/*
 * Checks the text readers and writers of the RTSP session on fixed input: parameter values, ASM
 * rules, play ranges, loose Base64 and the two authentication lines. The tests share no state, so
 * their order does not matter. The RN5 test computes its expected digest with TCrMD5, so it checks
 * how the hashed text is put together, not the hash itself.
 */
#include "net/streams/rtsp_text.h"

#include <gtest/gtest.h>

#include "foundation/text/encoding.h"
#include "net/client/md5.h"

namespace vt::net {
namespace {

TEST(RtspText, ValueHelpers) {
  // The name is matched without regard to case, either kind of quote encloses a value, and a
  // missing name gives an empty string.
  EXPECT_EQ(QuotedParamValue("RN5 Realm=\"Area 51\", nonce='ab12'\r\n", "realm="), "Area 51");
  EXPECT_EQ(QuotedParamValue("RN5 realm=\"x\", nonce='ab12'\r\n", "nonce="), "ab12");
  EXPECT_EQ(QuotedParamValue("none here", "nonce="), "");
  EXPECT_EQ(UrlWithoutQuery("rtsp://h:554/a.wmv?start=3"), "rtsp://h:554/a.wmv");
  EXPECT_EQ(StripValueDelimiters("\t\"audio/x-pn-realaudio\";, "), "audio/x-pn-realaudio");
  EXPECT_FALSE(HasDigitOrLetter(" \"; "));
  EXPECT_TRUE(HasDigitOrLetter("#a"));
}

// The limits are strict where the operator is: 67959 fails both > and <, while 67958 passes <.
// With && both conditions must hold. A rule without a condition matches even at bandwidth 1; one
// without a digit or letter does not match.
TEST(RtspText, RuleConditions) {
  struct Case {
    const char* rule;
    int64_t bandwidth;
    bool matches;
  } cases[] = {
      {"#($Bandwidth >= 67959),AverageBandwidth=67959", 1544000, true},
      {"#($Bandwidth < 67959),AverageBandwidth=20000", 1544000, false},
      {"#($Bandwidth < 67959),AverageBandwidth=20000", 67958, true},
      {"#($Bandwidth > 67959)", 67959, false},
      {"#($Bandwidth >= 20000) && ($Bandwidth < 67959)", 50000, true},
      {"#($Bandwidth >= 20000) && ($Bandwidth < 67959)", 67959, false},
      {"#($OldPNMPlayer),AverageBandwidth=8000", 1544000, false},
      {"Marker=0, AverageBandwidth=5000", 1, true},
      {" \"", 1544000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AsmRuleMatches(c.rule, c.bandwidth), c.matches) << c.rule;
}

TEST(RtspText, RuleBookOfOneStream) {
  const std::string description =
      "v=0\r\na=control:*\r\nm=audio 0 RTP/AVP 101\r\na=control:streamid=1\r\n"
      "a=ASMRuleBook:string;\"#($Bandwidth < 67959),a=1;#($Bandwidth >= 67959),a=2;\"\r\n"
      "m=video 0 RTP/AVP 101\r\na=control:streamid=10\r\n"
      "a=ASMRuleBook:string;\"x=1;y=2\"\r\n"
      "m=video 0 RTP/AVP 101\r\na=control:streamid=2\r\na=control:streamid=3\r\n"
      "a=ASMRuleBook:string;\"z\"\r\n";
  // The opening quote is dropped but the closing one stays. Here it follows the last semicolon and
  // so becomes a third rule of its own.
  EXPECT_EQ(ReadAsmRuleBook(description, 1),
            (std::vector<std::string>{"#($Bandwidth < 67959),a=1", "#($Bandwidth >= 67959),a=2", "\""}));
  // Stream 10 must not be taken for stream 1, whose id is a prefix of it. The closing quote stays
  // on the last rule because no semicolon comes before it.
  EXPECT_EQ(ReadAsmRuleBook(description, 10), (std::vector<std::string>{"x=1", "y=2\""}));
  EXPECT_TRUE(ReadAsmRuleBook(description, 2).empty());  // the next control comes first
  EXPECT_TRUE(ReadAsmRuleBook(description, 7).empty());
  EXPECT_TRUE(ReadAsmRuleBook("\na=control:streamid=0\na=ASMRuleBook:string;", 0).empty());
}

TEST(RtspText, PlayRange) {
  long double start = 0, end = 0;
  ParseRangeAttributes("a=range:npt=0-300\r\na=range:npt=5-120.5\r\n", start, end);
  EXPECT_EQ(start, 5);  // a start above 0 replaces a 0 start
  EXPECT_EQ(end, 300);
  start = end = 0;
  // A range without a dash sets nothing, so 12345 does not become the start; the unreadable last
  // length leaves 42.5 in place.
  ParseRangeAttributes("a=range:npt=12345\r\na=length:npt=42.5\r\na=length:npt=x\r\n", start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 42.5);

  EXPECT_EQ(ParseTimeParam("start=", "START=1:30&end=2:00"), 90);
  EXPECT_EQ(ParseTimeParam("end=", "start=1:30&end=2:00"), 120);
  // Fields count from the right in steps of 60: 1 * 3600 + 0 * 60 + 2.5 = 3602.5. An empty field
  // makes the whole time 0.
  EXPECT_EQ(ParseTimeParam("start=", "start=1:00:02.5"), 3602.5);
  EXPECT_EQ(ParseTimeParam("start=", "start=1::2"), 0);
  EXPECT_EQ(ParseTimeParam("start=", "other=5"), 0);

  int64_t total = 0;
  EXPECT_EQ(FormatNptRange(90, 120), "90-120");
  // The total comes back in milliseconds, 300 * 1000; an end of 0 leaves the range open.
  EXPECT_EQ(FormatNptRange(0, 300, &total), "0-300");
  EXPECT_EQ(total, 300000);
  EXPECT_EQ(FormatNptRange(1.25L, 0), "1.25-");
}

TEST(RtspText, Base64Loose) {
  const std::string bytes("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6", 9);
  std::string encoded = foundation::Base64Encode(bytes);
  // Nine bytes encode to twelve characters without padding, so the line break, space and quote
  // land between two groups and must be skipped.
  encoded.insert(4, "\r\n \"");
  EXPECT_EQ(Base64DecodeLoose(encoded), bytes);
  EXPECT_EQ(Base64DecodeLoose("QUJD"
                              "RA"),
            "ABCD");  // short last group
  // Decoding stops at the padding; the text after it adds nothing.
  EXPECT_EQ(Base64DecodeLoose("QUJDRA==junk"), "ABCD");
}

TEST(RtspText, RealChallengeLine) {
  const std::string forty(40, 'a');
  // A 40-character challenge counts as its first 32 characters, a 300-character one as its first
  // 56.
  EXPECT_EQ(RtspRealChallengeResponse(forty), RtspRealChallengeResponse(std::string(32, 'a')));
  EXPECT_EQ(RtspRealChallengeResponse(std::string(300, 'b')), RtspRealChallengeResponse(std::string(56, 'b')));
  const std::string line = RtspRealChallengeResponse("9f3c1d2e8b7a6c5d4e3f2a1b0c9d8e7f");
  // Must hold before the substr calls below, which would throw on a line that is too short.
  ASSERT_EQ(line.size(), 16 + 32 + 8 + 5 + 8 + 2);
  EXPECT_EQ(line.substr(0, 16), "RealChallenge2: ");
  const std::string digest = line.substr(16, 32);
  EXPECT_EQ(line.substr(48, 8), kRealChallengeSuffix);
  std::string checksum;
  // Takes digits 0, 4, up to 28 of the digest, eight in total.
  for (int i = 0; i < 32; i += 4) checksum += digest[i];
  EXPECT_EQ(line.substr(56), ", sd=" + checksum + "\r\n");
}

TEST(RtspText, Rn5Authorization) {
  // The hash joins user, realm and password in that order, while the function takes the realm
  // last.
  const std::string first = TCrMD5::ToHex(TCrMD5::Of("ann:Media:pw"));
  const std::string response = TCrMD5::ToHex(TCrMD5::Of(first + "n0nce" + kRtspRn5ClientGuid + kRtspRn5Notice));
  EXPECT_EQ(RtspRn5AuthorizationLine("ann", "pw", "n0nce", "Media"),
            std::string("Authorization: RN5 username=\"ann\", GUID=\"") + kRtspRn5ClientGuid +
                "\", realm=\"Media\", nonce=\"n0nce\", response=\"" + response + "\"\r\n");
  EXPECT_EQ(std::string(kRtspRn5Notice).size(), 47u);
  EXPECT_EQ(std::string(kRtspClientChallenge).size(), 32u);
  EXPECT_EQ(std::string(kRtspCompanyId).size(), 24u);
}

}  // namespace
}  // namespace vt::net
