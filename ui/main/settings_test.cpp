// The settings table: first-run defaults, the start-up transformations of
// stored values, folder migration and the version check's due day.
#include "ui/main/settings.h"

#include <gtest/gtest.h>

#include "engine/model/params.h"
#include "foundation/system/registry_routines.h"
#include "net/client/http_client.h"
#include "platform/registry.h"
#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

using platform::TRegRoot;

// Supplies program inputs that lie inside the test's temporary folder and a raw look into the
// store. The geometry in the inputs keeps the defaults of TDefaultInputs, which is where the
// expected window width of 652 comes from.
class SettingsTest : public vt::testing::TempFolderTest {
 protected:
  TDefaultInputs Inputs() const {
    TDefaultInputs in;
    in.ProgramFolder = Path("prog") + "/";
    in.TempFolder = Path("tmp") + "/";
    in.ProgramPath = Path("prog") + "/vistrel";
    return in;
  }
  // Goes to the registry directly, because the ReadSetting functions would hide a missing value or
  // a wrong type behind their default. The check is EXPECT_TRUE since the ASSERT macros cannot be
  // used in a function that returns a value; after a failure the caller goes on with a blank
  // value.
  static platform::TRegValue Stored(const std::string& name) {
    platform::TRegValue value;
    EXPECT_TRUE(platform::RegQueryValue(TRegRoot::kCurrentUser, foundation::kSettingsKey, name, &value)) << name;
    return value;
  }
};

TEST_F(SettingsTest, AFreshStoreGetsEveryDefaultWithItsTypeAndTheFileTypes) {
  WriteDefaultSettings(Inputs());
  const std::vector<TDefaultValue> defaults = FirstRunDefaults(Inputs());
  size_t checked = 0;
  // The expectations come from the same table the writer uses, so this loop proves that values
  // arrive with their type, not that the table holds the right numbers. The literal checks further
  // down pin some of those.
  for (const TDefaultValue& d : defaults) {
    if (d.Name.empty()) continue;  // the file types' place
    const platform::TRegValue value = Stored(d.Name);
    if (d.IsText) {
      EXPECT_EQ(value.type, platform::kRegSz) << d.Name;
      EXPECT_EQ(value.Text(), d.Text) << d.Name;
    } else {
      EXPECT_EQ(value.type, platform::kRegDword) << d.Name;
      EXPECT_EQ(value.DWord(), d.Number) << d.Name;
    }
    ++checked;
  }
  // The count catches a row that was dropped or added by mistake, which the loop alone would
  // accept. It leaves out the marker row and has to change whenever the table grows or shrinks.
  EXPECT_EQ(checked, 55u);
  // A few values whose defaults matter to later start-up steps.
  EXPECT_EQ(Stored("CurrentLanguage").Text(), "VT_en.int");
  EXPECT_EQ(Stored("DDir").Text(), "C:\\Download\\");
  EXPECT_EQ(Stored("WindowWidth").DWord(), 652u);
  EXPECT_EQ(Stored("InstDir").Text(), Path("prog") + "/");
  for (const TFileTypeName& type : ProgramFileTypes()) {
    platform::TRegValue value;
    // Opening a file takes two steps, from the extension to the type name and from the type name
    // to its command, so both links are checked.
    ASSERT_TRUE(platform::RegQueryValue(TRegRoot::kClassesRoot, type.Extension, "", &value)) << type.Extension;
    EXPECT_EQ(value.Text(), type.TypeName);
    ASSERT_TRUE(platform::RegQueryValue(TRegRoot::kClassesRoot, type.TypeName + "\\shell\\open\\command", "", &value));
    EXPECT_EQ(value.Text(), Path("prog") + "/vistrel %1");
  }
}

TEST_F(SettingsTest, PresentValuesStayEvenWhenOfAnotherType) {
  // Both values are stored before the defaults run and both differ from them: text where the table
  // has the number 10, and 0 where it has 1. An overwrite of either would show.
  WriteSettingText("Channels", "twelve");
  WriteSettingDWord("ConfirmExit", 0);
  WriteDefaultSettings(Inputs());
  EXPECT_EQ(Stored("Channels").type, platform::kRegSz);
  EXPECT_EQ(Stored("ConfirmExit").DWord(), 0u);
  // The wrong type reads as the reader's default.
  EXPECT_EQ(ReadSettingDWord("Channels", 10), 10);
}

// A stored value and what the start-up makes of it.
struct TStartCase {
  const char* Name;
  // Chooses which of the next two members is stored; the other is ignored.
  bool Text;
  uint32_t Number;
  const char* TextValue;
  // A std::function is needed instead of a plain function pointer because the ProxyAddress case
  // captures the local string it compares with.
  std::function<void(const TStartupSettings&)> Check;
};

TEST_F(SettingsTest, StoredValuesBecomeStartUpSettings) {
  // Ten characters over the limit of 50, so the cut is visible. The table below keeps a pointer
  // into this string, which therefore has to outlive it.
  const std::string sixty(60, 'p');
  // The text "8081" under ProxyPort expects 3128, the reader's default, and not the 8080 of the
  // first-run table. SlideShowPause as text likewise gives 30 seconds, while the number 15 gives
  // 15000 milliseconds.
  const std::vector<TStartCase> cases = {
      {"ProxyPort", true, 0, "8081", [](const TStartupSettings& s) { EXPECT_EQ(s.Engine.ProxyPort, 3128); }},
      {"ProxyAddress", true, 0, sixty.c_str(),
       [&](const TStartupSettings& s) { EXPECT_EQ(s.Engine.ProxyAddress, sixty.substr(0, 50)); }},
      {"SlideShowPause", true, 0, "15", [](const TStartupSettings& s) { EXPECT_EQ(s.Viewer.SlideShowMs, 30000); }},
      {"SlideShowPause", false, 15, "", [](const TStartupSettings& s) { EXPECT_EQ(s.Viewer.SlideShowMs, 15000); }},
      {"WindowState", false, 2, "",
       [](const TStartupSettings& s) { EXPECT_EQ(s.Window.State, TStartWindowState::kDesigned); }},
      {"WindowState", false, 0, "",
       [](const TStartupSettings& s) { EXPECT_EQ(s.Window.State, TStartWindowState::kNormal); }},
      {"ThumbSize", false, 7, "", [](const TStartupSettings& s) { EXPECT_EQ(s.Viewer.ThumbPixels, 150); }},
      {"ThumbSize", false, 2, "", [](const TStartupSettings& s) { EXPECT_EQ(s.Viewer.ThumbPixels, 50); }},
      {"ColorScheme", true, 0, "office2007blue",
       [](const TStartupSettings& s) { EXPECT_EQ(s.Window.ColorScheme, ""); }},
      {"ColorScheme", true, 0, "Office2007Silver",
       [](const TStartupSettings& s) { EXPECT_EQ(s.Window.ColorScheme, "Office2007Silver"); }},
      {"ShowPictures", false, 0, "", [](const TStartupSettings& s) { EXPECT_EQ(s.BrowserFlags, 96u); }},
      {"ProxyPassword", true, 0, "c2VjcmV0",
       [](const TStartupSettings& s) { EXPECT_EQ(s.Engine.ProxyPassword, "secret"); }},
      {"DDir", true, 0, "/srv/media", [](const TStartupSettings& s) { EXPECT_EQ(s.Engine.DDir, "/srv/media/"); }},
  };
  for (const TStartCase& c : cases) {
    // The checks sit in lambdas shared by one loop, so without this trace a failure would not tell
    // which case and value it belongs to.
    SCOPED_TRACE(std::string(c.Name) +
                 (c.Text ? " as text " + std::string(c.TextValue) : " = " + std::to_string(c.Number)));
    // Removing the key stops one case's value from leaking into the next. The defaults must be
    // written before the case's own value, so that the value under test is an overwrite of a
    // first-run setting.
    platform::RegDeleteKey(TRegRoot::kCurrentUser, foundation::kSettingsKey);
    WriteDefaultSettings(Inputs());
    if (c.Text) {
      WriteSettingText(c.Name, c.TextValue);
    } else {
      WriteSettingDWord(c.Name, c.Number);
    }
    c.Check(ReadStartupSettings("/docs/My Downloads/"));
  }
}

TEST_F(SettingsTest, EngineSettingsReachTheEngineOptionsAndTheClient) {
  // The options are global to the process. They are initialised here so the settings land on a
  // known base, and again at the end so later tests do not see this test's proxy and folders.
  engine::InitParams();
  TEngineSettings s;
  s.DDir = "/srv/d/";
  s.Channels = 4;
  s.ProxyAddress = "proxy.local";
  // 3129 is neither the reader's default 3128 nor the first-run 8080, so finding it in the options
  // proves it was copied. Channels is 4 instead of 10 for the same reason.
  s.ProxyPort = 3129;
  s.UserAgent = "Agent/1";
  s.UseNTLM = false;
  ApplyEngineSettings(s, "/tmp/vt/");
  EXPECT_EQ(engine::Params().DDir, "/srv/d/");
  EXPECT_EQ(engine::Params().TempDir, "/tmp/vt/");
  EXPECT_EQ(engine::Params().Channels, 4);
  EXPECT_EQ(engine::Params().ProxyPort, 3129);
  EXPECT_EQ(engine::Params().DefaultPage, "default.htm");
  EXPECT_EQ(net::ClientSettings().DefaultUserAgent, "Agent/1");
  engine::InitParams();
}

TEST_F(SettingsTest, FirstRunFoldersMoveUnderTheDocumentsFolderInAnyCase) {
  struct TCase {
    const char* Stored;
    const char* Expected;
  };
  // The first two rows differ only in case and must both move; the third is a folder of the user's
  // own and must stay.
  for (const TCase& c : {TCase{"C:\\Download\\", "/docs/My Downloads/"}, TCase{"c:\\DOWNLOAD\\", "/docs/My Downloads/"},
                         TCase{"/srv/mine/", "/srv/mine/"}}) {
    WriteSettingText("DDir", c.Stored);
    // PDir is put back in each round because the migration replaces it, and it must move even in
    // the round where DDir stays.
    WriteSettingText("PDir", "C:\\Projects\\");
    MigrateFolders("/docs/My Downloads/", "/docs/My Projects/");
    EXPECT_EQ(ReadSettingText("DDir", ""), c.Expected) << c.Stored;
    EXPECT_EQ(ReadSettingText("PDir", ""), "/docs/My Projects/");
  }
}

TEST_F(SettingsTest, TheVersionCheckIsDueOnWholeIntervalsBeforeToday) {
  // A fixed day keeps the result independent of the clock; the rows are written as distances from
  // it.
  const int32_t today = 46000;
  struct TCase {
    bool Enabled;
    int32_t Index;
    std::optional<int32_t> Last;
    bool Due;
  };
  // Index 6 means 30 days, so 30 and 60 days ago are due and 31 is not. Index 11 is one past the
  // end of the interval table and never due, and index 0 means two days. A check made today, no
  // recorded check and a switched-off check all answer no.
  const TCase cases[] = {
      {true, 6, today - 30, true},   {true, 6, today - 31, false},   {true, 6, today, false},
      {true, 6, today - 60, true},   {true, 6, std::nullopt, false}, {false, 6, today - 30, false},
      {true, 11, today - 30, false}, {true, 0, today - 2, true},
  };
  for (const TCase& c : cases) {
    // The message shows the distance in days instead of the day number, with -1 standing for no
    // recorded check.
    EXPECT_EQ(VersionCheckDue(c.Enabled, c.Index, c.Last, today), c.Due)
        << c.Enabled << " " << c.Index << " " << (c.Last ? today - *c.Last : -1);
  }
}

}  // namespace
}  // namespace vt::ui
