// The bencoding reader of the BitTorrent code and the hash texts it uses.
//
// Bencoding (metainfo files, tracker replies):
//   byte string   <decimal length> ":" <length bytes>
//   integer       "i" <digits> "e"
//   list          "l" <items> "e"
//   dictionary    "d" <key item, value item>... "e"
// The reader builds no tree: it flattens the input into one list of texts in
// input order ("<DICT>", "</DICT>", "<LIST>", "</LIST>", the bytes of each
// string, the text of each integer). A string right after a token "peers" is a
// compact peer list: each 6 bytes (4 address bytes, 2-byte big-endian port)
// become one "a.b.c.d:port" token. Consumers find a key by searching the list
// for its text and take the token after it.
//
// The reader is bounded: nesting depth, string lengths against the input and
// the token count are checked, and input that breaks a bound, or ends inside
// a container or a string, is reported as damaged with the tokens read so far.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace vt::net {

inline constexpr char kTokenDictStart[] = "<DICT>";
inline constexpr char kTokenDictEnd[] = "</DICT>";
inline constexpr char kTokenListStart[] = "<LIST>";
inline constexpr char kTokenListEnd[] = "</LIST>";

inline constexpr int kBDecodeMaxDepth = 64;
inline constexpr size_t kBDecodeMaxTokens = 4'000'000;

struct TBDecodeResult {
  std::vector<std::string> Tokens;
  // The compact peers found ("a.b.c.d:port"), also present in Tokens.
  std::vector<std::string> Peers;
  // SHA-1 of the info dictionary's bytes as 40 upper-case hex digits; empty
  // when the input holds no complete info dictionary.
  std::string InfoHash;
  // Empty when the input was well formed up to where the walk ended; else
  // why it is damaged (the tokens read so far are still there).
  std::string Error;
};

// Flattens `data` into tokens. Never fails: damaged input is described in
// Error. Any thread.
TBDecodeResult BDecodeTokens(std::string_view data);

// The token after the first token equal to `key` (case-insensitive); empty
// when the key is absent or the last token.
std::string TokenAfter(const std::vector<std::string>& tokens, std::string_view key);
// The index of the first token equal to `key` (case-insensitive) at or after
// `from`; -1 when there is none.
int64_t FindToken(const std::vector<std::string>& tokens, std::string_view key, size_t from = 0);

// SHA-1 of a byte string as 40 upper-case hex digits.
std::string Sha1Hex(std::string_view bytes);
// Each byte as two upper-case hex digits.
std::string StrToHex(std::string_view bytes);
// The bytes the digit pairs stand for (a pair that is not hex gives 0).
std::string HexToBinStr(std::string_view hex);
// "%" before every pair of digits.
std::string HexToUrlEscaped(std::string_view hex);

// A running SHA-1 digest (libcrypto). Not copyable; movable by CopyFrom.
class TSha1 {
 public:
  TSha1();
  ~TSha1();
  TSha1(const TSha1&) = delete;
  TSha1& operator=(const TSha1&) = delete;
  void Reset();
  void Update(const void* data, size_t length);
  // The digest of everything so far as 40 upper-case hex digits; the state
  // stays usable (more may be added).
  std::string HexDigest() const;
  // Takes over the state of `other` (a piece handed from one peer to another).
  void CopyFrom(const TSha1& other);

 private:
  ::evp_md_ctx_st* context_;
};

}  // namespace vt::net
