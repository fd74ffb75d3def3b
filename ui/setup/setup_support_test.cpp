// The setup support around the program body: switches and what they do
// while a restart is pending, the setup marker, the end with its log,
// restart and self-removal, and the real program's exit code.
#include "ui/setup/setup_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "tests/support/test_paths.h"
#include "ui/setup/elevation.h"
#include "ui/setup/setup_fixture_test.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// The built-in English warning after filling: the title put in for "%s" ends with a blank, so the
// expected text does too.
constexpr char kWarning[] = "Please reboot system before running Quorvane Vistrel ";

class SetupSupportTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    // The text holds neither setup marker, so the program counts as unmarked until a test appends
    // one.
    WriteFile("prog/vistrel", "program");
    RecordingProgram("pkexec");
  }
  // The file is empty: Init() goes by its being there, not by its content.
  void PendRestart() const { WriteFile(std::string("run/") + kNeedRebootMarker, ""); }
  // The callbacks capture the fixture, so warnings, title and relaunches of several setup supports
  // in one test land in the same members; a test that loops over cases has to reset those it
  // compares per case. The level is captured by value and stays fixed for that system.
  TSetupSystem System(std::vector<std::string> arguments, int level = kIntegrityMedium) {
    TSetupSystem system;
    system.ProgramPath = Path("prog/vistrel");
    system.Arguments = std::move(arguments);
    system.IntegrityLevel = [level] { return level; };
    system.Warn = [this](const std::string& text) { warnings_.push_back(text); };
    system.SetTitle = [this](const std::string& title) { title_ = title; };
    system.RelaunchElevatedAndWait = [this] { ++relaunches_; };
    // Read at the call, not when the system is built, so the command in force is the one set at
    // that moment.
    system.RestartCommand = [this] { return restartCommand_; };
    return system;
  }
  // Whether the stand-in pkexec ran (given time to write its record).
  bool PkexecRan() const {
    WaitFor([] { return false; }, 300);
    return fs::exists(Path("pkexec.args"));
  }
  // Looks only at the top level of the folder, and the extension includes its dot. The order is
  // the directory's own, so callers check the count before they use the first name.
  std::vector<std::string> TempFiles(const std::string& extension) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("tmp"))) {
      if (entry.path().extension() == extension) names.push_back(entry.path().string());
    }
    return names;
  }

  std::vector<std::string> warnings_;
  // A start value no code under test sets, which tells "title never set" apart from "set to some
  // text".
  std::string title_ = "unchanged";
  int relaunches_ = 0;
  std::string restartCommand_;
};

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line reads it.
void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// 0xABC01973 with the low byte first: 73 19 C0 AB. The not-marked value 0xABBA1973 differs only in
// the third byte, BA for C0.
const std::string kMarker = {'\x73', '\x19', '\xC0', '\xAB'};
const std::string kNoMarker = {'\x73', '\x19', '\xBA', '\xAB'};

TEST_F(SetupSupportTest, SwitchesWhileARestartIsPendingSetTheExitCode) {
  struct TCase {
    std::vector<std::string> Arguments;
    bool Pending;
    int Level;
    int ExitCode;
    bool Warned;
    const char* LogLine;  // "" for none
    const char* Title;
  };
  // Traced for "/UnInstall" with a restart pending: at medium level the request needs elevation,
  // "/runas" is missing, so the code is 3 with the no-rights line. With "/S" and "/runas" at low
  // level it is 3 as well, because a silent run may not ask. At high or unknown level no elevation
  // is needed, and only the title changes.
  const TCase cases[] = {
      {{}, false, kIntegrityMedium, 0, false, "", "unchanged"},
      {{"/S", "/UnInstall", "/reboot=f"}, false, kIntegrityMedium, 0, false, "", "unchanged"},
      {{}, true, kIntegrityMedium, kExitRestartPending, true, kRestartPendingLogLine, "unchanged"},
      {{"/S"}, true, kIntegrityMedium, kExitRestartPending, false, kRestartPendingLogLine, "unchanged"},
      // Letter case counts: a small s is not silent, a small uninstall no request.
      {{"/s"}, true, kIntegrityMedium, kExitRestartPending, true, kRestartPendingLogLine, "unchanged"},
      {{"/uninstall", "/S"}, true, kIntegrityMedium, kExitRestartPending, false, kRestartPendingLogLine, "unchanged"},
      // Server switches after "-" or "/", in any case, pass quietly.
      {{"-REGSERVER"}, true, kIntegrityMedium, 0, false, "", "unchanged"},
      {{"/Embedding"}, true, kIntegrityMedium, 0, false, "", "unchanged"},
      {{"/instdir=/opt/vt", "/hwnd=12", "/DoNotRunQV", "/S"},
       true,
       kIntegrityMedium,
       kExitRestartPending,
       false,
       kRestartPendingLogLine,
       "unchanged"},
      // An uninstall request without rights, elevation not asked for.
      {{"/UnInstall"}, true, kIntegrityMedium, kExitNoRights, false, kNoRightsLogLine, "unchanged"},
      {{"/UnInstall", "/S", "/runas"}, true, kIntegrityLow, kExitNoRights, false, kNoRightsLogLine, "unchanged"},
      // Elevated, the request only names the window.
      {{"/UnInstall"}, true, kIntegrityHigh, 0, false, "", " Uninstall Quorvane Vistrel "},
      {{"/UnInstall"}, true, kIntegrityUnknown, 0, false, "", " Uninstall Quorvane Vistrel "},
  };
  for (const TCase& c : cases) {
    // Clears what the case before left, so the marker exists only when this case asks for it. A
    // missing file is no error here.
    fs::remove_all(Path("run/") + kNeedRebootMarker);
    if (c.Pending) PendRestart();
    warnings_.clear();
    title_ = "unchanged";
    std::string arguments;
    for (const std::string& argument : c.Arguments) arguments += argument + " ";
    SCOPED_TRACE(arguments + (c.Pending ? "(pending)" : ""));
    // Made inside the loop: each case starts with an empty log and exit code 0, and the mutex
    // object of the case before is already gone.
    TSetupSupport setup(System(c.Arguments, c.Level));
    setup.Init();
    EXPECT_EQ(setup.ExitCode(), c.ExitCode);
    EXPECT_EQ(warnings_, c.Warned ? std::vector<std::string>{kWarning} : std::vector<std::string>{});
    EXPECT_EQ(setup.Log(),
              std::string(c.LogLine).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.LogLine});
    EXPECT_EQ(title_, c.Title);
    // Held even when the exit code is 2 or 3: Init() only records the code and still goes on to
    // take the mutex.
    EXPECT_TRUE(setup.HoldsMutex());
    EXPECT_TRUE(setup.Scripts().empty());
  }
  // One look after the loop covers every case, since a start in any of them would have left the
  // record.
  EXPECT_FALSE(PkexecRan());
}

TEST_F(SetupSupportTest, AnUninstallRequestElevatesOnlyWhenTheUserAsks) {
  PendRestart();
  // The blank inside the folder name shows that an argument reaches pkexec whole; split at the
  // blank it would fill two lines of the record.
  TSetupSupport setup(System({"/UnInstall", "/runas", "/instdir=/opt/my apps"}));
  setup.Init();
  EXPECT_EQ(setup.ExitCode(), 0);
  ASSERT_TRUE(WaitForRecord("pkexec"));
  // The program again, with its own path and command line as parameters.
  EXPECT_EQ(Recorded("pkexec"),
            Path("prog/vistrel") + "\n" + Path("prog/vistrel") + "\n/UnInstall\n/runas\n/instdir=/opt/my apps\n");
}

TEST_F(SetupSupportTest, AMarkedProgramRelaunchesElevatedOnlyWhenAsked) {
  // The file is now "program" plus the four marker bytes, so the marker is at its very end and the
  // search finds it at once.
  AppendBytes(Path("prog/vistrel"), kMarker);
  PendRestart();
  struct TCase {
    std::vector<std::string> Arguments;
    int Level;
    int ExitCode;
    int Relaunches;
  };
  // Without "/UnInstall" the marker in the program file decides. Medium level needs elevation: no
  // "/runas", or "/S" beside it, gives 3 and no relaunch, while "/runas" alone relaunches once and
  // leaves the code at 0. High level needs no relaunch, asked for or not.
  const TCase cases[] = {
      {{}, kIntegrityMedium, kExitNoRights, 0},
      {{"/S", "/runas"}, kIntegrityMedium, kExitNoRights, 0},
      {{"/runas"}, kIntegrityMedium, 0, 1},
      {{"/runas"}, kIntegrityHigh, 0, 0},
      {{}, kIntegrityHigh, 0, 0},
  };
  for (const TCase& c : cases) {
    relaunches_ = 0;
    TSetupSupport setup(System(c.Arguments, c.Level));
    setup.Init();
    EXPECT_EQ(setup.ExitCode(), c.ExitCode);
    EXPECT_EQ(relaunches_, c.Relaunches);
    EXPECT_EQ(title_, "Quorvane Vistrel ");
    EXPECT_TRUE(warnings_.empty());  // a marked program never warns
  }
  // This relaunch goes through the system's callback, which only counts here, so pkexec must stay
  // untouched even in the case that relaunches.
  EXPECT_FALSE(PkexecRan());
}

TEST_F(SetupSupportTest, SetupMarkersAreFoundAtTheEndOrInTheLastBytes) {
  struct TCase {
    const char* Name;
    size_t Before;       // bytes before the marker
    std::string Mark;    // the four bytes
    size_t After;        // bytes after it
    std::string Ending;  // the last four bytes, when not the marker itself
    TSetupMark Expected;
  };
  // The window is the last 15500 bytes. With 4 + 15496 bytes the marker starts exactly at its
  // first byte and counts. With 1 + 4 + 15497 = 15502 bytes the window starts at offset 2 while
  // the marker starts at 1, so its first byte falls outside and the result is kNone.
  const TCase cases[] = {
      {"at the end", 20000, kMarker, 0, "", TSetupMark::kMarked},
      {"first byte of the last 15500", 0, kMarker, 15500 - 4, "", TSetupMark::kMarked},
      {"inside the last bytes", 100, kMarker, 5000, "", TSetupMark::kMarked},
      {"one byte too far", 1, kMarker, 15500 - 3, "", TSetupMark::kNone},
      {"not-marked ending stops the search", 100, kMarker, 100, "\x73\x19\xBA\xAB", TSetupMark::kNone},
      {"no marker", 30000, "", 0, "", TSetupMark::kNone},
      {"not-marked ending alone", 30000, "", 0, "\x73\x19\xBA\xAB", TSetupMark::kNone},
      {"short file", 0, "", 3, "", TSetupMark::kNone},
  };
  for (const TCase& c : cases) {
    const std::string path = Path(std::string("marks/") + c.Name);
    fs::create_directories(Path("marks"));
    // The fillers 'x' and 'y' occur in neither marker, so no match can arise by chance where
    // filler and marker meet.
    std::string bytes(c.Before, 'x');
    bytes += c.Mark + std::string(c.After, 'y') + c.Ending;
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(CheckSetupPayload(path), c.Expected) << c.Name;
  }
  EXPECT_EQ(CheckSetupPayload(Path("marks/missing")), TSetupMark::kNone);
  EXPECT_EQ(kNoMarker.size(), 4u);
}

// The restart is pending, yet the code stays 0 and the log empty: "/removeapp" is handled before
// the marker file is looked at, and Init() returns before it takes the mutex.
TEST_F(SetupSupportTest, RemoveAppStartsTheRemovalAndStopsThere) {
  PendRestart();
  TSetupSupport setup(System({"/removeapp", "/S"}));
  setup.Init();
  EXPECT_EQ(setup.ExitCode(), 0);
  EXPECT_TRUE(setup.Log().empty());
  EXPECT_FALSE(setup.HoldsMutex());
  // Must stop the test on failure, because the next line reads the first entry.
  ASSERT_EQ(setup.Scripts().size(), 1u);
  const std::string script = ReadFile(setup.Scripts()[0]);
  // The newlines around the text demand whole lines in this order: the script leaves the folder,
  // then removes it. Plain rmdir takes only an empty folder, so other files in it keep it in
  // place.
  EXPECT_NE(script.find("\ncd /\nrmdir -- '" + Path("prog") + "'\n"), std::string::npos);
  EXPECT_NE(script.find("rm -f -- '" + Path("prog/vistrel") + "'"), std::string::npos);
}

TEST_F(SetupSupportTest, TheEndSavesTheLogAndGivesTheMutexUp) {
  PendRestart();
  TSetupSupport setup(System({"/S"}));
  setup.Init();
  ASSERT_TRUE(platform::TNamedMutex::Open(kSetupMutexName) != nullptr);
  setup.Done();
  EXPECT_EQ(platform::TNamedMutex::Open(kSetupMutexName), nullptr);
  const std::vector<std::string> logs = TempFiles(".log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], setup.SavedLog());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(fs::path(logs[0]).filename().string().rfind("qvl", 0), 0u);
  // The log line keeps its own trailing blank, and saving adds the newline.
  EXPECT_EQ(ReadFile(logs[0]), std::string(kRestartPendingLogLine) + "\n");
  EXPECT_TRUE(TempFiles(".tmp").empty());
  EXPECT_TRUE(setup.Scripts().empty());
}

TEST_F(SetupSupportTest, ARestartRunsOnlyTheUsersCommandOnceInASilentRun) {
  const std::string recorder = RecordingProgram("restart");
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Command;
    bool Runs;
    bool Told;
  };
  // The command runs only for "f" together with "/S". Without "/S" the mode is dropped, "n" and
  // "p" ask for no restart, and "f" with an empty command makes Done() write the line that tells
  // the user to restart.
  const TCase cases[] = {
      {{"/reboot=f"}, recorder + " now", false, false},       {{"/S", "/reboot=n"}, recorder + " now", false, false},
      {{"/S", "/reboot=p"}, recorder + " now", false, false}, {{"/S", "/reboot=f"}, "", false, true},
      {{"/S", "/reboot=f"}, recorder + " now", true, false},
  };
  for (const TCase& c : cases) {
    // A record from an earlier case would otherwise pass for a run in this one.
    fs::remove(Path("restart.args"));
    restartCommand_ = c.Command;
    TSetupSupport setup(System(c.Arguments));
    setup.Init();
    setup.Done();
    if (c.Runs) {
      ASSERT_TRUE(WaitForRecord("restart"));
      EXPECT_EQ(Recorded("restart"), "now\n");
    } else {
      WaitFor([] { return false; }, 300);
      EXPECT_FALSE(fs::exists(Path("restart.args"))) << c.Command;
    }
    // The name is tested first, because a run that logged nothing saves no file and there would be
    // nothing to read.
    const bool told =
        !setup.SavedLog().empty() && ReadFile(setup.SavedLog()).find(kRestartYourselfLogLine) != std::string::npos;
    EXPECT_EQ(told, c.Told);
  }
}

TEST_F(SetupSupportTest, RemAppStartsTheSelfRemovalAtTheEnd) {
  TSetupSupport setup(System({"/remapp"}));
  setup.Init();
  // Init() only notes "/remapp"; the script may start no earlier than Done(), since the program
  // body still runs in between.
  EXPECT_TRUE(setup.Scripts().empty());
  setup.Done();
  ASSERT_EQ(setup.Scripts().size(), 1u);
  const std::string script = ReadFile(setup.Scripts()[0]);
  EXPECT_NE(script.find("rm -f -- '" + Path("prog/vistrel") + "'"), std::string::npos);
  // Unlike "/removeapp", this removal leaves the program's folder alone.
  EXPECT_EQ(script.find("rmdir"), std::string::npos);
}

TEST_F(SetupSupportTest, SetupTextsComeFromTheLanguageFile) {
  EXPECT_EQ(FillProductTitle(LoadSetupTexts().RebootFirst), kWarning);
  EXPECT_EQ(LoadSetupTexts(Path("missing.lng")).UninstallCaption, "Uninstall %s");
  // The Format line makes the bytes C3 A9 count as one UTF-8 letter. The file leaves out the
  // restart text, so that one must come from the built-in English: the fallback works text by
  // text, not file by file.
  WriteFile("utf8.lng", "[Intl File 4.0]\nFormat=UTF8\n[dlgInstall]\nilUninstCapt.Caption=D\xc3\xa9sinstaller %s\n");
  EXPECT_EQ(LoadSetupTexts(Path("utf8.lng")).UninstallCaption, "D\xc3\xa9sinstaller %s");
  EXPECT_EQ(LoadSetupTexts(Path("utf8.lng")).RebootFirst, "Please reboot system before running %s");
  // Without a Format line the single byte E9 is read as a code page letter and comes out as the
  // UTF-8 pair C3 A9.
  WriteFile("ansi.lng", "[Intl File 4.0]\n[dlgInstall]\nilRebootRun.Caption=Red\xe9marrez avant %s\n");
  EXPECT_EQ(LoadSetupTexts(Path("ansi.lng")).RebootFirst, "Red\xc3\xa9marrez avant %s");
}

// The real program: a silent start while a restart is pending ends with
// exit code 2 and leaves its log line in the temporary folder.
TEST_F(SetupSupportTest, TheProgramEndsWithTheSetupExitCodeAndItsLog) {
  PendRestart();
  QProcess program;
  // Setting an environment replaces the child's whole one, so it starts as a copy of this
  // process's.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("VT_TEST_COMMANDS"), QStringLiteral("1"));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QString::fromStdString(vt::testing::BuiltFile("vistrel")), {"/S", "--test-quit"});
  // Allows two minutes. The exit code means something only after the process has ended, and by
  // itself rather than by a crash, hence the check that follows.
  ASSERT_TRUE(program.waitForFinished(120000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), kExitRestartPending);
  const std::vector<std::string> logs = TempFiles(".log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(ReadFile(logs[0]), std::string(kRestartPendingLogLine) + "\n");
}

}  // namespace
}  // namespace vt::ui
