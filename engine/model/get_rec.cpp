// The stream form of a record: its key=value lines in this order, each in its
// write form (A always, S when set: not 0 / not empty, T only "True",
// B "True" or "False"):
//
//   IID A (the project's), URL A, Img T, Lev S, AbsLev S, NewLev T, FName A,
//   LName A, Temp A, Path A, RFile A, InitWay S, JavaClass T, ClassBase S,
//   Depth S, IsImage T, NotHTML T, URLPsw S, Referer S, PostData S,
//   Retries S, MovedFrom S, MovedTo S, PFT A (group name), MIMEType S,
//   thrS S, thrD S, Writable T, DeleteTemp T, ToOnNewFile T, MaxSize S,
//   AskRealm S, LastSignature S, CopyFrom S, CopyTo S, WaitFor S,
//   Header S (line breaks as bytes 1 and 2), Cookie S, Automatic T,
//   KeywordsNotFound T, GZipped T, ScriptFile T, StartingURL T, RTSPProxy S,
//   RFileExists T, FNameFromPost T, UseRefererForXML T, LinkKind S,
//   Restored T, and only after Restored=True: SubD T, Modf A, OLen A,
//   NeedPrimary B.
//
// A block with a "DID" line stays without project. PFT is read only for an
// attached project and must name a group exactly; "Other" is written for a
// pointer to none of the project's groups.
#include "engine/model/get_rec.h"

#include <bit>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <variant>

#include "engine/model/folders.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "foundation/text/text_helpers.h"
#include "platform/file_system.h"

namespace vt::engine {

TDClass* LastProjectByIID = nullptr;

namespace {

enum class TForm { kAlways, kWhenSet, kWhenTrue, kTrueFalse, kIID, kPFT, kHeader };

using TField = std::variant<std::monostate, std::string TGetRec::*, int32_t TGetRec::*, bool TGetRec::*>;

struct TKey {
  std::string_view key;
  TForm form;
  TField field;
};

constexpr std::string_view kDidKey = "DID";
// The object's type line: every block of a record holds it, and no field
// takes it, so it is passed over without a search of the keys.
constexpr std::string_view kTypeKey = "Type";
constexpr std::string_view kOtherGroup = "Other";

// The common keys, in write order; Restored ends them.
const TKey kKeys[] = {
    {"IID", TForm::kIID, {}},
    {"URL", TForm::kAlways, &TGetRec::URL},
    {"Img", TForm::kWhenTrue, &TGetRec::Img},
    {"Lev", TForm::kWhenSet, &TGetRec::Lev},
    {"AbsLev", TForm::kWhenSet, &TGetRec::AbsLev},
    {"NewLev", TForm::kWhenTrue, &TGetRec::NewLev},
    {"FName", TForm::kAlways, &TGetRec::FName},
    {"LName", TForm::kAlways, &TGetRec::LName},
    {"Temp", TForm::kAlways, &TGetRec::Temp},
    {"Path", TForm::kAlways, &TGetRec::Path},
    {"RFile", TForm::kAlways, &TGetRec::RFile},
    {"InitWay", TForm::kWhenSet, &TGetRec::InitWay},
    {"JavaClass", TForm::kWhenTrue, &TGetRec::JavaClass},
    {"ClassBase", TForm::kWhenSet, &TGetRec::ClassBase},
    {"Depth", TForm::kWhenSet, &TGetRec::Depth},
    {"IsImage", TForm::kWhenTrue, &TGetRec::IsImage},
    {"NotHTML", TForm::kWhenTrue, &TGetRec::NotHTML},
    {"URLPsw", TForm::kWhenSet, &TGetRec::URLPsw},
    {"Referer", TForm::kWhenSet, &TGetRec::Referer},
    {"PostData", TForm::kWhenSet, &TGetRec::PostData},
    {"Retries", TForm::kWhenSet, &TGetRec::Retries},
    {"MovedFrom", TForm::kWhenSet, &TGetRec::MovedFrom},
    {"MovedTo", TForm::kWhenSet, &TGetRec::MovedTo},
    {"PFT", TForm::kPFT, {}},
    {"MIMEType", TForm::kWhenSet, &TGetRec::MIMEType},
    {"thrS", TForm::kWhenSet, &TGetRec::thrS},
    {"thrD", TForm::kWhenSet, &TGetRec::thrD},
    {"Writable", TForm::kWhenTrue, &TGetRec::Writable},
    {"DeleteTemp", TForm::kWhenTrue, &TGetRec::DeleteTemp},
    {"ToOnNewFile", TForm::kWhenTrue, &TGetRec::ToOnNewFile},
    {"MaxSize", TForm::kWhenSet, &TGetRec::MaxSize},
    {"AskRealm", TForm::kWhenSet, &TGetRec::AskRealm},
    {"LastSignature", TForm::kWhenSet, &TGetRec::LastSignature},
    {"CopyFrom", TForm::kWhenSet, &TGetRec::CopyFrom},
    {"CopyTo", TForm::kWhenSet, &TGetRec::CopyTo},
    {"WaitFor", TForm::kWhenSet, &TGetRec::WaitFor},
    {"Header", TForm::kHeader, &TGetRec::Header},
    {"Cookie", TForm::kWhenSet, &TGetRec::Cookie},
    {"Automatic", TForm::kWhenTrue, &TGetRec::Automatic},
    {"KeywordsNotFound", TForm::kWhenTrue, &TGetRec::KeywordsNotFound},
    {"GZipped", TForm::kWhenTrue, &TGetRec::GZipped},
    {"ScriptFile", TForm::kWhenTrue, &TGetRec::ScriptFile},
    {"StartingURL", TForm::kWhenTrue, &TGetRec::StartingURL},
    {"RTSPProxy", TForm::kWhenSet, &TGetRec::RTSPProxy},
    {"RFileExists", TForm::kWhenTrue, &TGetRec::RFileExists},
    {"FNameFromPost", TForm::kWhenTrue, &TGetRec::FNameFromPost},
    {"UseRefererForXML", TForm::kWhenTrue, &TGetRec::UseRefererForXML},
    {"LinkKind", TForm::kWhenSet, &TGetRec::LinkKind},
    {"Restored", TForm::kWhenTrue, &TGetRec::Restored},
    // Written and read only after Restored=True.
    {"SubD", TForm::kWhenTrue, &TGetRec::SubD},
    {"Modf", TForm::kAlways, &TGetRec::Modf},
    {"OLen", TForm::kAlways, &TGetRec::OLen},
    {"NeedPrimary", TForm::kTrueFalse, &TGetRec::NeedPrimary},
};
constexpr size_t kKeyCount = std::size(kKeys);
constexpr size_t kCommonKeyCount = kKeyCount - 4;
// A block's keys are told apart by the bits of one word.
static_assert(kKeyCount <= 64);

// Tested by kind in turn rather than visited, as ReadField below. A value
// that a "when set" form leaves out costs no call of the stream.
void WriteField(TGetRec& record, const TKey& k, foundation::TAnStream& stream) {
  const bool always = k.form == TForm::kAlways || k.form == TForm::kTrueFalse;
  if (const auto* text = std::get_if<std::string TGetRec::*>(&k.field)) {
    if (always) {
      stream.WriteString(k.key, record.**text);
    } else if (!(record.**text).empty()) {
      stream.WriteStringNonEmpty(k.key, record.**text);
    }
  } else if (const auto* number = std::get_if<int32_t TGetRec::*>(&k.field)) {
    if (always) {
      stream.WriteInteger(k.key, record.**number);
    } else if (record.**number != 0) {
      stream.WriteIntegerNonZero(k.key, record.**number);
    }
  } else if (const auto* flag = std::get_if<bool TGetRec::*>(&k.field)) {
    if (always) {
      stream.WriteBoolean(k.key, record.**flag);
    } else if (record.**flag) {
      stream.WriteBooleanTrue(k.key, record.**flag);
    }
  }
}

// The values of a block taken key by key from the stream.
class TStreamValues {
 public:
  explicit TStreamValues(foundation::TAnStream& stream) : stream_(stream) {}
  bool HasDid() { return stream_.ValueExists(kDidKey); }
  void String(size_t k, std::string& value) { stream_.ReadString(kKeys[k].key, value); }
  // The value read into `scratch`.
  std::string_view Text(size_t k, std::string& scratch) {
    String(k, scratch);
    return scratch;
  }
  int32_t Integer(size_t k) { return stream_.ReadInteger(kKeys[k].key); }
  bool Boolean(size_t k) { return stream_.ReadBoolean(kKeys[k].key); }

 private:
  foundation::TAnStream& stream_;
};

// The values of a block found in one walk over its lines: a key's line is
// looked for among the keys after the last one found, as a record is written
// in key order, so a block costs about its lines plus the keys.
class TLineValues {
 public:
  // False when a key stands twice: which of its lines a key-by-key reader
  // takes depends on the order of reading, so such a block is read that way.
  template <typename TLine>
  bool Index(const std::vector<TLine>& lines) {
    size_t next = 0;
    for (const std::string_view line : lines) {
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, equals);
      if (key == kDidKey) {
        did_ = true;
        continue;
      }
      if (key == kTypeKey) continue;
      const size_t k = Find(key, next);
      if (k == kKeyCount) continue;
      if (values_[k].data() != nullptr) return false;
      values_[k] = line.substr(equals + 1);
      if (!values_[k].empty()) filled_ |= uint64_t{1} << k;
      next = k + 1;
    }
    return true;
  }
  bool HasDid() const { return did_; }
  // The keys with a value that is not empty, one bit each in key order.
  uint64_t Filled() const { return filled_; }
  // An absent or empty value, most of a record's, costs no conversion.
  void String(size_t k, std::string& value) const {
    if (values_[k].empty()) {
      value.clear();
    } else {
      value.assign(values_[k]);
    }
  }
  std::string_view Text(size_t k, std::string&) const { return values_[k]; }
  bool Empty(size_t k) const { return values_[k].empty(); }
  int32_t Integer(size_t k) const { return values_[k].empty() ? 0 : foundation::TAnStream::IntegerValue(values_[k]); }
  bool Boolean(size_t k) const { return !values_[k].empty() && foundation::TAnStream::BooleanValue(values_[k]); }

 private:
  // The key's place from `from` on, then from the top; kKeyCount when none.
  static size_t Find(std::string_view key, size_t from) {
    // Length and first letter turn most other keys away before a comparison.
    auto same = [key](std::string_view known) {
      return known.size() == key.size() && known[0] == key[0] && known == key;
    };
    for (size_t k = from; k < kKeyCount; ++k) {
      if (same(kKeys[k].key)) return k;
    }
    for (size_t k = 0; k < from && k < kKeyCount; ++k) {
      if (same(kKeys[k].key)) return k;
    }
    return kKeyCount;
  }

  std::string_view values_[kKeyCount] = {};  // a null view for an absent key
  uint64_t filled_ = 0;
  bool did_ = false;
};

// Tested by kind in turn rather than visited: a record reads every key, and
// the tests stay inline where a visit's table of calls does not.
template <typename TValues>
void ReadField(TGetRec& record, size_t k, TValues& values) {
  const TField& field = kKeys[k].field;
  if (const auto* text = std::get_if<std::string TGetRec::*>(&field)) {
    values.String(k, record.**text);
  } else if (const auto* number = std::get_if<int32_t TGetRec::*>(&field)) {
    record.** number = values.Integer(k);
  } else if (const auto* flag = std::get_if<bool TGetRec::*>(&field)) {
    record.** flag = values.Boolean(k);
  }
}

std::string GroupNameOf(const TGetRec& record) {
  if (record.Project != nullptr && record.PFT != nullptr) {
    for (int32_t g = 0; g < kGroupCount; ++g) {
      if (record.PFT == &record.Project->Group(g)) return kGroupNames[static_cast<size_t>(g)];
    }
  }
  return std::string(kOtherGroup);
}

TDClass* AttachProject(int32_t iid) {
  if (LastProjectByIID != nullptr && LastProjectByIID->IID == iid) return LastProjectByIID;
  TDClass* found = FindProjectByIID(iid);
  if (found != nullptr) LastProjectByIID = found;
  return found;
}

// True when `file` lies inside `folder` (both made absolute, with links and
// "." and ".." resolved as far as they exist).
bool LiesInside(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  const auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
  if (error) return false;
  const auto d = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  if (error || d.empty()) return false;
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // the trailing separator's empty element
    if (fi == f.end() || *fi != *di) return false;
  }
  return fi != f.end();
}

}  // namespace

TGetRec::TGetRec() {
  Retries = std::max(Params().Retries, 0);
}

TGetRec::~TGetRec() {
  FileHandle.reset();
  if (!CopyFrom.empty() && !CopyTo.empty()) {
    const bool ours = LiesInside(CopyFrom, Params().TempDir) ||
                      (Project != nullptr && LiesInside(CopyFrom, Project->DownloadFolder()));
    if (ours) platform::DeleteFile(CopyFrom);
  }
}

void TGetRec::ClearForReuse() {
  URL.clear();
  Img = false;
  Lev = 0;
  AbsLev = 0;
  NewLev = false;
  FName.clear();
  Temp.clear();
  Path.clear();
  RFile.clear();
  Client = nullptr;
  InProgress = false;
  FileHandle.reset();
  Project = nullptr;
  MIMEType.clear();
  Restored = false;
  SubD = false;
  Modf.clear();
  OLen = 0;
  NeedPrimary = false;
  InitWay.clear();
  JavaClass = false;
  ClassBase.clear();
  Depth = 0;
  NotHTML = false;
  IsImage = false;
  ImgTagLink = false;
  Referer.clear();
  URLPsw.clear();
  thrS.clear();
  thrD.clear();
  Writable = false;
  DeleteTemp = false;
  Parser = nullptr;
  Retries = std::max(Params().Retries, 0);
  Redirects = 0;
  PFT = nullptr;
  MovedFrom.clear();
  FirstURL.clear();
  MovedTo.clear();
  Anchor.clear();
  ToOnNewFile = false;
  PostData.clear();
  MaxSize = 0;
  OnLinkURL = nullptr;
  AskRealm.clear();
  LastSignature.clear();
  CopyFrom.clear();
  CopyTo.clear();
  WaitFor.clear();
  Header.clear();
  Cookie.clear();
  Automatic = false;
  KeywordsNotFound = false;
  GZipped = false;
  ScriptFile = false;
  StartingURL = false;
  AbsoluteURLs = false;
  ProbeBuffer.reset();
  ProbeLength = 0;
  ForeignServer = false;
  RTSPProxy.clear();
  RFileExists = false;
  LinkFlags = 0;
  SniffType = false;
  KeepErrorPage = false;
  FNameFromPost = false;
  SingleURL = false;
  UseRefererForXML = false;
  Buffer.reset();
  BufferEnd = nullptr;
  BufferLimit = nullptr;
  MultiStart = false;
  LName.clear();
  Size = 0;
  StatusCode = 0;
  AltURLs.clear();
  FoundURL.clear();
  LinkKind = 0;
  ParseOnly = false;
  MediaLink = false;
  KeywordsChecked = false;
}

void TGetRec::AssignFrom(const TGetRec& source) {
  FNameFromPost = source.FNameFromPost;
  URL = source.URL;
  InitWay = source.InitWay;
  URLPsw = source.URLPsw;
  Referer = source.Referer;
  Project = source.Project;
  NewLev = source.NewLev;
  Cookie = source.Cookie;
  ScriptFile = source.ScriptFile;
  StartingURL = source.StartingURL;
  Lev = source.Lev;
  AbsLev = source.AbsLev;
  JavaClass = source.JavaClass;
  ClassBase = source.ClassBase;
  Img = source.Img;
  IsImage = source.IsImage;
  PostData = source.PostData;
  FName = source.FName;
}

void TGetRec::WriteToStream(foundation::TAnStream& stream) {
  for (size_t i = 0; i < kCommonKeyCount; ++i) {
    const TKey& k = kKeys[i];
    switch (k.form) {
      case TForm::kIID:
        stream.WriteInteger(k.key, Project != nullptr ? Project->IID : 0);
        break;
      case TForm::kPFT:
        stream.WriteString(k.key, GroupNameOf(*this));
        break;
      case TForm::kHeader:
        stream.WriteStringNonEmpty(k.key, foundation::EncodeLineBreaks(Header));
        break;
      default:
        WriteField(*this, k, stream);
    }
  }
  if (!Restored) return;
  for (size_t i = kCommonKeyCount; i < kKeyCount; ++i) WriteField(*this, kKeys[i], stream);
}

namespace {

// Reads the value of key `k` (one of the common keys but IID) into the
// record.
template <typename TValues>
void ReadCommonKey(TGetRec& record, size_t k, TValues& values) {
  switch (kKeys[k].form) {
    case TForm::kPFT:
      if (record.Project != nullptr) {
        std::string scratch;
        const std::string_view name = values.Text(k, scratch);
        for (int32_t g = 0; g < kGroupCount; ++g) {
          if (name == kGroupNames[static_cast<size_t>(g)]) record.PFT = &record.Project->Group(g);
        }
      }
      break;
    case TForm::kHeader:
      values.String(k, record.Header);
      if (!record.Header.empty()) record.Header = foundation::DecodeLineBreaks(record.Header, false);
      break;
    default:
      ReadField(record, k, values);
  }
}

// Every key, in key order: a key without a value clears its field.
template <typename TValues>
void ReadKeys(TGetRec& record, TValues& values) {
  record.Project = nullptr;
  record.PFT = nullptr;
  for (size_t k = 0; k < kCommonKeyCount; ++k) {
    if (kKeys[k].form == TForm::kIID) {
      if (!values.HasDid()) record.Project = AttachProject(values.Integer(k));
    } else {
      ReadCommonKey(record, k, values);
    }
  }
  if (!record.Restored) return;
  for (size_t k = kCommonKeyCount; k < kKeyCount; ++k) ReadField(record, k, values);
}

// The record is as a new one has it: a key without a value leaves its field
// as it stands (already empty, 0 or false; Retries, the one field a new
// record fills, is cleared here), so only the keys with a value are visited,
// in key order.
void ReadFilledKeys(TGetRec& record, const TLineValues& values) {
  record.Project = nullptr;
  record.PFT = nullptr;
  record.Retries = 0;
  constexpr size_t kIID = 0;  // the first key
  if (!values.HasDid()) record.Project = AttachProject(values.Integer(kIID));
  for (uint64_t filled = values.Filled() & ~(uint64_t{1} << kIID); filled != 0; filled &= filled - 1) {
    const auto k = static_cast<size_t>(std::countr_zero(filled));
    // The keys after Restored count only once it has been read as true.
    if (k >= kCommonKeyCount) {
      if (!record.Restored) break;
      ReadField(record, k, values);
    } else {
      ReadCommonKey(record, k, values);
    }
  }
}

}  // namespace

void TGetRec::ReadFromStream(foundation::TAnStream& stream) {
  if (const std::vector<std::string>* lines = stream.BlockLines()) {
    TLineValues values;
    if (values.Index(*lines)) {
      ReadKeys(*this, values);
      return;
    }
  }
  TStreamValues values(stream);
  ReadKeys(*this, values);
}

bool TGetRec::ReadFromLines(const std::vector<std::string_view>& lines) {
  TLineValues values;
  if (!values.Index(lines)) return false;
  ReadFilledKeys(*this, values);
  return true;
}

bool TAskPassword::Add(std::unique_ptr<TGetRec>& record) {
  if (!OnAskPassword || record == nullptr) return false;
  Waiting.push_back(std::move(record));
  return true;
}

void TAskPassword::Clear() {
  Waiting.clear();
}

void TAskPassword::RemoveProject(const TDClass* project) {
  std::erase_if(Waiting, [project](const std::unique_ptr<TGetRec>& r) { return r->Project == project; });
}

TAskPassword& AskPasswordList() {
  static TAskPassword list;
  return list;
}

}  // namespace vt::engine
