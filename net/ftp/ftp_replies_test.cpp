/*
 * Feeds literal server replies and URL paths to the pure functions of ftp_replies.h and compares
 * the results with fixed values, so no socket or server is needed. Reply classes run from a table,
 * the other functions through single checks. Malformed input stands beside good input to pin the
 * fallback results: 0, -1, an empty string or unchanged text.
 */
#include "net/ftp/ftp_replies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vt::net {
namespace {

TEST(FtpRepliesTest, ReplyClasses) {
  struct TCase {
    const char* text;
    bool awaitingTransfer;
    int first, second;
  };
  const TCase cases[] = {
      {"220 ready\r\n", false, 2, 0},
      {"220-Welcome\r\n", false, 0, 0},  // the final line comes in a later read
      {"220-Welcome\r\n220-more\r\n220 ready\r\n", false, 2, 0},
      {"150 Opening BINARY mode data connection (1234 bytes).\r\n226 Done.\r\n", true, 1, 2},
      {"150-Opening\r\n", true, 1, 0},
      {"150-Opening\r\n", false, 0, 0},
      {"331 Please specify the password.\r\n", false, 3, 0},
      {"530 Login incorrect.\r\n", false, 5, 0},
      {"226 ok\r\n220 again\r\n230 third\r\n", false, 2, 2},
      {"012 odd\r\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const TCase& c : cases) {
    const TFtpReplyClasses classes = ParseFtpReplyClasses(c.text, c.awaitingTransfer);
    EXPECT_EQ(classes.First, c.first) << c.text;
    EXPECT_EQ(classes.Second, c.second) << c.text;
  }
}

TEST(FtpRepliesTest, PathArguments) {
  EXPECT_EQ(FtpPathArgument("/pub/my%20file.txt"), "/pub/my file.txt");
  EXPECT_EQ(FtpPathArgument("%20lead"), "/ lead");
  EXPECT_EQ(FtpPathArgument(" lead"), "/ lead");
  // Decoding needs two hexadecimal digits: %2f becomes "/", while %zz and the cut-off %4 stay as
  // they are.
  EXPECT_EQ(FtpPathArgument("a%2fb%zz%4"), "a/b%zz%4");
  EXPECT_EQ(FtpPathArgument(""), "");
}

TEST(FtpRepliesTest, NumbersInReplies) {
  // The address of a PASV reply is never used; only the port counts.
  EXPECT_EQ(PasvReplyPort("227 Entering Passive Mode (192,168,0,5,19,137).\r\n"), 5001);
  // 200 * 256 + 10 = 51210.
  EXPECT_EQ(PasvReplyPort("227 Entering Passive Mode (127,0,0,1,200,10)"), 51210);
  // Without a parenthesis the numbers start after "="; 4 * 256 + 1 = 1025.
  EXPECT_EQ(PasvReplyPort("227 Passive mode OK =127,0,0,1,4,1\r\n"), 1025);
  // 300 does not fit in a byte, so the whole reply is rejected.
  EXPECT_EQ(PasvReplyPort("227 Entering Passive Mode (127,0,0,1,300,1)"), 0);
  EXPECT_EQ(PasvReplyPort("227 Entering Passive Mode (127,0,0,1)"), 0);
  EXPECT_EQ(PasvReplyPort("227 Entering Passive Mode"), 0);

  EXPECT_EQ(ReplyByteCount("150 Opening BINARY mode data connection for a.zip (1234 bytes).\r\n"), 1234);
  // Above 32 bits, so the count has to stay 64-bit throughout.
  EXPECT_EQ(ReplyByteCount("150 Opening ASCII mode data connection for /pub/x (5000000000 bytes)\r\n"), 5000000000LL);
  EXPECT_EQ(ReplyByteCount("150 Here comes the directory listing.\r\n"), -1);
  EXPECT_EQ(ReplyByteCount("150 ( bytes)\r\n"), -1);

  EXPECT_EQ(SizeReplyValue("213 1234\r\n"), 1234);
  EXPECT_EQ(SizeReplyValue("213 \r\n"), 0);

  // The address goes in as network byte order, the port as a plain number: 19 * 256 + 137 = 5001.
  EXPECT_EQ(BuildPortArgument(htonl(0x7F000001), 5001), "127,0,0,1,19,137");
}

// RFC 2289, appendix C (MD5).
TEST(FtpRepliesTest, OneTimePasswords) {
  EXPECT_EQ(OneTimePassword("331 Response to otp-md5 0 TeSt ext required\r\n", "This is a test."), "9eb38971dc659e83");
  EXPECT_EQ(OneTimePassword("331 Response to otp-md5 1 TeSt ext required\r\n", "This is a test."), "79830eb266317e4d");
  EXPECT_EQ(OneTimePassword("331 Password required\r\n", "secret"), "");
  // The sequence number is far above the 10,000 limit, so no digest chain is started.
  EXPECT_EQ(OneTimePassword("331 otp-md5 99999999999 seed\r\n", "secret"), "");
}

}  // namespace
}  // namespace vt::net
