/*
 * Checks the automation interface as a client meets it: a member name is turned into an id, and
 * the id is then called with variant arguments. The first tests cover the name table and the
 * argument conversions on their own; the others go through Call and compare both the returned code
 * and the state of the object. Calls that belong to the engine's services are observed through
 * services_, whose counters and settings stand for the queue manager. Several tests make calls
 * that build on each other, so their order matters.
 */
#include "engine/model/automation.h"

#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"
#include "platform/message_loop.h"
#include "platform/window.h"

namespace vt::engine {
namespace {

using platform::automation::HRESULT;
using platform::automation::TVariant;
using testing::EngineTest;

class AutomationTest : public EngineTest {
 protected:
  // Calls `name` on `object` through its interface, arguments in call order.
  HRESULT Call(TQNClass& object, std::u16string_view name, std::vector<TVariant> args, TVariant* result = nullptr) {
    // The name is resolved first and a failure ends the call there, so a returned
    // DISP_E_UNKNOWNNAME may come from the lookup while most other codes come from the call
    // itself. `result` may be null when a test needs only the code.
    int32_t id = 0;
    const HRESULT hr = platform::automation::DispatchGetID(object.Dispatch(), name, id);
    if (hr != platform::automation::S_OK) return hr;
    return platform::automation::DispatchCall(object.Dispatch(), id, args, result);
  }
  static TVariant Text(std::u16string s) { return TVariant::Str(std::move(s)); }
  static TVariant I4(int32_t v) { return TVariant::Int(platform::automation::VT_I4, v); }
};

TEST_F(AutomationTest, NamesAndIds) {
  // The names mix upper and lower case because lookup ignores it. ADDFOLDER and STARTDOWNLOAD both
  // give 200: the id alone does not tell the member, the object receiving the call does.
  const std::pair<const char*, int32_t> cases[] = {
      {"itype", 1},
      {"LIST", 3},
      {"level", 11},
      {"Psw", 14},
      {"URLFILTERFILEEX", 38},
      {"LSIZE", 64},
      {"GETFFPARAMETER", 70},
      {"linkstranslation", 79},
      {"ADDFOLDER", 200},
      {"STARTDOWNLOAD", 200},
      {"ADDPROJECT", 201},
      {"PAUSEDOWNLOAD", 202},
      {"SEARCHRESULT", 303},
      {"CHANNELREAD", 1004},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(AutomationIdOf(name), id) << name;
  TDClass p;
  int32_t id = 0;
  // A known name with one more letter must not match, so the lookup compares whole names and not
  // prefixes.
  EXPECT_EQ(platform::automation::DispatchGetID(p.Dispatch(), u"LEVELS", id), platform::automation::DISP_E_UNKNOWNNAME);
  EXPECT_EQ(platform::automation::DispatchGetID(p.Dispatch(), u"Level", id), platform::automation::S_OK);
  EXPECT_EQ(id, 11);
}

TEST_F(AutomationTest, ArgumentConversion) {
  using namespace platform::automation;
  TVariant inner = TVariant::Int(VT_I4, 42);
  TVariant innerText = TVariant::Str(u"17");
  TVariant innerI1 = TVariant::Int(VT_I1, -1);
  // Each row gives one argument and what the three conversions make of it; nullopt means the kind
  // does not fit. VT_I2 keeps the low 16 bits, so 0x12345 becomes 0x2345. Currency is scaled by
  // 10000, so 35000 is 3.5 and becomes 4, while the real 2.5 becomes 2: halves go to the even
  // neighbour. A VT_I1 is refused directly, but inside a referenced variant its -1 is read as the
  // unsigned byte 255.
  struct TCase {
    const char* name;
    TVariant arg;
    std::optional<int32_t> integer;
    std::optional<bool> boolean;
    std::optional<std::string> text;
  } cases[] = {
      {"I2 keeps 16 bits", TVariant::Int(VT_I2, 0x12345), 0x2345, true, std::nullopt},
      {"I4", TVariant::Int(VT_I4, -7), -7, true, std::nullopt},
      {"R8 rounds", TVariant::Real(VT_R8, 2.5), 2, true, std::nullopt},
      {"CY unscales", TVariant::Int(VT_CY, 35000), 4, true, std::nullopt},
      {"UI4 as 32 bits", TVariant::Int(VT_UI4, 0xFFFFFFFF), -1, true, std::nullopt},
      {"BOOL only for Booleans", TVariant::Bool(true), std::nullopt, true, std::nullopt},
      {"BSTR only for texts", TVariant::Str(u"x\u00e9"), std::nullopt, std::nullopt, "x\xc3\xa9"},
      {"I1 fits nothing", TVariant::Int(VT_I1, 1), std::nullopt, std::nullopt, std::nullopt},
      {"by reference", TVariant::ByRef(VT_I4, inner), 42, true, std::nullopt},
      {"variant to a text", TVariant::ByRef(VT_VARIANT, innerText), 17, true, "17"},
      {"variant to I1: a byte", TVariant::ByRef(VT_VARIANT, innerI1), 255, true, "255"},
      {"variant to I4 as text", TVariant::ByRef(VT_VARIANT, inner), 42, true, "42"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IntegerArgument(c.arg), c.integer);
    EXPECT_EQ(BooleanArgument(c.arg), c.boolean);
    EXPECT_EQ(StringArgument(c.arg), c.text);
  }
  // A text given directly is no integer argument and yields nothing, but one inside a referenced
  // variant is parsed, so a text that is no number throws.
  TVariant notNumber = TVariant::Str(u"abc");
  EXPECT_THROW(IntegerArgument(TVariant::ByRef(VT_VARIANT, notNumber)), foundation::EConvertError);
}

TEST_F(AutomationTest, PropertyEdgeCases) {
  TDClass p;
  p.Lev = 2;
  p.Caption = "Before";
  TVariant result;
  EXPECT_EQ(Call(p, u"LEVEL", {Text(u"9")}), platform::automation::S_OK);  // a text does not fit an integer
  EXPECT_EQ(p.Lev, 2);
  EXPECT_EQ(Call(p, u"LEVEL", {I4(5)}), platform::automation::S_OK);
  // The lower-case name reads back what the upper-case one wrote, and the value comes as a VT_I4.
  EXPECT_EQ(Call(p, u"level", {}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.vt, platform::automation::VT_I4);
  EXPECT_EQ(result.integer, 5);
  // The argument count is checked before anything is stored, so neither text reaches the caption.
  EXPECT_EQ(Call(p, u"CAPTION", {Text(u"a"), Text(u"b")}), platform::automation::DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(p.Caption, "Before");
  // Unlike the plain text "9" above, which is ignored with S_OK, a text wrapped in a variant is
  // converted. The conversion throws, and the caller sees that as an error code and not as a C++
  // exception.
  TVariant bad = TVariant::Str(u"nine");
  EXPECT_EQ(Call(p, u"LEVEL", {TVariant::ByRef(platform::automation::VT_VARIANT, bad)}),
            platform::automation::DISP_E_EXCEPTION);
  EXPECT_EQ(Call(p, u"S200", {I4(3)}), platform::automation::S_OK);  // statistics are read-only
  EXPECT_EQ(p.S200, 0);
  // The queued state is reported as a byte, not as a VT_I4 like the level.
  EXPECT_EQ(Call(p, u"QUEUED", {}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.vt, platform::automation::VT_UI1);
  EXPECT_EQ(Call(p, u"COUNT", {}, &result), platform::automation::S_OK);  // no member of a project: no effect

  // A plain object answers ITYPE but refuses CAPTION, a name that a project accepts.
  TQNClass plain;
  EXPECT_EQ(Call(plain, u"ITYPE", {}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, kPlainObject);
  EXPECT_EQ(Call(plain, u"CAPTION", {}), platform::automation::DISP_E_UNKNOWNNAME);
}

// A running project's settings changed through automation after a call that
// failed with an exception still reach its published copy.
TEST_F(AutomationTest, ChangesAfterAFailedCallAreStillPublished) {
  TDClass p;
  // Publishing creates the copy that Settings() returns. The failed call that follows must not
  // leave the object in a state where later writes stay out of that copy.
  p.PublishSettings();  // as a run's start does
  TVariant bad = TVariant::Str(u"nine");
  EXPECT_EQ(Call(p, u"LEVEL", {TVariant::ByRef(platform::automation::VT_VARIANT, bad)}),
            platform::automation::DISP_E_EXCEPTION);
  EXPECT_EQ(Call(p, u"USR", {Text(u"carl")}), platform::automation::S_OK);
  // The test does not publish again, so the new user name can be here only if the USR call itself
  // renewed the copy.
  EXPECT_EQ(p.Settings()->User, "carl");
}

TEST_F(AutomationTest, FolderMembersAndInterface) {
  TDContainer folder;
  folder.AddChild(std::make_unique<TDClass>());
  TVariant result;
  EXPECT_EQ(Call(folder, u"COUNT", {}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, 1);
  EXPECT_EQ(Call(folder, u"LIST", {I4(0)}, &result), platform::automation::S_OK);
  // LIST hands out the child's interface, and FromDispatch leads from it back to the very object
  // the folder holds, not to a copy.
  EXPECT_EQ(TQNClass::FromDispatch(result.dispatch), folder.Children[0].get());
  EXPECT_EQ(Call(folder, u"LIST", {I4(1)}), platform::automation::DISP_E_BADVARTYPE);  // index == COUNT
  EXPECT_EQ(Call(folder, u"LIST", {Text(u"0")}), platform::automation::DISP_E_BADVARTYPE);
  TDContainer other;
  EXPECT_EQ(Call(folder, u"IID", {}, &result), platform::automation::S_OK);
  // For this folder IID answers the serial number, which differs between two objects alive at the
  // same time.
  EXPECT_EQ(result.integer, folder.Serial());
  EXPECT_NE(folder.Serial(), other.Serial());

  platform::automation::IDispatch& d = folder.Dispatch();
  // Starting from 7 shows that the count is set to 0 even though the call reports E_NOTIMPL.
  uint32_t count = 7;
  EXPECT_EQ(d.GetTypeInfoCount(&count), platform::automation::E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  void* object = nullptr;
  // The object is its own IDispatch, so the query returns the same address. The folder lives on
  // the stack, which is why Release must not delete it.
  EXPECT_EQ(d.QueryInterface(platform::automation::IID_IDispatch, &object), platform::automation::S_OK);
  EXPECT_EQ(object, &d);
  EXPECT_EQ(d.Release(), 0u);  // never frees the folder
  EXPECT_EQ(d.QueryInterface(platform::automation::TGuid{1, 2, 3, {}}, &object), platform::automation::E_NOINTERFACE);
}

TEST_F(AutomationTest, AddAndCaptionPostToTheMainWindow) {
  std::vector<platform::TMessage> received;
  // The handler appends to `received` by reference, so the window has to be destroyed before that
  // vector goes out of scope.
  const platform::TWindowHandle window =
      platform::CreateMessageWindow([&received](platform::TMessage& m) { received.push_back(m); });
  SetApplicationMainWindow(window);
  TDContainer folder;
  TVariant result;
  EXPECT_EQ(Call(folder, u"ADDPROJECT", {}, &result), platform::automation::S_OK);
  TQNClass* child = TQNClass::FromDispatch(result.dispatch);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ITYPE, kProjectObject);
  // The new project is linked to its folder by the time the call returns, before any message is
  // handled.
  EXPECT_EQ(dynamic_cast<TDClass*>(child)->Folder, &folder);
  EXPECT_EQ(Call(*child, u"CAPTION", {Text(u"Named")}), platform::automation::S_OK);
  EXPECT_EQ(child->Caption, "Named");
  // The notifications are posted, not delivered during the calls, so the queue must be run before
  // they can be counted. The main window is then unset before its destruction, so that nothing
  // later posts to a dead handle.
  platform::ProcessMessages();
  SetApplicationMainWindow(platform::kNoWindow);
  platform::DestroyWindow(window);
  // The messages arrive in the order of the calls. An added object names its folder in WParam and
  // itself in LParam; a changed caption has 0 in WParam and the object in LParam.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].Msg, kMsgObjectAdded);
  EXPECT_EQ(received[0].WParam, reinterpret_cast<platform::TWParam>(&folder));
  EXPECT_EQ(received[0].LParam, reinterpret_cast<platform::TLParam>(child));
  EXPECT_EQ(received[1].Msg, kMsgCaptionChanged);
  EXPECT_EQ(received[1].WParam, 0u);
  EXPECT_EQ(received[1].LParam, reinterpret_cast<platform::TLParam>(child));
}

TEST_F(AutomationTest, AssignSettingsKeepsIdentity) {
  TDContainer& folder = AddRootFolder({4});
  TDClass& target = ProjectAt(folder, 0);
  TDClass source;
  source.ResetDefaults();
  // An id unlike the target's 4 shows below that the assignment takes the settings but not the
  // identity.
  source.IID = 99;
  source.Lev = 6;
  source.URL = "http://src/";
  // The argument is the source in its written stream form, joined into one text and widened.
  std::string text = JoinLines(WrittenLines(source));
  EXPECT_EQ(Call(target, u"ASSIGNSETTINGS", {TVariant::Str(ToWide(text))}), platform::automation::S_OK);
  EXPECT_EQ(target.Lev, 6);
  EXPECT_EQ(target.URL, "http://src/");
  EXPECT_EQ(target.IID, 4);
  EXPECT_EQ(target.Folder, &folder);
  // A text that holds no object is accepted with S_OK and leaves the earlier settings in place.
  EXPECT_EQ(Call(target, u"ASSIGNSETTINGS", {Text(u"no object here")}), platform::automation::S_OK);
  EXPECT_EQ(target.Lev, 6);
}

TEST_F(AutomationTest, FileTypeParameters) {
  TDClass p;
  TVariant result;
  // The arguments are the file type group, the parameter number and, for a write, the value.
  // Parameter 6 is the group's MaxSize and parameter 0 its Skip flag, which takes a Boolean.
  EXPECT_EQ(Call(p, u"SETFFPARAMETER", {I4(kImages), I4(6), I4(512)}), platform::automation::S_OK);
  EXPECT_EQ(p.Group(kImages).MaxSize, 512);
  EXPECT_EQ(Call(p, u"SETFFPARAMETER", {I4(kVideo), I4(0), TVariant::Bool(true)}), platform::automation::S_OK);
  EXPECT_TRUE(p.Group(kVideo).Skip);
  EXPECT_EQ(Call(p, u"GETFFPARAMETER", {I4(kImages), I4(6)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, 512);
  EXPECT_EQ(Call(p, u"GETFFPARAMETER", {I4(kImages), I4(1)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, 1);
  // With a full argument list, reading group 7 and writing group 0 both give DISP_E_BADVARTYPE; a
  // list that is too short gives DISP_E_BADPARAMCOUNT instead.
  EXPECT_EQ(Call(p, u"GETFFPARAMETER", {I4(7), I4(0)}), platform::automation::DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(p, u"SETFFPARAMETER", {I4(0), I4(1), I4(1)}), platform::automation::DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(p, u"GETFFPARAMETER", {I4(0)}), platform::automation::DISP_E_BADPARAMCOUNT);
}

TEST_F(AutomationTest, QueueAndSearchMembersGoToTheEngine) {
  TDClass p;
  TVariant result;
  EXPECT_EQ(Call(p, u"STARTDOWNLOAD", {}), platform::automation::S_OK);
  EXPECT_EQ(Call(p, u"STOPDOWNLOAD", {I4(1)}), platform::automation::DISP_E_BADPARAMCOUNT);  // acts all the same
  EXPECT_EQ(services_.starts, 1);
  EXPECT_EQ(services_.stops, 1);

  EXPECT_EQ(Call(p, u"PAUSEDOWNLOAD", {TVariant::Bool(true)}), platform::automation::S_OK);  // no queue: nothing
  EXPECT_FALSE(services_.paused.has_value());
  // The flag is set to true beforehand so that the call with false has something to change.
  services_.paused = true;
  services_.queueManager = true;
  EXPECT_EQ(Call(p, u"PAUSEDOWNLOAD", {TVariant::Bool(false)}), platform::automation::S_OK);
  EXPECT_EQ(services_.paused, false);
  // Lifting the pause also starts the idle connections, once. The earlier attempt without a queue
  // started none.
  EXPECT_EQ(services_.idleStarts, 1);

  EXPECT_EQ(Call(p, u"SEARCHCONTENTS", {Text(u"cat")}, &result), platform::automation::S_OK);
  // SEARCHCONTENTS returns the number of the search, which the other search members take as their
  // first argument.
  const TVariant search = I4(static_cast<int32_t>(result.integer));
  EXPECT_EQ(Call(p, u"SEARCHRESULTCOMPLETE", {search}, &result), platform::automation::S_OK);
  // 101 means done; 100 would still be a search in progress.
  EXPECT_EQ(result.integer, 101);
  EXPECT_EQ(Call(p, u"SEARCHRESULT", {search, I4(0)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.text, u"found: cat");
  EXPECT_EQ(Call(p, u"SEARCHRESULT", {search, I4(1)}), platform::automation::DISP_E_BADINDEX);
  // The three failures are told apart: an unknown search number, an argument of the wrong kind,
  // and no argument.
  EXPECT_EQ(Call(p, u"SEARCHRESULTCOUNT", {I4(9)}), platform::automation::DISP_E_BADINDEX);
  EXPECT_EQ(Call(p, u"SEARCHRESULTCOUNT", {Text(u"0")}), platform::automation::DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(p, u"SEARCHRESULTCOUNT", {}), platform::automation::DISP_E_BADPARAMCOUNT);
}

// The queue manager's object answers its own column of the table.
class TManagerObject : public TQNClass {
 public:
  // The unnamed second parameter is not needed: whether a member is read or written follows from
  // the number of arguments.
  platform::automation::HRESULT InvokeID(int32_t id, uint16_t, const TInvokeArgs& args, TVariant& result) override {
    return InvokeQueueManagerID(*this, id, args, result);
  }
};

TEST_F(AutomationTest, QueueManagerConnections) {
  // The length 1 << 33 is 8589934592, more than 32 bits hold, so the check below fails if the
  // value is narrowed on its way into the variant.
  services_.channels = {{"http://a/", "Receiving", 1LL << 33, 100}};
  TManagerObject manager;
  manager.Caption = "Queue";
  TVariant result;
  EXPECT_EQ(Call(manager, u"CHANNELCOUNT", {}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.integer, 1);
  EXPECT_EQ(Call(manager, u"CHANNELURL", {I4(0)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.text, u"http://a/");
  EXPECT_EQ(Call(manager, u"CHANNELMSG", {I4(0)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.text, u"Receiving");
  EXPECT_EQ(Call(manager, u"CHANNELLENGTH", {I4(0)}, &result), platform::automation::S_OK);
  EXPECT_EQ(result.vt, platform::automation::VT_I8);
  EXPECT_EQ(result.integer, 1LL << 33);
  // With one connection the only valid index is 0; an index equal to the count is refused, as is a
  // text.
  EXPECT_EQ(Call(manager, u"CHANNELREAD", {I4(1)}), platform::automation::DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(manager, u"CHANNELREAD", {Text(u"0")}), platform::automation::DISP_E_BADVARTYPE);
  EXPECT_EQ(Call(manager, u"CAPTION", {Text(u"x")}), platform::automation::S_OK);
  // The caption is read-only here: the write reports S_OK but changes nothing.
  EXPECT_EQ(manager.Caption, "Queue");
  EXPECT_EQ(Call(manager, u"LEVEL", {}), platform::automation::S_OK);  // not a member here: no effect
}

}  // namespace
}  // namespace vt::engine
