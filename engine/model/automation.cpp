// The automation interface of the engine's named objects: the name table, the
// argument conversion, and the members of folders and projects.
#include "engine/model/automation.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "engine/model/engine_services.h"
#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/project.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/encoding.h"
#include "platform/ascii.h"

namespace vt::engine {

namespace {

using platform::automation::HRESULT;
using platform::automation::TVariant;

// Resolve follows at most this many links. A value behind 16 references is still found, while one
// behind 17, or a chain that points back to itself, counts as broken instead of looping forever.
constexpr int kMaxByRefChain = 16;

// One table serves every kind of object, so finding a name here does not mean that the object
// asked has such a member; its InvokeID decides that. Names are compared without regard to case,
// and the scan takes the first match, so a second entry with the same name would never be reached.
const std::pair<std::string_view, int32_t> kNames[] = {
    {"ITYPE", kIdIType},
    {"COUNT", kIdCount},
    {"LIST", kIdList},
    {"CAPTION", kIdCaption},
    {"DIR", kIdDir},
    {"EXPANDED", kIdExpanded},
    {"IID", kIdIID},
    {"URL", kIdURL},
    {"OWNER", kIdOwner},
    {"LEVEL", kIdLevel},
    {"OTHERSRVLEVEL", kIdOtherSrvLevel},
    {"USR", kIdUsr},
    {"PSW", kIdPsw},
    {"WHEN", kIdWhen},
    {"HOUR", kIdHour},
    {"MINUTE", kIdMinute},
    {"WEEKDAY", kIdWeekday},
    {"DAY", kIdDay},
    {"MONTH", kIdMonth},
    {"ONCE", kIdOnce},
    {"TAG", kIdTag},
    {"ASSIGNSETTINGS", kIdAssignSettings},
    {"PLAINDIR", kIdPlainDir},
    {"SETEXTRACTIONPATTERNS", kIdSetExtractionPatterns},
    {"URLFILTERSERVER", kIdFilterServer},
    {"URLFILTERSERVERIN", kIdFilterServerIn},
    {"URLFILTERSERVEREX", kIdFilterServerEx},
    {"URLFILTERDIR", kIdFilterDir},
    {"URLFILTERDIRIN", kIdFilterDirIn},
    {"URLFILTERDIREX", kIdFilterDirEx},
    {"URLFILTERFILE", kIdFilterFile},
    {"URLFILTERFILEIN", kIdFilterFileIn},
    {"URLFILTERFILEEX", kIdFilterFileEx},
    {"ENABLEFORMS", kIdEnableForms},
    {"LIMITBYTOTALSIZE", kIdLimitByTotalSize},
    {"LIMITBYNUMBER", kIdLimitByNumber},
    {"LIMITBYTIME", kIdLimitByTime},
    {"LIMITSIZE", kIdLimitSize},
    {"LIMITNUMBER", kIdLimitNumber},
    {"LIMITTIME", kIdLimitTime},
    {"ENABLESCRIPT", kIdEnableScript},
    {"ENABLEJAVA", kIdEnableJava},
    {"S200", kIdS200},
    {"S304", kIdS304},
    {"S400", kIdS400},
    {"SERRORS", kIdSErrors},
    {"SABORTED", kIdSAborted},
    {"SPARSED", kIdSParsed},
    {"SSAVED", kIdSSaved},
    {"SSIZE", kIdSSize},
    {"SMODIFIED", kIdSModified},
    {"SLASTSTATUS", kIdSLastStatus},
    {"STOPPED", kIdStopped},
    {"LASTSTART", kIdLastStart},
    {"LASTEND", kIdLastEnd},
    {"LFILES", kIdLFiles},
    {"LSIZE", kIdLSize},
    {"QUEUED", kIdQueued},
    {"DOWNLOADING", kIdDownloading},
    {"GETFFPARAMETER", kIdGetFFParameter},
    {"SETFFPARAMETER", kIdSetFFParameter},
    {"FMCHECK", kIdFMCheck},
    {"FMLEVEL", kIdFMLevel},
    {"FMCHECKSIZE", kIdFMCheckSize},
    {"FMSKIPMEDIA", kIdFMSkipMedia},
    {"LINKSTRANSLATION", kIdLinksTranslation},
    {"ADDFOLDER", kIdAddFolder},
    {"ADDPROJECT", kIdAddProject},
    {"STARTDOWNLOAD", kIdStartDownload},
    {"STOPDOWNLOAD", kIdStopDownload},
    {"PAUSEDOWNLOAD", kIdPauseDownload},
    {"SEARCHCONTENTS", kIdSearchContents},
    {"SEARCHRESULTCOMPLETE", kIdSearchResultComplete},
    {"SEARCHRESULTCOUNT", kIdSearchResultCount},
    {"SEARCHRESULT", kIdSearchResult},
    {"CHANNELURL", kIdChannelURL},
    {"CHANNELCOUNT", kIdChannelCount},
    {"CHANNELMSG", kIdChannelMsg},
    {"CHANNELLENGTH", kIdChannelLength},
    {"CHANNELREAD", kIdChannelRead},
};

// Target of every notice sent by Post. Until SetApplicationMainWindow has run it holds kNoWindow
// and notices are dropped.
platform::TWindowHandle mainWindow = platform::kNoWindow;

using platform::EqualNoCase;

// The variant that holds the value, by-reference chains followed; null for a
// broken chain.
const TVariant* Resolve(const TVariant& arg) {
  const TVariant* v = &arg;
  // The null test comes before IsByRef, so a reference that leads nowhere ends the loop and is
  // returned as null, the same answer as for a chain that is too long.
  for (int i = 0; v != nullptr && v->IsByRef(); ++i) {
    if (i == kMaxByRefChain) return nullptr;
    v = v->ref;
  }
  return v;
}

// Tests the kind on the outside of an argument, without following references. Texts, dates and
// booleans are refused here, but VT_VARIANT passes whatever it refers to, so Number32 must still
// cope with any kind inside it.
bool FitsInteger(platform::automation::TVarType t) {
  using namespace platform::automation;
  // With the standard numbering the range from VT_UI2 to VT_UINT also takes in VT_UI4, VT_I8,
  // VT_UI8 and VT_INT, but not the one-byte kinds VT_I1 and VT_UI1, which lie just below it.
  return t == VT_I2 || t == VT_I4 || t == VT_R4 || t == VT_R8 || t == VT_CY || t == VT_VARIANT ||
         (t >= VT_UI2 && t <= VT_UINT);
}

int32_t StrToInt(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // std::from_chars takes a minus sign but neither leading blanks nor a plus sign, so both are
  // removed first: "  +42" gives 42.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text has to be a number. "42 " fails because parsing stops before the blank,
  // "2147483648" fails as out of range, and an empty text fails too. The message quotes the text
  // as it came in, with its blanks.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
    throw foundation::EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

int32_t Rounded(double value) {
  if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) {
    throw foundation::EConvertError("value out of range");
  }
  // Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives
  // 4. A plain cast would cut the fraction off instead.
  return static_cast<int32_t>(std::nearbyint(value));
}

// An argument as a 32-bit number: VT_I2 as 16 bits, a text through StrToInt,
// VT_I1 as a byte, floating kinds rounded, currency unscaled, any other kind
// as its 32-bit value.
int32_t Number32(const TVariant& arg) {
  const TVariant* v = Resolve(arg);
  // A broken chain throws and is not reported as a missing value, so a property put with one ends
  // in Invoke's handler as DISP_E_EXCEPTION.
  if (v == nullptr) throw foundation::EConvertError("broken reference");
  using namespace platform::automation;
  switch (v->BaseType()) {
    case VT_I2:
      // Only the low 16 bits count, read as signed: a stored 65535 comes out as -1.
      return static_cast<int16_t>(v->integer);
    case VT_BSTR:
      // Reached for a text inside a VT_VARIANT, since the callers turn away a plain VT_BSTR before
      // they get here. Text that is no integer throws.
      return StrToInt(ToNarrow(v->text));
    case VT_I1:
      // The byte is taken as unsigned, so a stored -1 comes out as 255.
      return static_cast<uint8_t>(v->integer);
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return Rounded(v->real);
    case VT_CY:
      // Currency is held as an integer scaled by 10000: a stored 125000 is 12.5 and rounds to 12,
      // while 15000 is 1.5 and rounds to 2.
      return Rounded(static_cast<double>(v->integer) / 10000.0);
    default:
      // Wider values are cut to their low 32 bits without an error: 4294967295 becomes -1, and
      // 4294967296 becomes 0.
      return static_cast<int32_t>(static_cast<uint32_t>(v->integer));
  }
}

TVariant I4(int32_t value) {
  return TVariant::Int(platform::automation::VT_I4, value);
}

// Despite the name, a matching count gives S_OK, so a method without a result can return this
// value directly as its own.
platform::automation::HRESULT ArgCountError(const TInvokeArgs& args, size_t wanted) {
  return args.size() == wanted ? platform::automation::S_OK : platform::automation::DISP_E_BADPARAMCOUNT;
}

// A posted message is handled later, not during this call. Object pointers travel in it as plain
// numbers and hold nothing alive, so the object has to exist until the window has dealt with the
// message.
void Post(uint32_t msg, platform::TWParam wParam, platform::TLParam lParam) {
  if (mainWindow != platform::kNoWindow) platform::PostMessage(mainWindow, msg, wParam, lParam);
}

// Reads and wrong counts go on to StringProperty. A put is handled here because the window must
// hear of it, and only when the argument gave a text; an unfit kind leaves the caption alone,
// sends nothing and still returns S_OK.
HRESULT CaptionProperty(TQNClass& object, const TInvokeArgs& args, TVariant& result) {
  if (args.size() != 1) return StringProperty(object.Caption, args, result);
  const auto value = StringArgument(*args[0]);
  if (value) {
    object.Caption = *value;
    Post(kMsgCaptionChanged, 0, reinterpret_cast<platform::TLParam>(&object));
  }
  return platform::automation::S_OK;
}

// Scripts see a list as one text with a line per entry. The property works on a joined copy, and
// the list is rebuilt from it only after a put, so a read never touches the list.
HRESULT ListTextProperty(std::vector<std::string>& list, const TInvokeArgs& args, TVariant& result) {
  std::string text = JoinLines(list);
  const HRESULT hr = StringProperty(text, args, result);
  if (hr == platform::automation::S_OK && args.size() == 1) list = SplitLines(text);
  return hr;
}

// The shared answer for an argument of the wrong kind, and also for a child index, channel index,
// group or parameter number that is out of range.
HRESULT NotFitting() {
  return platform::automation::DISP_E_BADVARTYPE;
}

}  // namespace

// --- the table and conversions --------------------------------------------

std::optional<int32_t> AutomationIdOf(std::string_view name) {
  // The scan is linear and runs once per name lookup. Invoke works with the numeric id and does
  // not come through here.
  for (const auto& [text, id] : kNames) {
    if (EqualNoCase(text, name)) return id;
  }
  return std::nullopt;
}

// There are two ways to fail: an unfit kind gives nullopt, which the caller may ignore or report,
// while a broken reference or unreadable text inside a variant throws. A plain text "12" is
// therefore unfit, but a VT_VARIANT referring to the same text gives 12.
std::optional<int32_t> IntegerArgument(const TVariant& arg) {
  if (!FitsInteger(arg.BaseType())) return std::nullopt;
  return Number32(arg);
}

// Accepts what IntegerArgument does and VT_BOOL as well. The value is rounded to an integer before
// the test, so 0.4 is false and 0.6 is true.
std::optional<bool> BooleanArgument(const TVariant& arg) {
  if (!FitsInteger(arg.BaseType()) && arg.BaseType() != platform::automation::VT_BOOL) return std::nullopt;
  return Number32(arg) != 0;
}

// A plain number is not turned into text and gives nullopt. Only a number inside a VT_VARIANT is
// written out: a reference to the integer 42 gives "42".
std::optional<std::string> StringArgument(const TVariant& arg) {
  if (arg.BaseType() != platform::automation::VT_BSTR && arg.BaseType() != platform::automation::VT_VARIANT)
    return std::nullopt;
  const TVariant* v = Resolve(arg);
  if (v == nullptr) throw foundation::EConvertError("broken reference");
  if (v->BaseType() == platform::automation::VT_BSTR) return ToNarrow(v->text);
  // Numbers pass through the 32-bit conversion first, so a 2.5 inside a variant becomes "2" and a
  // boolean becomes digits, not a word.
  return std::to_string(Number32(*v));
}

// The pattern for all property helpers: the argument count alone tells a read (none) from a put
// (one). A put of an unfit kind or to a read-only field changes nothing and still returns S_OK, so
// a script gets no sign that it was dropped.
HRESULT IntegerProperty(int32_t& field, const TInvokeArgs& args, TVariant& result, bool readOnly) {
  if (args.empty()) {
    result = I4(field);
  } else if (args.size() == 1) {
    const auto value = IntegerArgument(*args[0]);
    // The argument is converted even when the field is read-only, so a value that cannot be
    // converted throws there too.
    if (value && !readOnly) field = *value;
  } else {
    return platform::automation::DISP_E_BADPARAMCOUNT;
  }
  return platform::automation::S_OK;
}

// Follows the argument rules of IntegerProperty, with BooleanArgument as the conversion, so a
// script may also put a number, where nonzero means true.
HRESULT BooleanProperty(bool& field, const TInvokeArgs& args, TVariant& result, bool readOnly) {
  if (args.empty()) {
    result = TVariant::Bool(field);
  } else if (args.size() == 1) {
    const auto value = BooleanArgument(*args[0]);
    if (value && !readOnly) field = *value;
  } else {
    return platform::automation::DISP_E_BADPARAMCOUNT;
  }
  return platform::automation::S_OK;
}

// Fields hold UTF-8 and variants hold wide text, so each read and each put converts between the
// two.
HRESULT StringProperty(std::string& field, const TInvokeArgs& args, TVariant& result, bool readOnly) {
  if (args.empty()) {
    result = TVariant::Str(ToWide(field));
  } else if (args.size() == 1) {
    const auto value = StringArgument(*args[0]);
    if (value && !readOnly) field = *value;
  } else {
    return platform::automation::DISP_E_BADPARAMCOUNT;
  }
  return platform::automation::S_OK;
}

// For values that are computed or have no matching field type. The caller builds the value before
// the count is known, even for a put, so building it should be cheap and free of side effects. A
// single argument is accepted and ignored.
HRESULT ReadOnlyValue(const TVariant& value, const TInvokeArgs& args, TVariant& result) {
  if (args.size() > 1) return platform::automation::DISP_E_BADPARAMCOUNT;
  if (args.empty()) result = value;
  return platform::automation::S_OK;
}

std::u16string ToWide(const std::string& text) {
  return foundation::Utf8ToWide(text);
}

std::string ToNarrow(const std::u16string& text) {
  return foundation::WideToUtf8(text);
}

// Replaces the target for all later notices; passing kNoWindow turns them off.
void SetApplicationMainWindow(platform::TWindowHandle window) {
  mainWindow = window;
}

platform::TWindowHandle ApplicationMainWindow() {
  return mainWindow;
}

// --- TQNClass ---------------------------------------------------------------

TQNClass::TQNClass() = default;
TQNClass::~TQNClass() = default;

// The id is written on failure too, as DISPID_UNKNOWN, so the caller never reads a stale number.
HRESULT TQNClass::GetIDOfName(const std::string& name, int32_t& id) {
  const auto found = AutomationIdOf(name);
  id = found.value_or(platform::automation::DISPID_UNKNOWN);
  return found ? platform::automation::S_OK : platform::automation::DISP_E_UNKNOWNNAME;
}

// The plain object knows only its type number and refuses the rest. Folders and projects have
// their own versions, which answer ids they do not handle with S_OK instead.
HRESULT TQNClass::InvokeID(int32_t id, uint16_t, const TInvokeArgs& args, TVariant& result) {
  if (id != kIdIType) return platform::automation::DISP_E_UNKNOWNNAME;
  return ReadOnlyValue(I4(ITYPE), args, result);
}

// Returns the same dispatch member on every call. It belongs to the object and ends with it,
// whatever references a script still counts.
platform::automation::IDispatch& TQNClass::Dispatch() {
  return dispatch_;
}

// The way back from an automation pointer to the engine object. A null pointer, or an IDispatch
// that some other class implements, gives null through the dynamic_cast.
TQNClass* TQNClass::FromDispatch(platform::automation::IDispatch* dispatch) {
  auto* impl = dynamic_cast<TDispatchImpl*>(dispatch);
  return impl != nullptr ? &impl->owner_ : nullptr;
}

HRESULT TQNClass::TDispatchImpl::QueryInterface(const platform::automation::TGuid& iid, void** object) {
  if (object == nullptr) return platform::automation::E_POINTER;
  if (iid == platform::automation::IID_IUnknown || iid == platform::automation::IID_IDispatch) {
    *object = static_cast<platform::automation::IDispatch*>(this);
    // By COM convention a successful query hands out a counted reference, which the caller gives
    // back with Release.
    AddRef();
    return platform::automation::S_OK;
  }
  *object = nullptr;
  return platform::automation::E_NOINTERFACE;
}

// The count lives in the owning object, since the dispatch part is only a member of it. It records
// references but does not control how long the object lives.
uint32_t TQNClass::TDispatchImpl::AddRef() {
  return ++owner_.refCount_;
}

uint32_t TQNClass::TDispatchImpl::Release() {
  // The count never frees the object: its owner does.
  return --owner_.refCount_;
}

// No type information is offered, so clients bind late: they ask GetIDsOfNames for a number and
// pass it to Invoke.
HRESULT TQNClass::TDispatchImpl::GetTypeInfoCount(uint32_t* count) {
  if (count != nullptr) *count = 0;
  return platform::automation::E_NOTIMPL;
}

HRESULT TQNClass::TDispatchImpl::GetTypeInfo(uint32_t, uint32_t, void** info) {
  if (info != nullptr) *info = nullptr;
  return platform::automation::E_NOTIMPL;
}

// Only the first name, the member itself, is looked up. Further names would be those of named
// arguments; their ids are left untouched.
HRESULT TQNClass::TDispatchImpl::GetIDsOfNames(const std::u16string* names, uint32_t count, uint32_t, int32_t* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return platform::automation::DISP_E_UNKNOWNNAME;
  return owner_.GetIDOfName(ToNarrow(names[0]), ids[0]);
}

HRESULT TQNClass::TDispatchImpl::Invoke(int32_t id, uint16_t flags, platform::automation::TDispParams& params,
                                        TVariant* result) {
  // Holds pointers into params, not copies, so the list is valid only while this call runs.
  TInvokeArgs args;
  // Automation passes arguments last first. Walking backwards restores the written order, which
  // the members rely on: SETFFPARAMETER(0, 4, 100) arrives as 100, 4, 0 and is handed on as 0, 4,
  // 100.
  for (auto it = params.rgvarg.rbegin(); it != params.rgvarg.rend(); ++it) args.push_back(&*it);
  // Stands in when the caller wants no result, so that members can write to result without a null
  // test.
  TVariant ignored;
  try {
    return owner_.InvokeID(id, flags, args, result != nullptr ? *result : ignored);
  } catch (...) {
    // No C++ exception may cross the COM boundary. Conversion errors thrown deep in the argument
    // helpers all end here as one code.
    return platform::automation::DISP_E_EXCEPTION;
  }
}

// --- the queue manager ------------------------------------------------------

HRESULT InvokeQueueManagerID(TQNClass& manager, int32_t id, const TInvokeArgs& args, TVariant& result) {
  TEngineServices& services = EngineServices();
  switch (id) {
    case kIdIType:
      return ReadOnlyValue(I4(manager.ITYPE), args, result);
    case kIdCaption:
      // Unlike the caption of folders and projects, this one cannot be changed by a script: a put
      // is accepted and ignored.
      return ReadOnlyValue(TVariant::Str(ToWide(manager.Caption)), args, result);
    case kIdChannelCount:
      return ReadOnlyValue(I4(services.ChannelCount()), args, result);
    case kIdChannelURL:
    case kIdChannelMsg:
    case kIdChannelLength:
    case kIdChannelRead: {
      // The single argument here is a channel index, not a new value, so the property rule of one
      // argument meaning a put does not hold for these ids.
      if (args.size() != 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      const auto index = IntegerArgument(*args[0]);
      const auto channel = index ? services.Channel(*index) : std::nullopt;
      // Covers both an index of an unfit kind and an index for which the services return no
      // channel.
      if (!channel) return NotFitting();
      if (id == kIdChannelURL) result = TVariant::Str(ToWide(channel->URL));
      if (id == kIdChannelMsg) result = TVariant::Str(ToWide(channel->Status));
      // Lengths go out as 64-bit integers, so sizes of 2 GB and more keep their value.
      if (id == kIdChannelLength) result = TVariant::Int(platform::automation::VT_I8, channel->Length);
      if (id == kIdChannelRead) result = TVariant::Int(platform::automation::VT_I8, channel->Read);
      return platform::automation::S_OK;
    }
    default:
      return platform::automation::S_OK;  // TAG and ids without a member here
  }
}

// --- TDContainer -------------------------------------------------------------

HRESULT TDContainer::InvokeID(int32_t id, uint16_t, const TInvokeArgs& args, TVariant& result) {
  switch (id) {
    case kIdIType:
      return ReadOnlyValue(I4(ITYPE), args, result);
    case kIdCount:
      return ReadOnlyValue(I4(static_cast<int32_t>(Children.size())), args, result);
    case kIdList: {
      if (args.size() != 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      const auto index = IntegerArgument(*args[0]);
      // The sign is tested before the cast, since -1 as size_t would be a huge number. With three
      // children the indexes 0 to 2 are accepted, which matches COUNT.
      if (!index || *index < 0 || static_cast<size_t>(*index) >= Children.size()) return NotFitting();
      result = TVariant::Dispatch(&Children[static_cast<size_t>(*index)]->Dispatch());
      return platform::automation::S_OK;
    }
    case kIdCaption:
      return CaptionProperty(*this, args, result);
    case kIdDir:
      return ReadOnlyValue(TVariant::Str(ToWide(Dir)), args, result);
    case kIdExpanded:
      return ReadOnlyValue(TVariant::Bool(Expanded), args, result);
    case kIdIID:
      return ReadOnlyValue(I4(Serial()), args, result);
    case kIdAddFolder:
    case kIdAddProject: {
      // The new child starts with default settings, and any arguments are ignored. The script
      // fills it in afterwards through the dispatch pointer it gets back.
      std::unique_ptr<TQNClass> child;
      if (id == kIdAddFolder) {
        child = std::make_unique<TDContainer>();
      } else {
        child = std::make_unique<TDClass>();
      }
      // Ownership moves into the folder here, so from this line on the child is reached through
      // the returned reference, as the local pointer is empty.
      TQNClass& added = AddChild(std::move(child));
      // Sent only after the child is in the folder, with the parent in wParam and the child in
      // lParam.
      Post(kMsgObjectAdded, reinterpret_cast<platform::TWParam>(this), reinterpret_cast<platform::TLParam>(&added));
      result = TVariant::Dispatch(&added.Dispatch());
      return platform::automation::S_OK;
    }
    default:
      return platform::automation::S_OK;  // TAG and ids without a member here
  }
}

// --- TDClass -----------------------------------------------------------------

namespace {

// The values GETFFPARAMETER reads and SETFFPARAMETER writes, by parameter.
struct TGroupParam {
  // Exactly one of the two pointers is set, which tells the caller the kind of the value. Both
  // point into the group record, so writing through them changes the project itself.
  bool* flag;
  int32_t* number;
};

// Gives nullopt for the numbers without a field. Once the caller has limited the range to 0 to 8,
// that leaves only 1 and 2.
std::optional<TGroupParam> GroupParam(TFTRec& g, int32_t parameter) {
  switch (parameter) {
    case 0:
      return TGroupParam{&g.Skip, nullptr};
    case 3:
      return TGroupParam{&g.MinOn, nullptr};
    case 4:
      return TGroupParam{nullptr, &g.MinSize};
    case 5:
      return TGroupParam{&g.MaxOn, nullptr};
    case 6:
      return TGroupParam{nullptr, &g.MaxSize};
    case 7:
      return TGroupParam{nullptr, &g.Scope};
    case 8:
      return TGroupParam{&g.HandOff, nullptr};
    default:
      return std::nullopt;
  }
}

HRESULT FileTypeParameter(TDClass& p, bool write, const TInvokeArgs& args, TVariant& result) {
  // A read takes group and parameter; a write takes the new value as a third argument.
  if (args.size() != (write ? 3u : 2u)) return platform::automation::DISP_E_BADPARAMCOUNT;
  const auto group = IntegerArgument(*args[0]);
  const auto parameter = IntegerArgument(*args[1]);
  // Everything is checked before Group is called, so that it never sees a number outside 0 to
  // kGroupCount - 1.
  if (!group || !parameter || *group < 0 || *group >= kGroupCount || *parameter < 0 || *parameter > 8) {
    return NotFitting();
  }
  const auto param = GroupParam(p.Group(*group), *parameter);
  if (!write) {
    if (!param) {
      result = I4(1);  // parameters 1 and 2 are fixed
    } else if (param->flag != nullptr) {
      result = TVariant::Bool(*param->flag);
    } else {
      result = I4(*param->number);
    }
    return platform::automation::S_OK;
  }
  // The two fixed parameters can be read but not written, and unlike a put to a read-only property
  // the attempt is reported as an error.
  if (!param) return NotFitting();
  if (param->flag != nullptr) {
    // Converted before anything is stored, so a value that is unfit or throws leaves the old
    // setting in place.
    const auto value = BooleanArgument(*args[2]);
    if (!value) return NotFitting();
    *param->flag = *value;
  } else {
    const auto value = IntegerArgument(*args[2]);
    if (!value) return NotFitting();
    *param->number = *value;
  }
  return platform::automation::S_OK;
}

// The search ids: every argument an integer, a wrong count or kind an error.
HRESULT SearchArguments(const TInvokeArgs& args, size_t wanted, int32_t* values) {
  if (args.size() != wanted) return platform::automation::DISP_E_BADPARAMCOUNT;
  for (size_t i = 0; i < wanted; ++i) {
    const auto v = IntegerArgument(*args[i]);
    if (!v) return NotFitting();
    // The caller's array must have room for the wanted number of values. After an error the
    // earlier ones may already be filled in, so values may be used only when S_OK came back.
    values[i] = *v;
  }
  return platform::automation::S_OK;
}

void AssignSettings(TDClass& project, const std::string& text) {
  // The text is a project in its stored form, one stream line per text line. The local list feeds
  // the stream and has to outlive it.
  std::vector<std::string> lines = SplitLines(text);
  TStringsStream stream(lines, foundation::TAnStream::kRead);
  if (stream.NoMoreObjects()) return;
  std::unique_ptr<foundation::TClass> object;
  stream.ReadObject(object);
  // A stored object of any other class is ignored, and the project keeps its settings.
  auto* read = dynamic_cast<TDClass*>(object.get());
  if (read == nullptr) return;
  // Gives the temporary the project's own id and folder before the copy, so that Assign cannot
  // carry over the identity or place of the project the text was made from.
  read->IID = project.IID;
  read->Folder = project.Folder;
  project.Assign(*read);
}

}  // namespace

namespace {

// Whether the call may change settings that parser threads read as
// published copies: every property put and the group parameters, not the
// project's methods (start, stop, pause, search).
bool ChangesSettings(int32_t id, size_t argCount) {
  switch (id) {
    case kIdSetFFParameter:
      // This is the only id for which a change has three arguments. Any other count is refused by
      // FileTypeParameter before it writes.
      return argCount == 3;
    case kIdStartDownload:
    case kIdStopDownload:
    case kIdPauseDownload:
    case kIdSearchContents:
    case kIdSearchResultComplete:
    case kIdSearchResultCount:
    case kIdSearchResult:
      // Pause and most search calls take one argument and would pass for a property put under the
      // default rule below.
      return false;
    default:
      // One argument means a put. This also catches puts that a read-only member then drops; they
      // only cost one extra publish.
      return argCount == 1;
  }
}

// Set while a settings change runs on this thread (one publishes at its end).
thread_local bool changingSettings = false;

}  // namespace

HRESULT TDClass::InvokeID(int32_t id, uint16_t flags, const TInvokeArgs& args, TVariant& result) {
  // The outer call sets the flag and calls itself once. The inner call finds the flag set, skips
  // this block and does the work in the switch below, so a single change is published once.
  if (!changingSettings && ChangesSettings(id, args.size())) {
    // A running project's parser threads read these settings from the copy
    // published last: the change is made on the project's own fields, then
    // published whole, so that a parser sees the settings before or after
    // it, never half made, and compiles its filters from the new lists.
    // A call that fails with an exception (a bad argument) ends the change
    // as well: a flag left set would keep every later change from being
    // published.
    changingSettings = true;
    HRESULT hr = platform::automation::S_OK;
    try {
      hr = InvokeID(id, flags, args, result);
    } catch (...) {
      changingSettings = false;
      // Fields may have been changed before the exception, so the copy is published here as well
      // to keep it in step with them.
      if (HasSettings()) PublishSettings();
      throw;
    }
    changingSettings = false;
    // Without a run nothing is published: readers make theirs from the fields.
    if (HasSettings()) PublishSettings();
    return hr;
  }
  TEngineServices& services = EngineServices();
  switch (id) {
    case kIdIType:
      return ReadOnlyValue(I4(ITYPE), args, result);
    case kIdCaption:
      return CaptionProperty(*this, args, result);
    case kIdIID:
      return ReadOnlyValue(I4(IID), args, result);
    case kIdURL: {
      // Works on a copy so that a put reaches the project through SetURL and not by writing the
      // field directly.
      std::string url = URL;
      const HRESULT hr = StringProperty(url, args, result);
      if (hr == platform::automation::S_OK && args.size() == 1) SetURL(url);
      return hr;
    }
    case kIdOwner:
      // A project outside any folder gives a null dispatch pointer, which a script can test for.
      return ReadOnlyValue(TVariant::Dispatch(Folder != nullptr ? &Folder->Dispatch() : nullptr), args, result);
    case kIdLevel:
      return IntegerProperty(Lev, args, result);
    case kIdOtherSrvLevel:
      return IntegerProperty(OtherSrvLev, args, result);
    case kIdUsr:
      return StringProperty(User, args, result);
    case kIdPsw:
      return StringProperty(Psw, args, result);
    case kIdWhen:
      return IntegerProperty(When, args, result);
    case kIdHour:
      return IntegerProperty(Hour, args, result);
    case kIdMinute:
      return IntegerProperty(Minute, args, result);
    case kIdWeekday:
      return IntegerProperty(Weekday, args, result);
    case kIdDay:
      return IntegerProperty(Day, args, result);
    case kIdMonth:
      return IntegerProperty(Month, args, result);
    case kIdOnce:
      return BooleanProperty(Once, args, result);
    case kIdTag:
      // Projects store the tag, while folders and the queue manager answer the same id with S_OK
      // and keep nothing.
      return IntegerProperty(TAG, args, result);
    case kIdAssignSettings: {
      if (args.size() > 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      if (args.size() == 1) {
        // However many settings the text replaces, this is one call with one argument, so they are
        // published together at its end.
        if (const auto text = StringArgument(*args[0])) AssignSettings(*this, *text);
      }
      return platform::automation::S_OK;
    }
    case kIdPlainDir:
      return BooleanProperty(PlainDir, args, result);
    case kIdSetExtractionPatterns: {
      if (args.size() > 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      if (args.size() == 1) {
        if (const auto text = StringArgument(*args[0])) {
          // Installs a new read-only list instead of editing the old one, so whoever still shares
          // the old list can finish reading it unchanged.
          SetExtractionPatterns(std::make_shared<const std::vector<std::string>>(SplitLines(*text)));
        }
      }
      return platform::automation::S_OK;
    }
    case kIdFilterServer:
      // Server, directory and file filters are built alike: a number and two lists, one for IN and
      // one for EX. Putting a list does not change the number.
      return IntegerProperty(RSrvsBx, args, result);
    case kIdFilterServerIn:
      return ListTextProperty(RSrvsIn, args, result);
    case kIdFilterServerEx:
      return ListTextProperty(RSrvsEx, args, result);
    case kIdFilterDir:
      return IntegerProperty(RPathBx, args, result);
    case kIdFilterDirIn:
      return ListTextProperty(RPathIn, args, result);
    case kIdFilterDirEx:
      return ListTextProperty(RPathEx, args, result);
    case kIdFilterFile:
      return IntegerProperty(RFileBx, args, result);
    case kIdFilterFileIn:
      return ListTextProperty(RFileIn, args, result);
    case kIdFilterFileEx:
      return ListTextProperty(RFileEx, args, result);
    case kIdEnableForms:
      return BooleanProperty(EnableForms, args, result);
    case kIdLimitByTotalSize:
      // Each limit has a switch here and a value further down. Setting the value does not turn the
      // switch on, so a script has to put both.
      return BooleanProperty(LimBTSize, args, result);
    case kIdLimitByNumber:
      return BooleanProperty(LimBNumber, args, result);
    case kIdLimitByTime:
      return BooleanProperty(LimBTime, args, result);
    case kIdLimitSize:
      return IntegerProperty(LimTSize, args, result);
    case kIdLimitNumber:
      return IntegerProperty(LimNumber, args, result);
    case kIdLimitTime:
      return IntegerProperty(LimTime, args, result);
    case kIdEnableScript:
      return BooleanProperty(EnableScript, args, result);
    case kIdEnableJava:
      return BooleanProperty(EnableJava, args, result);
    case kIdS200:
      // The last argument marks the run counters as read-only: a script can read them, and a put
      // is accepted without effect.
      return IntegerProperty(S200, args, result, true);
    case kIdS304:
      return IntegerProperty(S304, args, result, true);
    case kIdS400:
      return IntegerProperty(S400, args, result, true);
    case kIdSErrors:
      return IntegerProperty(SErr, args, result, true);
    case kIdSAborted:
      return IntegerProperty(SAbr, args, result, true);
    case kIdSParsed:
      return IntegerProperty(SPar, args, result, true);
    case kIdSSaved:
      return IntegerProperty(SSav, args, result, true);
    case kIdSSize:
      // A 64-bit total does not fit IntegerProperty, which works on 32-bit fields, so it goes out
      // as a ready-made value.
      return ReadOnlyValue(TVariant::Int(platform::automation::VT_I8, SSiz), args, result);
    case kIdSModified:
      return IntegerProperty(SMdf, args, result, true);
    case kIdSLastStatus:
      return IntegerProperty(SLast, args, result, true);
    case kIdStopped:
      return BooleanProperty(Stopped, args, result, true);
    case kIdLastStart:
      return ReadOnlyValue(TVariant::Real(platform::automation::VT_DATE, LastStart), args, result);
    case kIdLastEnd:
      return ReadOnlyValue(TVariant::Real(platform::automation::VT_DATE, LastEnd), args, result);
    case kIdLFiles:
      return IntegerProperty(LFiles, args, result, true);
    case kIdLSize:
      return ReadOnlyValue(TVariant::Int(platform::automation::VT_I8, LSize), args, result);
    case kIdQueued: {
      const auto queued = services.QueuedCount(*this);
      // When the services have no count for this project, the answer is a zero of type VT_UI1
      // instead of VT_I4. A script that looks only at the value sees 0 either way.
      return ReadOnlyValue(queued ? I4(*queued) : TVariant::Int(platform::automation::VT_UI1, 0), args, result);
    }
    case kIdDownloading:
      // True while either counter is above zero, so a project with an empty queue still reports
      // true until its parsing is done.
      return ReadOnlyValue(TVariant::Bool(QueueCount > 0 || ParseCount > 0), args, result);
    case kIdGetFFParameter:
      return FileTypeParameter(*this, false, args, result);
    case kIdSetFFParameter:
      return FileTypeParameter(*this, true, args, result);
    case kIdFMCheck:
      return IntegerProperty(FMGroup, args, result);
    case kIdFMLevel:
      return IntegerProperty(FM3Lev, args, result);
    case kIdFMCheckSize:
      return BooleanProperty(CheckSize, args, result);
    case kIdFMSkipMedia:
      return BooleanProperty(SkipMedia, args, result);
    case kIdLinksTranslation:
      return IntegerProperty(LTMethod, args, result);
    case kIdStartDownload:
      services.StartDownload(*this, false);
      return ArgCountError(args, 0);
    case kIdStopDownload:
      services.StopProject(*this);
      return ArgCountError(args, 0);
    case kIdPauseDownload: {
      const auto paused = services.QueuePaused(*this);
      // Without a pause state there is nothing to read or set. This comes before the count check,
      // so even a call with too many arguments returns S_OK, and result stays untouched.
      if (!paused) return platform::automation::S_OK;
      if (args.size() > 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      if (args.empty()) {
        result = TVariant::Bool(*paused);
        return platform::automation::S_OK;
      }
      const auto value = BooleanArgument(*args[0]);
      if (!value) return platform::automation::S_OK;
      services.SetQueuePaused(*this, *value);
      // Clearing the pause alone only lifts the block; connections that went idle have to be
      // started again to pick up work. Pausing needs no such step.
      if (!*value && services.QueueManagerExists()) services.StartIdleConnections();
      return platform::automation::S_OK;
    }
    case kIdSearchContents: {
      if (args.size() != 1) return platform::automation::DISP_E_BADPARAMCOUNT;
      const auto text = StringArgument(*args[0]);
      if (!text) return NotFitting();
      // The number returned identifies the search. Scripts pass it back as the first argument when
      // they ask for progress, count or result lines.
      result = I4(services.StartSearch(*this, *text));
      return platform::automation::S_OK;
    }
    case kIdSearchResultComplete:
    case kIdSearchResultCount: {
      int32_t search = 0;
      if (const HRESULT hr = SearchArguments(args, 1, &search); hr != platform::automation::S_OK) return hr;
      const auto value = id == kIdSearchResultComplete ? services.SearchProgress(*this, search)
                                                       : services.SearchResultCount(*this, search);
      // Arguments of the right kind that name no known search get DISP_E_BADINDEX, which sets them
      // apart from the wrong-kind error of SearchArguments.
      if (!value) return platform::automation::DISP_E_BADINDEX;
      result = I4(*value);
      return platform::automation::S_OK;
    }
    case kIdSearchResult: {
      int32_t values[2] = {};
      if (const HRESULT hr = SearchArguments(args, 2, values); hr != platform::automation::S_OK) return hr;
      // The first value picks the search and the second the entry within it. If either has no
      // match, the missing line is reported as a bad index.
      const auto line = services.SearchResult(*this, values[0], values[1]);
      if (!line) return platform::automation::DISP_E_BADINDEX;
      result = TVariant::Str(ToWide(*line));
      return platform::automation::S_OK;
    }
    default:
      // An id from the shared table that projects lack, such as COUNT, succeeds and leaves result
      // as the caller passed it.
      return platform::automation::S_OK;
  }
}

}  // namespace vt::engine
