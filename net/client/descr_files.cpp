/*
 * Looks up a downloaded file by name in its folder's description files and fills in what they
 * recorded about it, such as the MIME type. FindDescrEntry lowers the wanted name once, walks the
 * current format record by record, and turns to the older fixed-size format when the first file
 * cannot be read or holds no match. Both walks run over a copy of the file in memory and stop at
 * the first match.
 */
#include "net/client/descr_files.h"

#include <cstdint>
#include <string_view>

#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/text_helpers.h"

namespace vt::net {
namespace {

constexpr int64_t kOldRecordSize = 202;
constexpr size_t kOldNameMax = 100;
constexpr size_t kOldTextOffset = 101;
constexpr size_t kOldTextMax = 30;  // the part of an old record's text that is used
constexpr size_t kOldFlagOffset = 201;
constexpr char kHtmlType[] = "text/html";

bool ReadWholeFile(const std::string& path, std::string& content) {
  const foundation::TFileHandle file = foundation::OpenFileForRead(path);
  if (!file) return false;
  const int64_t size = foundation::FileSizeOfHandle64(file.get());
  // An empty file counts as unreadable, which sends FindDescrEntry on to the older format.
  if (size <= 0) return false;
  content.resize(static_cast<size_t>(size));
  return foundation::FileReadExact(file.get(), content.data(), size);
}

}  // namespace

bool FindDescrEntryInQn3(std::string_view bytes, const std::string& fileName, TDescrEntry& entry) {
  const std::string name = foundation::LowerAscii(fileName);
  foundation::TDescrHeader header;
  for (size_t at = 0; foundation::ReadDescrHeader(bytes, at, header) == foundation::TDescrHeaderStep::kRecord;
       at += header.Length) {
    // Lowering ASCII letters keeps the length, so a different length rules a record out before its
    // name is read.
    if (header.NameLength != name.size()) continue;
    std::string_view storedName, extra, fixed;
    if (!foundation::ReadDescrName(bytes, at, header, storedName) ||
        !foundation::ReadDescrBody(bytes, at, header, extra, fixed)) {
      // A record whose name or body cannot be read ends the search, even if later records would
      // match.
      break;
    }
    if (foundation::LowerAscii(storedName) != name) continue;
    const foundation::TDescrFixedPart part = foundation::DecodeDescrFixed(fixed);
    entry.Name = std::string(storedName);
    entry.Data = std::string(extra);
    entry.Fixed = std::string(fixed);
    entry.Text = part.Modf.find_first_of("\r\n") == std::string::npos ? part.Modf : std::string();
    entry.MimeType = part.MIMEType;
    return true;
  }
  return false;
}

namespace {

// `name` must already be in lower case and `folder` must end in a slash, since the marker's path
// is made by plain joining.
bool FindInOldForm(const std::string& folder, const std::string& path, const std::string& name, TDescrEntry& entry) {
  std::string content;
  if (!ReadWholeFile(path, content)) return false;
  const std::string_view bytes = content;
  // A cut-off last record is left out: in a 500-byte file the records at 0 and 202 are read, the
  // 96 bytes from 404 are not.
  for (size_t at = 0; at + kOldRecordSize <= bytes.size(); at += kOldRecordSize) {
    const std::string_view record = bytes.substr(at, kOldRecordSize);
    const std::string recordName = foundation::DecodeDescrShortText(record, 0, kOldNameMax);
    if (foundation::LowerAscii(recordName) != name) continue;
    entry.Name = recordName;
    entry.Text = foundation::DecodeDescrShortText(record, kOldTextOffset, kOldTextMax);
    const bool html = record[kOldFlagOffset] == 1 || foundation::PathExists(folder + recordName + kPrimaryMarker);
    entry.MimeType = html ? kHtmlType : "";
    return true;
  }
  return false;
}

}  // namespace

bool FindDescrEntry(const std::string& folder, const std::string& fileName, TDescrEntry& entry) {
  const std::string name = foundation::LowerAscii(fileName);
  const std::string base = foundation::IncludeTrailingSlashA(folder);
  if (name.empty() || base.empty()) return false;
  entry = TDescrEntry();
  std::string content;
  if (ReadWholeFile(base + kDescrFileName, content) && FindDescrEntryInQn3(content, name, entry)) return true;
  return FindInOldForm(base, base + kOldDescrFileName, name, entry);
}

}  // namespace vt::net
