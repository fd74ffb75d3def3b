/*
 * Reads and writes engine objects as blocks of "key=value" lines separated by "[Object]" lines,
 * either in a file or in a list of strings. Reading an object opens a new value list, fills it
 * with the block's lines, creates the object its type number asks for and lets that object read
 * its own keys, which may read nested objects in turn. Value lists therefore form a stack, and a
 * nesting counter limits its depth. ReadEngineObjects repeats this to the end of a stream and
 * turns exceptions and recorded damage into an error text.
 */
#include "engine/model/engine_streams.h"

#include <charconv>
#include <filesystem>
#include <typeinfo>

#include "engine/model/engine_services.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/files.h"

namespace vt::engine {

namespace {

constexpr std::string_view kObjectLine = "[Object]";
// For the caseless prefix test that ends a block in a list; the header of a TStringsStream ends
// only at the exact spelling above.
constexpr std::string_view kObjectLineLower = "[object]";
constexpr std::string_view kTypeKey = "Type";
constexpr std::string_view kCountKey = "Count";

// The base stream's integer rule: an optional sign and decimal digits, in range.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  // from_chars accepts a minus sign but no plus, so a leading plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12x" parses as 12 but stops early and is refused.
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// A new file gets owner-only access before anything is written to it; an
// existing one is restricted as well, since rewriting keeps its permissions.
const std::string& PrepareOwnerOnlyFile(const std::string& fileName, int32_t mode) {
  // This runs while the argument of the base constructor is evaluated, and so before the base
  // stream opens the file. Reading modes and an empty name leave the file system alone.
  if (mode == foundation::TAnStream::kRewrite && !fileName.empty()) {
    platform::TFile::Open(fileName, platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
                          platform::TCreation::kOpenAlways);
    std::error_code ignored;
    std::filesystem::permissions(fileName, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
  }
  return fileName;
}

// True when the block's one "Type" line names a record. A block with several
// is left to the key-by-key reader, whose choice among them depends on the
// lines read before.
bool RecordBlock(const std::vector<std::string_view>& lines) {
  int32_t type = -1;
  for (const std::string_view line : lines) {
    // The length test comes first because it makes the index valid. "Type=2" has its "=" at index
    // 4 and counts; "Types=2" does not.
    if (line.size() <= kTypeKey.size() || line[kTypeKey.size()] != '=' || !line.starts_with(kTypeKey)) continue;
    if (type != -1) return false;
    type = foundation::TAnStream::IntegerValue(line.substr(kTypeKey.size() + 1));
  }
  return type == kTypeRecord;
}

std::string DepthDamage() {
  return "objects nested deeper than " + std::to_string(kMaxNesting) + " levels";
}

}  // namespace

// --- TEngineStream ---------------------------------------------------------

std::unique_ptr<foundation::TClass> TEngineStream::CreateByType(int32_t type, bool fileStream) {
  // An unknown number gives null, and the readers then drop the block and go on with the next. The
  // type for other objects creates a project.
  switch (type) {
    case kTypeProject:
    case kTypeOther:
      return std::make_unique<TDClass>();
    case kTypeFolder:
      return std::make_unique<TDContainer>();
    case kTypeRecord:
      return std::make_unique<TGetRec>();
    case kTypeQueueDesc:
      return fileStream ? EngineServices().CreateQueueDesc() : nullptr;
    case kTypePlain:
      return std::make_unique<foundation::TClass>();
    default:
      return nullptr;
  }
}

int32_t TEngineStream::TypeOf(const foundation::TClass& object, bool fileStream) {
  // A queued record, the bulk of every swap file, is told at once.
  if (typeid(object) == typeid(TGetRec)) return kTypeRecord;
  // The most specific class decides.
  if (EngineServices().IsQueueDesc(object)) return fileStream ? kTypeQueueDesc : kTypeOther;
  // The typeid test above matches TGetRec exactly; this cast also catches classes derived from it.
  if (dynamic_cast<const TGetRec*>(&object) != nullptr) return kTypeRecord;
  if (dynamic_cast<const TDContainer*>(&object) != nullptr) return kTypeFolder;
  if (dynamic_cast<const TDClass*>(&object) != nullptr) return kTypeProject;
  return kTypeOther;
}

bool TEngineStream::EnterObject() {
  // A refused object leaves the counter as it was, so LeaveObject may be called only after this
  // returned true.
  if (nesting_ >= kMaxNesting) {
    MarkDamaged(DepthDamage());
    return false;
  }
  ++nesting_;
  return true;
}

// --- TNewAStream -----------------------------------------------------------

TNewAStream::TNewAStream(const std::string& fileName, int32_t mode)
    : TAnStream(PrepareOwnerOnlyFile(fileName, mode), mode) {}

void TNewAStream::ReadObject(std::unique_ptr<foundation::TClass>& object) {
  // The caller finds null after the call if there was no object, the nesting was too deep or the
  // type is unknown.
  object.reset();
  if (NoMoreObjects() || !EnterObject()) return;
  // Runs on every way out, an exception included, so that after a nested object its parent
  // continues with its own value list and depth.
  struct TLeave {
    TNewAStream* stream;
    ~TLeave() {
      stream->PopValueList();
      stream->LeaveObject();
    }
  } leave{this};
  PushValueList();
  // The block runs to the next "[Object]" line, which stays in it. A mapped
  // file's record, the bulk of a queue file, is read from the file's bytes
  // without copying its lines; anything else from copied lines.
  blockViews_.clear();
  if (ReadBlockViews(blockViews_)) {
    if (RecordBlock(blockViews_)) {
      auto record = std::make_unique<TGetRec>();
      // If the record cannot be read this way, control falls through and the same lines are read
      // key by key.
      if (record->ReadFromLines(blockViews_)) {
        object = std::move(record);
        return;
      }
    }
    // The block's lines become the value list here. Nested reads reuse blockViews_, so it must not
    // be needed once the object starts reading below.
    TakeBlockViews(blockViews_);
  } else {
    ReadBlock();
  }
  // The object is stored in the caller's pointer before it reads its keys, so if that throws, the
  // caller still holds what was read.
  object = CreateByType(ReadInteger(kTypeKey), true);
  if (object != nullptr) object->ReadFromStream(*this);
}

void TNewAStream::WriteObject(foundation::TClass& object) {
  // A block has no closing line of its own; the next "[Object]" line or the end of the stream ends
  // it.
  WriteLine(kObjectLine);
  WriteInteger(kTypeKey, TypeOf(object, true));
  object.WriteToStream(*this);
}

// --- TClpStream ------------------------------------------------------------

// The base stream is given no file: every line goes to or comes from the list.
TClpStream::TClpStream(std::vector<std::string>& list, int32_t mode)
    : TAnStream(std::string(), kRead), list_(list), listMode_(mode) {
  UpdateEnd();
  // The bottom list of the stack holds lines read outside any object, such as the header of a
  // TStringsStream, and is never popped by ReadObject.
  values_.emplace_back();
}

// Moves reading forward from index_, up to and including the line that passes the test, or to the
// end of the list. Given "[Object]", "Type=1", "Caption=a", "[Object]", "Type=2", a header read
// takes the first line, the first object the next three, and the second object starts at "Type=2".
template <typename TEndTest>
void TClpStream::TakeLines(TEndTest endsBlock) {
  while (index_ < list_.size()) {
    std::string line = list_[index_++];
    TrimStreamLine(line);
    // Tested before the line is moved into the value list, which leaves `line` unspecified.
    const bool last = endsBlock(line);
    values_.back().push_back(std::move(line));
    if (last) break;
  }
  UpdateEnd();
}

void TClpStream::ReadObject(std::unique_ptr<foundation::TClass>& object) {
  object.reset();
  if (NoMoreObjects() || !EnterObject()) return;
  struct TLeave {
    TClpStream* stream;
    ~TLeave() {
      stream->values_.pop_back();
      stream->LeaveObject();
    }
  } leave{this};
  values_.emplace_back();
  // The position belongs to the list searched last and means nothing in the new block.
  lastHit_ = 0;
  TakeLines([](const std::string& line) { return foundation::StrStartsWithNoCase(line, kObjectLineLower); });
  object = CreateByType(ReadInteger(kTypeKey), false);
  if (object != nullptr) object->ReadFromStream(*this);
}

void TClpStream::WriteObject(foundation::TClass& object) {
  list_.emplace_back(kObjectLine);
  WriteInteger(kTypeKey, TypeOf(object, false));
  object.WriteToStream(*this);
}

bool TClpStream::Find(std::string_view key, std::string& value) {
  // Cleared first, so a missing key reads as an empty text and the readers below need not look at
  // the result.
  value.clear();
  if (values_.empty()) return false;
  return foundation::FindKeyValue(values_.back(), key, lastHit_, value);
}

int32_t TClpStream::ReadInteger(std::string_view key) {
  std::string text;
  Find(key, text);
  return IntegerValue(text);
}

int64_t TClpStream::ReadInt64(std::string_view key) {
  std::string text;
  Find(key, text);
  int64_t value = 0;
  // Text that is no number, or one too large for 64 bits, reads as 0 without an error.
  return ParseInteger(foundation::TrimBlanks(text), INT64_MIN, INT64_MAX, value) ? value : 0;
}

void TClpStream::ReadString(std::string_view key, std::string& value) {
  Find(key, value);
}

void TClpStream::ReadValue(std::string_view key, std::string& value) {
  ReadString(key, value);
}

bool TClpStream::ReadBoolean(std::string_view key) {
  std::string text;
  Find(key, text);
  return BooleanValue(text);
}

const std::vector<std::string>* TClpStream::BlockLines() const {
  return values_.empty() ? nullptr : &values_.back();
}

int32_t TClpStream::ReadIntegerStrict(std::string_view key) {
  std::string text;
  Find(key, text);
  const std::string_view trimmed = foundation::TrimBlanks(text);
  // A missing or blank value counts as 0; anything else must be a 32-bit integer, so "2147483648"
  // throws just as "abc" does.
  if (trimmed.empty()) return 0;
  int64_t value = 0;
  if (!ParseInteger(trimmed, INT32_MIN, INT32_MAX, value)) {
    throw foundation::EConvertError("'" + std::string(trimmed) + "' is not a valid integer value");
  }
  return static_cast<int32_t>(value);
}

bool TClpStream::ValueExists(std::string_view key) {
  std::string ignored;
  // Restored afterwards, so that asking for a key does not change where the next read starts
  // searching.
  const size_t hit = lastHit_;
  const bool found = Find(key, ignored);
  lastHit_ = hit;
  return found;
}

void TClpStream::AddLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  list_.push_back(std::move(line));
}

void TClpStream::WriteInteger(std::string_view key, int32_t value) {
  AddLine(key, std::to_string(value));
}

void TClpStream::WriteInt64(std::string_view key, int64_t value) {
  AddLine(key, std::to_string(value));
}

void TClpStream::WriteString(std::string_view key, std::string_view value) {
  AddLine(key, value);
}

void TClpStream::WriteBoolean(std::string_view key, bool value) {
  AddLine(key, value ? "True" : "False");
}

// --- TStringsStream --------------------------------------------------------

TStringsStream::TStringsStream(std::vector<std::string>& list, int32_t mode) : TClpStream(list, mode) {
  // Only reading has a header to consume: the lines before the first object. A "Count" that is not
  // a number throws out of this constructor, so a creator must be ready for EConvertError.
  if (mode != kRead) return;
  TakeLines([](const std::string& line) { return line == kObjectLine; });
  headerCount_ = ReadIntegerStrict(kCountKey);
}

// --- reading a whole stream ------------------------------------------------

bool ReadEngineObjects(foundation::TAnStream& stream, std::vector<std::unique_ptr<foundation::TClass>>& objects,
                       std::string& error) {
  auto* engine = dynamic_cast<TEngineStream*>(&stream);
  // An engine stream also knows whether damage or its own end rule forbids more objects; other
  // streams can only be asked for their end.
  auto more = [&] { return engine != nullptr ? !engine->NoMoreObjects() : !stream.AtEnd(); };
  std::unique_ptr<foundation::TClass> object;
  try {
    while (more()) {
      stream.ReadObject(object);
      // Blocks of unknown type leave null and are dropped without ending the loop.
      if (object != nullptr) objects.push_back(std::move(object));
    }
  } catch (const std::exception& e) {
    // An object whose reading failed part-way keeps what it read.
    if (object != nullptr) objects.push_back(std::move(object));
    if (engine != nullptr) engine->MarkDamaged(e.what());
    error = e.what();
    return false;
  }
  // Damage such as too deep nesting is recorded without an exception, so it has to be asked for
  // after the loop. The objects read so far stay in `objects` in this case too.
  if (engine != nullptr && engine->Damaged()) {
    error = engine->Damage();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace vt::engine
