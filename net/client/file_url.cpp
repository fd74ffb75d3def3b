/*
 * Serves file URLs from the local disk through the same header, data and done calls on the client
 * that a network transfer makes. ReadLocalFile finds the path, sets the status and a content type
 * guessed from description files, extension or content, then sends either a folder listing or the
 * file's bytes and reports the end. Client calls that can run the owner's code return false once
 * the client is gone, and from then on the client must not be touched, so that result is passed up
 * through the helpers. InstallFileProtocol has to run before such URLs can be started.
 */
#include "net/client/file_url.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/text_helpers.h"
#include "net/client/descr_files.h"
#include "net/client/http_client.h"
#include "net/client/log_texts.h"
#include "net/ftp/ftp_listing.h"

namespace vt::net {
namespace {

constexpr int64_t kBlockSize = 2048;
constexpr int64_t kSniffSize = 1024;
constexpr char kHtmlType[] = "text/html";

// Escapes of Latin-1 umlauts that older pages write in lower or upper case.
constexpr std::pair<std::string_view, char> kUmlautEscapes[] = {
    {"%dc", '\xDC'}, {"%fc", '\xFC'}, {"%e4", '\xE4'}, {"%f6", '\xF6'},
    {"%c4", '\xC4'}, {"%d6", '\xD6'}, {"%df", '\xDF'},
};

// The extensions known without looking into the file; an empty type means none.
struct TExtensionType {
  // In lower case and with its dot, because it is compared with an already lowered extension.
  std::string_view Extension;
  std::string_view Type;
};
constexpr TExtensionType kExtensionTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".class", ""},
    {".js", "application/x-javascript"},
};
// Searched for anywhere in the extension, so ".htm" also covers ".html" and "stm" covers ".stm".
constexpr std::string_view kHtmlExtensionParts[] = {".htm", "stm", ".asp", ".idc"};

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for characters that passed IsHex. Setting bit 0x20 lowers a letter, so 'A' and 'a'
// both give 10.
int HexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// What a path names: only regular files and folders are read.
enum class TLocalKind { kNone, kFile, kFolder };

// stat follows symbolic links, so a link counts as what it points to. Devices, pipes and sockets
// give kNone like a missing path, which keeps the reader from blocking on them.
TLocalKind KindOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return TLocalKind::kNone;
  if (S_ISDIR(info.st_mode)) return TLocalKind::kFolder;
  return S_ISREG(info.st_mode) ? TLocalKind::kFile : TLocalKind::kNone;
}

std::string ReplaceUmlautEscapes(const std::string& path) {
  std::string result;
  for (size_t i = 0; i < path.size(); ++i) {
    bool replaced = false;
    if (path[i] == '%' && i + 2 < path.size()) {
      const std::string escape = foundation::LowerAscii(std::string_view(path).substr(i, 3));
      for (const auto& [text, byte] : kUmlautEscapes) {
        if (escape == text) {
          result += byte;
          // Together with the loop's own step this passes all three characters of the escape.
          i += 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) result += path[i];
  }
  return result;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` cannot loop
  // forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every "%" with two hexadecimal digits becomes its byte, up to the first "%"
// without them.
std::string DecodeEscapes(const std::string& path) {
  std::string result;
  size_t i = 0;
  for (; i < path.size(); ++i) {
    if (path[i] != '%') {
      result += path[i];
      continue;
    }
    if (i + 2 >= path.size() || !IsHex(path[i + 1]) || !IsHex(path[i + 2])) break;
    // "%4a" gives 4 * 16 + 10 = 74, the letter J. Decoded bytes are not looked at again, so
    // "%2520" becomes "%20" and not a space.
    result += static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
    i += 2;
  }
  result.append(path, i, std::string::npos);
  return result;
}

// Finds the local path a URL path means, trying the spellings pages use.
TLocalKind ResolvePath(THTTPClient& client, std::string& path) {
  // "/C:/dir/file" from "file:///C|/dir/file" is the drive path "C:/dir/file".
  if (path.size() > 4 && IsSeparator(path[0]) && path[2] == ':') path.erase(0, 1);
  // The path is tried unchanged first, so a file whose name really contains "%20" is still found.
  // `path` keeps the last spelling tried, which the caller then opens or logs.
  TLocalKind kind = KindOf(path);
  if (kind != TLocalKind::kNone) return kind;
  const std::string umlauts = ReplaceUmlautEscapes(path);
  if (umlauts != path) {
    path = umlauts;
    client.SetPath(path);
    if ((kind = KindOf(path)) != TLocalKind::kNone) return kind;
  }
  // Replaces every "%20", even behind a stray "%" where DecodeEscapes would stop: "100%/a%20b"
  // becomes "100%/a b".
  path = ReplaceAll(path, "%20", " ");
  if ((kind = KindOf(path)) != TLocalKind::kNone) return kind;
  // Network share paths ("\\server\share") have no counterpart here.
  path = DecodeEscapes(path);
  return KindOf(path);
}

bool DeliverText(THTTPClient& client, const std::string& text, bool& stop) {
  return client.RaiseData(text.data(), stop, static_cast<int32_t>(text.size()));
}

// The listing page of a folder; false when the client is gone.
bool SendFolderListing(THTTPClient& client, const std::string& path) {
  std::vector<foundation::TFolderEntry> entries;
  foundation::ListFolderEntries(path, entries, false);
  // A folder without entries sends no page at all, but the transfer still ends as complete.
  if (entries.empty()) return true;
  bool stop = false;
  const std::string head = "<HTML><HEAD><TITLE>Directory of " + ListingText(path) + "</TITLE></HEAD><BODY><PRE>\r\n";
  if (!DeliverText(client, head, stop)) return false;
  for (const auto& entry : entries) {
    // `stop` may have been set by the head or by the line before. Stopping is not a failure, so
    // the result stays true.
    if (stop) return true;
    const std::string slash = entry.object == 1 ? "/" : "";
    const std::string line =
        "<a href=\"" + ListingHref(entry.text) + slash + "\">" + ListingText(entry.text) + "</a>\r\n";
    if (!DeliverText(client, line, stop)) return false;
  }
  if (stop) return true;
  return DeliverText(client, "</PRE></BODY></HTML>\r\n", stop);
}

// Sends the file's bytes (or the asked range); false when the client is gone
// or a read failed (`readFailed`).
bool SendFile(THTTPClient& client, const std::string& path, bool& opened, bool& readFailed) {
  opened = readFailed = false;
  const foundation::TFileHandle file = foundation::OpenFileForRead(path);
  if (!file) return true;
  opened = true;
  const int64_t size = foundation::FileSizeOfHandle64(file.get());
  const int64_t start = std::max<int64_t>(client.RangeStart, 0);
  // `left` is the number of bytes to send, with both ends of the range included: for a 1000-byte
  // file and the range 200 to 299 it is min(800, 299 - 200 + 1) = 100. A start behind the file's
  // end gives 0.
  int64_t left = std::max<int64_t>(size - start, 0);
  if (client.RangeEnd > client.RangeStart) left = std::min(left, client.RangeEnd - client.RangeStart + 1);
  client.BytesLeft = left;
  client.TotalSize = left;
  std::string header;
  if (client.RangeStart > 0) {
    // The range's real last byte: a range without an end runs to the file's end.
    header += "Content-Range: bytes " + std::to_string(client.RangeStart) + "-" + std::to_string(start + left - 1) +
              "/" + std::to_string(size) + "\r\n";
  }
  if (left != 0) header += "Content-Length: " + std::to_string(left) + "\r\n";
  // The existing header already ends with the blank line, so the new fields must go in front of
  // it.
  client.ResponseHeader = header + client.ResponseHeader;
  bool handled = false;
  if (!client.RaiseHeaders(handled)) return false;
  // The owner took over at the headers: no data is sent, and the caller still reports completion.
  if (handled) return true;
  if (start > 0 && !foundation::FileSeek64(file.get(), start)) {
    readFailed = true;
    return true;
  }
  char block[kBlockSize];
  while (client.BytesLeft > 0) {
    int64_t count = 0;
    if (!foundation::FileReadCount(file.get(), block, kBlockSize, count)) {
      readFailed = true;
      return true;
    }
    // A file that shrank after its size was taken ends the loop here; BytesLeft alone would keep
    // it running forever.
    if (count <= 0) break;
    // The last block can reach past the range: with 100 bytes left and 2048 read, only 100 are
    // delivered.
    const int64_t deliver = std::min(count, client.BytesLeft);
    client.BytesLeft -= count;
    bool stop = false;
    if (!client.RaiseData(block, stop, static_cast<int32_t>(deliver))) return false;
    if (stop) break;
  }
  return true;
}

}  // namespace

std::string GuessLocalContentType(const std::string& path) {
  if (path.empty()) return {};
  const size_t separator = path.find_last_of("/\\");
  // The check for an empty path above is needed here: size() - 1 would wrap around to npos and
  // match a missing separator.
  if (separator == path.size() - 1) return kHtmlType;
  if (separator != std::string::npos) {
    TDescrEntry entry;
    // A type recorded at download time wins over the extension. A bare file name has no folder to
    // search and skips this step.
    if (FindDescrEntry(path.substr(0, separator + 1), path.substr(separator + 1), entry) && !entry.MimeType.empty()) {
      return entry.MimeType;
    }
  }
  const std::string name = path.substr(separator == std::string::npos ? 0 : separator + 1);
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot == std::string::npos ? "" : foundation::LowerAscii(std::string_view(name).substr(dot));
  for (const std::string_view part : kHtmlExtensionParts) {
    if (extension.find(part) != std::string::npos) return kHtmlType;
  }
  for (const auto& known : kExtensionTypes) {
    if (extension == known.Extension) return std::string(known.Type);
  }
  char head[kSniffSize] = {};
  int64_t count = 0;
  const foundation::TFileHandle file = foundation::OpenFileForRead(path);
  if (file && foundation::FileReadCount(file.get(), head, kSniffSize, count)) {
    // At most 1023 bytes are searched, and only for the bare tag: "<html lang=en>" does not match
    // and leaves the file as application/octet-stream.
    const std::string lowered =
        foundation::LowerAscii(std::string_view(head, static_cast<size_t>(std::min<int64_t>(count, kSniffSize - 1))));
    if (lowered.find("<html>") != std::string::npos) return kHtmlType;
  }
  return "application/octet-stream";
}

// Returns false only when the path is not found (404) or the file cannot be opened (500), and
// RaiseDone is not called then. True means that the end was reported or that the client is gone.
bool ReadLocalFile(THTTPClient& client) {
  std::string path = client.Path();
  const TLocalKind kind = ResolvePath(client, path);
  if (kind == TLocalKind::kNone) {
    client.StatusCode = 404;
    // Set before Log, because the client may no longer exist afterwards.
    client.Active = false;
    client.Log("Local file " + path + " not found.", kLogInfo);
    return false;
  }
  if (!client.Log("Local file " + path + " found.", kLogInfo)) return true;
  // The trailing slash also makes GuessLocalContentType answer text/html for the folder. back() is
  // valid because an empty path never resolves.
  if (kind == TLocalKind::kFolder && !IsSeparator(path.back())) path += '/';
  // Ranges apply to files only; a folder is answered with 200 whatever range was asked.
  client.StatusCode = kind == TLocalKind::kFolder || client.RangeStart <= 0 ? 200 : 206;
  client.ResponseHeader = "Content-type: " + GuessLocalContentType(path) + "\r\n\r\n";
  if (kind == TLocalKind::kFolder) {
    bool handled = false;
    if (!client.RaiseHeaders(handled)) return true;
    if (!handled && !SendFolderListing(client, path)) return true;
  } else {
    bool opened = false;
    bool readFailed = false;
    if (!SendFile(client, path, opened, readFailed)) return true;
    // No headers have been raised at this point, so the start can still be refused as a whole.
    if (!opened) {
      client.StatusCode = 500;
      client.Active = false;
      client.Log("Failed opening a file.", kLogResult);
      return false;
    }
    if (readFailed) {
      // Bytes may have been delivered already: the owner must learn the end.
      client.Active = false;
      if (!client.Log("Failed reading a file.", kLogResult)) return true;
      client.RaiseDone(kDoneNoConnection);
      return true;
    }
  }
  client.Active = false;
  if (!client.Log(kTextDownloadComplete, kLogResult)) return true;
  client.RaiseDone(kDoneComplete);
  return true;
}

void InstallFileProtocol() {
  TProtocolHandler handler;
  // The whole file or listing is sent inside Start, so no other handler is set here.
  handler.Start = [](THTTPClient& client, bool) { return ReadLocalFile(client); };
  SetProtocolHandler(kProtocolFile, std::move(handler));
}

}  // namespace vt::net
