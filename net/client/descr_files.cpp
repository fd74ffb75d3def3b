#include "net/client/descr_files.h"

#include <cstdint>
#include <string_view>

#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

constexpr int64_t kHeaderSize = 12;
constexpr int64_t kFixedSize = 76;
constexpr int64_t kImpliedExtra = 88;  // header and fixed fields of a record stored with length 0
constexpr size_t kFixedTextOffset = 4;
constexpr size_t kFixedTextMax = 30;
constexpr size_t kFixedMimeOffset = 35;
constexpr size_t kFixedMimeMax = 34;

constexpr int64_t kOldRecordSize = 202;
constexpr size_t kOldNameMax = 100;
constexpr size_t kOldTextOffset = 101;
constexpr size_t kOldFlagOffset = 201;
constexpr char kHtmlType[] = "text/html";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = foundation::LowerAsciiChar(c);
  return lower;
}

uint32_t ReadU32(std::string_view bytes, size_t at) {
  return platform::ReadLittleEndian32(bytes.data() + at);
}

// A text behind a length byte at `at`, at most `maximum` characters and never
// past the end of `bytes`.
std::string ShortText(std::string_view bytes, size_t at, size_t maximum) {
  if (at >= bytes.size()) return {};
  size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[at]), maximum);
  length = std::min(length, bytes.size() - at - 1);
  return std::string(bytes.substr(at + 1, length));
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  const foundation::TFileHandle file = foundation::OpenFileForRead(path);
  if (!file) return false;
  const int64_t size = foundation::FileSizeOfHandle64(file.get());
  if (size <= 0) return false;
  content.resize(static_cast<size_t>(size));
  return foundation::FileReadExact(file.get(), content.data(), size);
}

}  // namespace

bool FindDescrEntryInQn3(std::string_view bytes, const std::string& fileName, TDescrEntry& entry) {
  const std::string name = Lower(fileName);
  const auto size = static_cast<int64_t>(bytes.size());
  int64_t at = 0;
  while (at + kHeaderSize <= size) {
    const int64_t recordLength = ReadU32(bytes, at);
    const int64_t nameLength = ReadU32(bytes, at + 4);
    const int64_t dataLength = ReadU32(bytes, at + 8);
    if (recordLength == 0 && nameLength == 0) break;
    const int64_t length = recordLength == 0 ? nameLength + dataLength + kImpliedExtra : recordLength;
    if (length < kHeaderSize) break;  // a damaged record would never advance
    if (nameLength == static_cast<int64_t>(name.size())) {
      const int64_t nameAt = at + kHeaderSize;
      const int64_t fixedAt = nameAt + nameLength + dataLength;
      if (fixedAt + kFixedSize > size) break;
      if (Lower(bytes.substr(nameAt, nameLength)) == name) {
        entry.Name = std::string(bytes.substr(nameAt, nameLength));
        entry.Data = std::string(bytes.substr(nameAt + nameLength, dataLength));
        entry.Fixed = std::string(bytes.substr(fixedAt, kFixedSize));
        entry.Text = ShortText(entry.Fixed, kFixedTextOffset, kFixedTextMax);
        if (entry.Text.find_first_of("\r\n") != std::string::npos) entry.Text.clear();
        entry.MimeType = ShortText(entry.Fixed, kFixedMimeOffset, kFixedMimeMax);
        return true;
      }
    }
    at += length;
  }
  return false;
}

namespace {

bool FindInOldForm(const std::string& folder, const std::string& path, const std::string& name, TDescrEntry& entry) {
  std::string content;
  if (!ReadWholeFile(path, content)) return false;
  const std::string_view bytes = content;
  for (size_t at = 0; at + kOldRecordSize <= bytes.size(); at += kOldRecordSize) {
    const std::string_view record = bytes.substr(at, kOldRecordSize);
    const std::string recordName = ShortText(record, 0, kOldNameMax);
    if (Lower(recordName) != name) continue;
    entry.Name = recordName;
    entry.Text = ShortText(record, kOldTextOffset, kFixedTextMax);
    const bool html = record[kOldFlagOffset] == 1 || foundation::PathExists(folder + recordName + kPrimaryMarker);
    entry.MimeType = html ? kHtmlType : "";
    return true;
  }
  return false;
}

}  // namespace

bool FindDescrEntry(const std::string& folder, const std::string& fileName, TDescrEntry& entry) {
  const std::string name = Lower(fileName);
  const std::string base = foundation::IncludeTrailingSlashA(folder);
  if (name.empty() || base.empty()) return false;
  entry = TDescrEntry();
  std::string content;
  if (ReadWholeFile(base + kDescrFileName, content) && FindDescrEntryInQn3(content, name, entry)) return true;
  return FindInOldForm(base, base + kOldDescrFileName, name, entry);
}

}  // namespace vt::net
