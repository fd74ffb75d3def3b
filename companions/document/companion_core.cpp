/*
 * Handles movie files as plain byte strings: one path inflates a compressed movie into its
 * uncompressed form, the other picks link-like strings out of raw bytes. ExpandMovie checks the
 * header first, since the length in it sizes the output buffer, inflates straight into that buffer
 * and then rewrites the length to what came out. DirectorStrings cuts its input into runs of link
 * bytes and hands each to LinkOfRun, which decides whether the run holds a link and where it
 * starts. Neither path keeps state between calls.
 */
#include "companions/document/companion_core.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <set>

#include "platform/byte_order.h"

namespace vt::companion {
namespace {

constexpr size_t kHeaderSize = 8;

// Reads bytes 4 to 7 without a bounds check, so the caller must know that the body holds the whole
// header.
uint32_t ReadLength(std::string_view body) {
  return platform::ReadLittleEndian32(body.data() + 4);
}

void WriteLength(std::string& body, uint32_t n) {
  platform::SetLittleEndianAt(body, 4, n, 4);
}

// Blanks, control bytes and bytes from 127 up end a run; so do quotes, angle brackets and the
// backtick, which cuts a URL off where its markup goes on.
bool IsLinkByte(unsigned char c) {
  return c > 32 && c < 127 && c != '"' && c != '\'' && c != '<' && c != '>' && c != '`';
}

// Only `s` is folded to lower case, so `prefix` must already be lower case to match.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char c = s[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[k]) return false;
  }
  return true;
}

bool EndsNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && StartsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

constexpr std::array<std::string_view, 5> kSchemes = {"http://", "https://", "ftp://", "mms://", "rtsp://"};
constexpr std::array<std::string_view, 16> kExtensions = {".htm", ".html", ".swf", ".dcr", ".dir", ".dxr",
                                                          ".jpg", ".jpeg", ".gif", ".png", ".mp3", ".txt",
                                                          ".xml", ".php",  ".asp", ".pdf"};

// The link in one run of printable bytes, or empty.
std::string_view LinkOfRun(std::string_view run) {
  size_t best = std::string_view::npos;
  for (size_t at = 0; at < run.size() && best == std::string_view::npos; ++at) {
    for (std::string_view scheme : kSchemes) {
      if (StartsNoCase(run.substr(at), scheme)) {
        best = at;
        break;
      }
    }
  }
  if (best != std::string_view::npos) return run.substr(best);
  // Without a scheme the whole run is the link; the size test refuses a bare ".htm".
  for (std::string_view ext : kExtensions)
    if (EndsNoCase(run, ext) && run.size() > ext.size()) return run;
  return {};
}

}  // namespace

std::optional<std::string> ExpandMovie(std::string_view body, uint32_t limit) {
  if (body.size() < kHeaderSize) return std::nullopt;
  const std::string_view signature = body.substr(0, 3);
  if (signature != "CWS" && signature != "FWC") return std::nullopt;
  const uint32_t declared = ReadLength(body);
  // The declared length counts the header, so 8 or less leaves nothing to inflate. Testing it
  // before the buffer is made keeps a header from asking for more memory than `limit`.
  if (declared > limit || declared <= kHeaderSize) return std::nullopt;

  std::string out(declared, '\0');
  out.replace(0, kHeaderSize, body.substr(0, kHeaderSize));
  out[0] = 'F';
  out[1] = 'W';
  out[2] = 'S';

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  size_t done = 0;
  const size_t input = body.size() - kHeaderSize;
  const char* from = body.data() + kHeaderSize;
  int status = Z_OK;
  // zlib counts in 32-bit units; hand the input over in pieces of that size.
  size_t given = 0;
  // The buffer's end bounds the output: a declared 1008 leaves room for 1000 inflated bytes,
  // however many the stream holds.
  while (status == Z_OK && kHeaderSize + done < declared) {
    if (stream.avail_in == 0 && given < input) {
      const size_t piece = std::min<size_t>(input - given, 1u << 30);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(from + given));
      stream.avail_in = static_cast<uInt>(piece);
      given += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + kHeaderSize + done);
    stream.avail_out = static_cast<uInt>(declared - kHeaderSize - done);
    const uInt before = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    done += before - stream.avail_out;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && given >= input) break;  // input ended early
    // For zlib this means only that it could not go on yet; the next turn hands it another piece.
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&stream);
  // A stream that merely ends early keeps what it gave, while corrupt data is refused even after
  // some good output.
  if (done == 0 || (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)) return std::nullopt;
  out.resize(kHeaderSize + done);
  WriteLength(out, static_cast<uint32_t>(out.size()));
  return out;
}

std::string DirectorStrings(std::string_view bytes, size_t maxLinks) {
  constexpr size_t kMinLink = 5, kMaxLink = 300;
  std::string lines;
  // The views point into `bytes`, which outlives them here; the set's size is also the number of
  // lines written.
  std::set<std::string_view> seen;
  size_t at = 0;
  while (at < bytes.size() && seen.size() < maxLinks) {
    if (!IsLinkByte(static_cast<unsigned char>(bytes[at]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < bytes.size() && IsLinkByte(static_cast<unsigned char>(bytes[end]))) ++end;
    const std::string_view link = LinkOfRun(bytes.substr(at, end - at));
    if (link.size() >= kMinLink && link.size() <= kMaxLink && seen.insert(link).second) {
      lines.append(link);
      lines.push_back('\n');
    }
    // Skipping the whole run means that it gives at most one link.
    at = end;
  }
  return lines;
}

}  // namespace vt::companion
