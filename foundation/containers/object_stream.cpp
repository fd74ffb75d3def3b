// "Stream 1.2 File": 8-bit text, lines ended by CR LF when written.
//
//   Stream 1.2 File          written in rewrite mode; ignored when read
//   Count=3                  header: key=value lines before the first object
//   [Object]                 each object: this line,
//   Type=32767               its type number,
//   Key=Value                and the object's own lines
//   ...
//
// A key=value line has nothing around the "=": keys are case-sensitive and
// hold no "="; neither key nor value holds CR or LF; there is no escaping.
// Booleans are "True" and "False", integers decimal, dates in the user's short
// date format.
//
// Reading: a line ends at CR or LF. Mapped reading skips every byte up to
// 0x20 and every ">" before a line's first other byte, so blank lines vanish
// and indentation is ignored; text-line reading drops leading blanks and ">"
// only. A block (the header, or one object) ends with a line that begins with
// "[object]" in any letter case, and that line belongs to the block it ends.
#include "foundation/containers/object_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/file_mapping.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace vt::foundation {

namespace {

constexpr std::string_view kStreamTitle = "Stream 1.2 File";
constexpr std::string_view kObjectLine = "[Object]";
constexpr std::string_view kObjectLineLower = "[object]";
constexpr std::string_view kCountKey = "Count";
constexpr std::string_view kTypeKey = "Type";
constexpr std::string_view kLineEnd = "\r\n";
// Queue files beyond this size are read only up to it.
constexpr size_t kMaxViewLength = 2000000000;
// What a buffering writer gathers before it writes.
constexpr size_t kWriteBufferSize = size_t{1} << 16;
// The error number of writing to a file that is not open for output.
constexpr uint32_t kErrorNotOpenForOutput = 105;

// A decimal integer with an optional sign, within [min, max].
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

std::string NotValid(std::string_view text, std::string_view what) {
  std::string message = "'";
  message += text;
  message += "' is not a valid ";
  message += what;
  return message;
}

}  // namespace

void TClass::ReadFromStream(TAnStream&) {}
void TClass::WriteToStream(TAnStream&) {}

TAnStream::TAnStream(const std::string& fileName, int32_t mode) : mode_(mode), fileName_(fileName) {
  if (mode == kRewrite || mode == kAppend) {
    file_ = platform::TFile::Open(
        fileName, platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
        mode == kRewrite ? platform::TCreation::kCreateAlways : platform::TCreation::kOpenExisting);
    if (file_ == nullptr || (mode == kAppend && file_->Seek(0, platform::TSeekOrigin::kEnd) < 0)) {
      file_.reset();
      opened_ = false;
      atEnd_ = true;
      return;
    }
    if (mode == kRewrite) WriteLine(kStreamTitle);
    return;
  }
  OpenForReading();
}

std::unique_ptr<TAnStream> TAnStream::Create(const std::string& fileName, int32_t mode) {
  auto stream = std::make_unique<TAnStream>(fileName, mode);
  if (!stream->Opened()) stream.reset();
  return stream;
}

TAnStream::~TAnStream() {
  try {
    Flush();
  } catch (...) {
    // A writer that needs to know calls Flush itself.
  }
}

void TAnStream::Flush() {
  if (pending_.empty() || file_ == nullptr) return;
  const std::string text = std::move(pending_);
  pending_.clear();
  if (file_->Write(text.data(), text.size()) != static_cast<int64_t>(text.size())) {
    throw EInOutError("Cannot write to " + fileName_, platform::GetLastError());
  }
}

void TAnStream::OpenForReading() {
  auto file =
      platform::TFile::Open(fileName_, platform::kGenericRead | platform::kGenericWrite,
                            platform::kFileShareRead | platform::kFileShareWrite, platform::TCreation::kOpenAlways);
  if (file != nullptr) mapping_ = platform::TFileMapping::Map(*file, true);
  if (mapping_ != nullptr) {
    viewStart_ = mapping_->Data();
    position_ = viewStart_;
    viewEnd_ = viewStart_ + std::min(mapping_->Size(), kMaxViewLength);
    file_ = std::move(file);
  } else {
    // An empty file cannot be mapped, and a read-only one cannot be mapped
    // for writing: read the text instead.
    if (file == nullptr) {
      file =
          platform::TFile::Open(fileName_, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                platform::TCreation::kOpenExisting);
    }
    if (file == nullptr) {
      atEnd_ = true;
      return;
    }
    char buffer[65536];
    int64_t got = 0;
    while ((got = file->Read(buffer, sizeof buffer)) > 0) textContent_.append(buffer, static_cast<size_t>(got));
    if (got < 0) {
      textContent_.clear();
      atEnd_ = true;
      return;
    }
  }
  atEnd_ = false;
  PushValueList();
  ReadBlock();
  count_ = ReadIntegerStrict(kCountKey);
  atEnd_ = Eof();
}

bool TAnStream::Eof() const {
  if (viewStart_ != nullptr) return position_ >= viewEnd_;
  if (mode_ == kRewrite || mode_ == kAppend) return true;
  return textPosition_ >= textContent_.size();
}

bool TAnStream::NextMappedLine(std::string_view& line) {
  while (position_ < viewEnd_ && (static_cast<unsigned char>(*position_) <= ' ' || *position_ == '>')) ++position_;
  if (position_ >= viewEnd_) {
    atEnd_ = true;
    return false;
  }
  const char* start = position_;
  // The line ends at its first CR or LF: the LF found by the library's
  // scan, then a CR before it.
  const auto length = static_cast<size_t>(viewEnd_ - start);
  const void* lineFeed = std::memchr(start, '\n', length);
  const char* end = lineFeed != nullptr ? static_cast<const char*>(lineFeed) : viewEnd_;
  const void* carriageReturn = std::memchr(start, '\r', static_cast<size_t>(end - start));
  position_ = carriageReturn != nullptr ? static_cast<const char*>(carriageReturn) : end;
  line = std::string_view(start, static_cast<size_t>(position_ - start));
  if (position_ >= viewEnd_) atEnd_ = true;
  return true;
}

bool TAnStream::ReadLine(std::string& line) {
  if (viewStart_ != nullptr) {
    std::string_view view;
    if (!NextMappedLine(view)) return false;
    line.assign(view);
    return true;
  }
  if (textPosition_ >= textContent_.size()) return false;
  size_t end = textContent_.find_first_of("\r\n", textPosition_);
  if (end == std::string::npos) end = textContent_.size();
  line.assign(textContent_, textPosition_, end - textPosition_);
  textPosition_ = end;
  if (textPosition_ < textContent_.size() && textContent_[textPosition_] == '\r') ++textPosition_;
  if (textPosition_ < textContent_.size() && textContent_[textPosition_] == '\n') ++textPosition_;
  TrimStreamLine(line);
  return true;
}

void TAnStream::ReadBlock() {
  while (!Eof()) {
    // Lines are read into the room of lines of blocks already done with.
    std::string line;
    if (!spareLines_.empty()) {
      line = std::move(spareLines_.back());
      spareLines_.pop_back();
    }
    if (!ReadLine(line)) break;
    const bool endsBlock = StrStartsWithNoCase(line, kObjectLineLower);
    valueLists_.back().push_back(std::move(line));
    if (endsBlock) break;
  }
  atEnd_ = Eof();
}

bool TAnStream::ReadBlockViews(std::vector<std::string_view>& lines) {
  if (viewStart_ == nullptr) return false;
  std::string_view line;
  while (!Eof() && NextMappedLine(line)) {
    lines.push_back(line);
    if (line[0] == '[' && StrStartsWithNoCase(line, kObjectLineLower)) break;
  }
  atEnd_ = Eof();
  return true;
}

void TAnStream::TakeBlockViews(const std::vector<std::string_view>& lines) {
  if (valueLists_.empty()) PushValueList();
  std::vector<std::string>& block = valueLists_.back();
  for (const std::string_view view : lines) {
    std::string line;
    if (!spareLines_.empty()) {
      line = std::move(spareLines_.back());
      spareLines_.pop_back();
    }
    line.assign(view);
    block.push_back(std::move(line));
  }
}

void TAnStream::ReadObject(std::unique_ptr<TClass>& obj) {
  PushValueList();
  lastHit_ = 0;
  // The block goes even when the object's reader throws, so that the next
  // reads do not look into it.
  struct TPop {
    TAnStream* stream;
    ~TPop() { stream->PopValueList(); }
  } pop{this};
  ReadBlock();
  if (obj != nullptr) obj->ReadFromStream(*this);
}

void TAnStream::WriteObject(TClass& obj) {
  WriteLine(kObjectLine);
  WriteInteger(kTypeKey, kBaseObjectType);
  obj.WriteToStream(*this);
}

void TAnStream::PushValueList() {
  if (spareLists_.empty()) {
    valueLists_.emplace_back();
    return;
  }
  valueLists_.push_back(std::move(spareLists_.back()));
  spareLists_.pop_back();
}

void TAnStream::PopValueList() {
  if (valueLists_.empty()) return;
  // The list and its lines keep their room for the next blocks read.
  std::vector<std::string>& lines = valueLists_.back();
  for (std::string& line : lines) {
    if (spareLines_.size() >= kSpareLines) break;
    spareLines_.push_back(std::move(line));
  }
  lines.clear();
  spareLists_.push_back(std::move(lines));
  valueLists_.pop_back();
}

bool TAnStream::FindValue(std::string_view key, std::string& value) {
  value.clear();
  if (valueLists_.empty()) return false;
  return FindKeyValue(valueLists_.back(), key, lastHit_, value);
}

std::string_view TAnStream::TrimmedView(std::string_view key, bool& found) {
  const std::string* line = valueLists_.empty() ? nullptr : FindKeyLine(valueLists_.back(), key, lastHit_);
  found = line != nullptr;
  return found ? TrimBlanks(std::string_view(*line).substr(key.size() + 1)) : std::string_view();
}

bool TAnStream::ValueExists(std::string_view key) {
  if (valueLists_.empty()) return false;
  for (const std::string& line : valueLists_.back()) {
    if (line.size() > key.size() && line[key.size()] == '=' && line.compare(0, key.size(), key) == 0) return true;
  }
  return false;
}

void TAnStream::TrimStreamLine(std::string& line) {
  size_t skip = 0;
  while (skip < line.size() && (line[skip] == ' ' || line[skip] == '>')) ++skip;
  line.erase(0, skip);
}

std::string TAnStream::TrimmedValue(std::string_view key, bool& found) {
  return std::string(TrimmedView(key, found));
}

const std::vector<std::string>* TAnStream::BlockLines() const {
  return valueLists_.empty() ? nullptr : &valueLists_.back();
}

int32_t TAnStream::IntegerValue(std::string_view value) {
  int64_t number = 0;
  return ParseInteger(TrimBlanks(value), INT32_MIN, INT32_MAX, number) ? static_cast<int32_t>(number) : 0;
}

bool TAnStream::BooleanValue(std::string_view value) {
  return TrimBlanks(value) == "True";
}

int32_t TAnStream::ReadInteger(std::string_view key) {
  bool found = false;
  return IntegerValue(TrimmedView(key, found));
}

int64_t TAnStream::ReadInt64(std::string_view key) {
  bool found = false;
  int64_t value = 0;
  return ParseInteger(TrimmedView(key, found), INT64_MIN, INT64_MAX, value) ? value : 0;
}

void TAnStream::ReadString(std::string_view key, std::string& value) {
  FindValue(key, value);
}

void TAnStream::ReadValue(std::string_view key, std::string& value) {
  ReadString(key, value);
}

bool TAnStream::ReadBoolean(std::string_view key) {
  bool found = false;
  return BooleanValue(TrimmedView(key, found));
}

int32_t TAnStream::ReadIntegerStrict(std::string_view key) {
  bool found = false;
  const std::string text = TrimmedValue(key, found);
  if (text.empty()) return 0;
  int64_t value = 0;
  if (!ParseInteger(text, INT32_MIN, INT32_MAX, value)) throw EConvertError(NotValid(text, "integer value"));
  return static_cast<int32_t>(value);
}

int64_t TAnStream::ReadInt64AsFloat(std::string_view key) {
  bool found = false;
  const std::string text = TrimmedValue(key, found);
  if (text.empty()) return 0;
  int64_t exact = 0;
  if (ParseInteger(text, INT64_MIN, INT64_MAX, exact)) return exact;  // whole numbers need no rounding

  // A number in the user's format: the locale's decimal separator, an
  // optional exponent.
  const char decimal = UserFormatSettings().decimalSeparator;
  std::string plain = text;
  for (char& c : plain) {
    if (c == decimal) {
      c = '.';
    } else if (c == '.' || c == ',') {
      throw EConvertError(NotValid(text, "floating point value"));
    }
  }
  const char* begin = plain.data() + (!plain.empty() && plain[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(begin, plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
    throw EConvertError(NotValid(text, "floating point value"));
  }
  const double rounded = std::nearbyint(value);  // halves to even
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
    throw EConvertError(NotValid(text, "64-bit integer value"));
  }
  return static_cast<int64_t>(rounded);
}

double TAnStream::ReadDate(std::string_view key) {
  bool found = false;
  const std::string text = TrimmedValue(key, found);
  if (text.empty()) return 0;
  double value = 0;
  if (!ParseShortDate(text, UserFormatSettings(), value)) throw EConvertError(NotValid(text, "date"));
  return value;
}

void TAnStream::WriteLine(std::string_view line) {
  if (file_ == nullptr || mode_ == kRead) {
    throw EInOutError("The stream " + fileName_ + " is not open for writing", kErrorNotOpenForOutput);
  }
  if (buffered_) {
    pending_ += line;
    pending_ += kLineEnd;
    if (pending_.size() >= kWriteBufferSize) Flush();
    return;
  }
  std::string text(line);
  text += kLineEnd;
  if (file_->Write(text.data(), text.size()) != static_cast<int64_t>(text.size())) {
    throw EInOutError("Cannot write to " + fileName_, platform::GetLastError());
  }
}

void TAnStream::WriteKeyValue(std::string_view key, std::string_view value) {
  if (buffered_ && file_ != nullptr && mode_ != kRead) {
    // Straight into the gathered lines, as WriteLine would add them: one
    // growth of the buffer for the whole line.
    const size_t at = pending_.size();
    pending_.resize(at + key.size() + 1 + value.size() + kLineEnd.size());
    char* out = pending_.data() + at;
    out = std::copy(key.begin(), key.end(), out);
    *out++ = '=';
    out = std::copy(value.begin(), value.end(), out);
    std::copy(kLineEnd.begin(), kLineEnd.end(), out);
    if (pending_.size() >= kWriteBufferSize) Flush();
    return;
  }
  std::string line(key);
  line += '=';
  line += value;
  WriteLine(line);
}

void TAnStream::WriteInteger(std::string_view key, int32_t value) {
  char digits[16];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  WriteKeyValue(key, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void TAnStream::WriteInt64(std::string_view key, int64_t value) {
  char digits[24];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  WriteKeyValue(key, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void TAnStream::WriteIntegerNonZero(std::string_view key, int32_t value) {
  if (value != 0) WriteInteger(key, value);
}

void TAnStream::WriteInt64NonZero(std::string_view key, int64_t value) {
  if (value != 0) WriteInt64(key, value);
}

void TAnStream::WriteString(std::string_view key, std::string_view value) {
  WriteKeyValue(key, value);
}

void TAnStream::WriteStringNonEmpty(std::string_view key, std::string_view value) {
  if (!value.empty()) WriteString(key, value);
}

void TAnStream::WriteValue(std::string_view key, std::string_view value) {
  WriteString(key, value);
}

void TAnStream::WriteBoolean(std::string_view key, bool value) {
  WriteKeyValue(key, value ? "True" : "False");
}

void TAnStream::WriteBooleanTrue(std::string_view key, bool value) {
  if (value) WriteBoolean(key, value);
}

void TAnStream::WriteNumber(std::string_view key, int32_t value) {
  WriteKeyValue(key, std::to_string(value));
}

void TAnStream::WriteInt64AsFloat(std::string_view key, int64_t value) {
  // Fixed notation without fraction digits is the plain decimal number; it is
  // written exactly at every size, so it reads back as the same value.
  WriteKeyValue(key, std::to_string(value));
}

void TAnStream::WriteDate(std::string_view key, double value) {
  WriteKeyValue(key, FormatShortDate(value, UserFormatSettings()));
}

void TAnStream::WriteCount(int32_t n) {
  if (mode_ != kRewrite) return;
  count_ = n;
  WriteKeyValue(kCountKey, std::to_string(n));
}

void TAnStream::DropReadObjects() {
  if (viewStart_ == nullptr) return;
  const std::string_view read(viewStart_, static_cast<size_t>(position_ - viewStart_));
  const char* found = FindInRange(read, kObjectLine, position_, true);
  if (found == nullptr) return;
  // The header and its "[Object]" line stay; that line then opens the first
  // object not yet read.
  const char* from = found + kObjectLine.size();
  while (from < position_ && (*from == '\r' || *from == '\n')) ++from;
  if (from < position_) std::memset(mapping_->Data() + (from - viewStart_), ' ', static_cast<size_t>(position_ - from));
}

const std::string* FindKeyLine(const std::vector<std::string>& lines, std::string_view key, size_t& lastHit) {
  auto matches = [key](const std::string& line) {
    return line.size() > key.size() && line[key.size()] == '=' && line.compare(0, key.size(), key) == 0;
  };
  // From the last hit to the end, then from the top up to it: every line is
  // looked at once, and an absent key costs one walk.
  const size_t from = std::min(lastHit, lines.size());
  for (size_t i = from; i < lines.size(); ++i) {
    if (matches(lines[i])) {
      lastHit = i;
      return &lines[i];
    }
  }
  for (size_t i = 0; i < from; ++i) {
    if (matches(lines[i])) {
      lastHit = i;
      return &lines[i];
    }
  }
  return nullptr;
}

bool FindKeyValue(const std::vector<std::string>& lines, std::string_view key, size_t& lastHit, std::string& value) {
  value.clear();
  const std::string* line = FindKeyLine(lines, key, lastHit);
  if (line == nullptr) return false;
  value.assign(*line, key.size() + 1);
  return true;
}

}  // namespace vt::foundation
