/*
 * Walks bencoded data once and flattens it into a list of string tokens, noting on the way the
 * peers of a compact list and the SHA-1 of the info dictionary. Lookups then search that flat list
 * by text. The rest converts between bytes, hex and URL escapes and wraps an OpenSSL digest, which
 * the walk uses for the info hash.
 */
#include "net/bittorrent/bencode.h"

#include <openssl/evp.h>

#include "platform/ascii.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// A dictionary opened right after this key is the info dictionary.
constexpr std::string_view kInfoKey = "4:info";
constexpr std::string_view kPeersKey = "peers";
constexpr size_t kCompactPeerSize = 6;

using platform::EqualNoCase;

// Needs six readable bytes: four for the address, then the port with its high byte first, so 0x1A
// 0xE1 gives 6881.
std::string CompactPeer(const unsigned char* p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]) +
         ":" + std::to_string(platform::ReadBigEndian16(p + 4));
}

const EVP_MD* Sha1Algorithm() {
  // Fetched on first use and kept for the life of the process, so that a new digest needs no
  // algorithm lookup.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return sha1;
}

}  // namespace

TBDecodeResult BDecodeTokens(std::string_view data) {
  TBDecodeResult result;
  auto& tokens = result.Tokens;
  // Open containers: true for a dictionary.
  std::vector<bool> open;
  size_t infoStart = std::string_view::npos;
  size_t infoDepth = 0;
  size_t i = 0;
  const size_t n = data.size();
  // Reports the position of the item being read, as i moves on only after an item is complete.
  // Tokens collected before the error stay in the result.
  auto fail = [&](const std::string& why) { result.Error = why + " at byte " + std::to_string(i); };

  while (i < n) {
    if (tokens.size() >= kBDecodeMaxTokens) {
      fail("too many items");
      return result;
    }
    const char c = data[i];
    if (c >= '0' && c <= '9') {
      uint64_t length = 0;
      size_t j = i;
      while (j < n && data[j] >= '0' && data[j] <= '9') {
        length = length * 10 + static_cast<uint64_t>(data[j] - '0');
        // Stopping here also keeps the sum from overflowing on a long run of digits.
        if (length > n) break;  // longer than the whole input: checked below
        ++j;
      }
      if (j >= n || data[j] != ':') {
        fail(length > n ? "string longer than the input" : "string length without ':'");
        return result;
      }
      const size_t start = j + 1;
      // Written as a subtraction so that nothing can overflow; start is at most n, because the ':'
      // was found before n.
      if (length > n - start) {
        fail("string longer than the input");
        return result;
      }
      const std::string_view bytes = data.substr(start, length);
      if (!tokens.empty() && tokens.back() == kPeersKey) {
        // The last peer must leave one byte of input behind it (the closing
        // "e" of the reply), as the trackers' replies always do.
        for (size_t p = 0; p + kCompactPeerSize <= bytes.size() && n - (start + p) >= kCompactPeerSize + 1;
             p += kCompactPeerSize) {
          std::string peer = CompactPeer(reinterpret_cast<const unsigned char*>(bytes.data() + p));
          result.Peers.push_back(peer);
          tokens.push_back(std::move(peer));
        }
      } else {
        tokens.emplace_back(bytes);
      }
      i = start + length;
    } else if (c == 'i') {
      const size_t end = data.find('e', i + 1);
      if (end == std::string_view::npos) {
        fail("integer without end");
        return result;
      }
      // The digits are kept as text and not checked: "i42e" gives "42".
      tokens.emplace_back(data.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == 'l' || c == 'd') {
      if (open.size() >= static_cast<size_t>(kBDecodeMaxDepth)) {
        fail("nesting too deep");
        return result;
      }
      const bool dict = c == 'd';
      // The key must have at least one byte before it, the "d" of the outer dictionary. In
      // "d4:infod1:ai1eee" the info dictionary starts at byte 7, with one container open.
      if (dict && i >= kInfoKey.size() + 1 && data.substr(i - kInfoKey.size(), kInfoKey.size()) == kInfoKey &&
          infoStart == std::string_view::npos) {
        infoStart = i;
        infoDepth = open.size();
      }
      open.push_back(dict);
      tokens.emplace_back(dict ? kTokenDictStart : kTokenListStart);
      ++i;
    } else if (c == 'e') {
      if (!open.empty()) {
        tokens.emplace_back(open.back() ? kTokenDictEnd : kTokenListEnd);
        open.pop_back();
        // Containers nested in the info dictionary close at a greater depth and do not match. The
        // hash covers the input bytes from its "d" to its "e"; in the example above, bytes 7 to
        // 14.
        if (infoStart != std::string_view::npos && open.size() == infoDepth && result.InfoHash.empty()) {
          result.InfoHash = Sha1Hex(data.substr(infoStart, i + 1 - infoStart));
        }
      }
      ++i;
    } else {
      break;  // not bencoding (a NUL after the data, say): the walk ends here
    }
  }
  if (!open.empty() && result.Error.empty()) fail("input ends inside a container");
  return result;
}

// Tokens do not tell keys from values, so a value with the same text matches too.
int64_t FindToken(const std::vector<std::string>& tokens, std::string_view key, size_t from) {
  for (size_t i = from; i < tokens.size(); ++i) {
    if (EqualNoCase(tokens[i], key)) return static_cast<int64_t>(i);
  }
  return -1;
}

// An empty result can mean a missing key, a key that is the last token, or an empty value.
std::string TokenAfter(const std::vector<std::string>& tokens, std::string_view key) {
  const int64_t found = FindToken(tokens, key);
  if (found < 0 || static_cast<size_t>(found) + 1 >= tokens.size()) return {};
  return tokens[found + 1];
}

std::string Sha1Hex(std::string_view bytes) {
  TSha1 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexDigest();
}

std::string StrToHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be negative and index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 15]);
  }
  return hex;
}

std::string HexToBinStr(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    // A pair with a bad digit becomes a NUL, so later bytes keep their places; "4a" gives 4 * 16 +
    // 10 = 74. An odd last digit is dropped.
    bytes.push_back(hi < 0 || lo < 0 ? '\0' : static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

// Escapes every byte, even letters: "4A6B" becomes "%4A%6B".
std::string HexToUrlEscaped(std::string_view hex) {
  std::string escaped;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    escaped.push_back('%');
    escaped.append(hex.substr(i, 2));
  }
  return escaped;
}

TSha1::TSha1() : context_(EVP_MD_CTX_new()) {
  Reset();
}

TSha1::~TSha1() {
  EVP_MD_CTX_free(context_);
}

void TSha1::Reset() {
  EVP_DigestInit_ex(context_, Sha1Algorithm(), nullptr);
}

void TSha1::Update(const void* data, size_t length) {
  EVP_DigestUpdate(context_, data, length);
}

std::string TSha1::HexDigest() const {
  // Finishing a digest ends its context, so a copy is finished instead and more bytes can still be
  // added to this one.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, context_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  return StrToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void TSha1::CopyFrom(const TSha1& other) {
  // Replaces what was hashed here so far; afterwards both objects go on independently.
  EVP_MD_CTX_copy_ex(context_, other.context_);
}

}  // namespace vt::net
