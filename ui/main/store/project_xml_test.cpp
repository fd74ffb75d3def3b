// The project XML: the template and its setters, and loading and saving the
// window's project document.
#include "ui/main/store/project_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"
#include "ui/main/session_log.h"

namespace vt::ui {
namespace {

// Gives each test working logs and an empty project document. The log folder, the log switch, the
// session log and the project document are reached through free functions and outlive the fixture
// object, so what SetUp turns on TearDown has to put back, or one test would see what another
// left.
class ProjectXmlTest : public vt::testing::TempFolderTest {
 protected:
  // The log folder is created and named before the switch goes on, so the first traced line
  // already has a place to go. The session log must exist before a test saves or loads, since the
  // tests read its lines through SessionLog().
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directories(Path("logs"));
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("logs") + "/"));
    foundation::SetLogSwitch(true);
    CreateSessionLog();
    ResetProjectDocument();
  }
  // Undoes SetUp backwards: logging is off and no longer points into the temporary folder by the
  // time the base class cleans up.
  void TearDown() override {
    ResetProjectDocument();
    FreeSessionLog();
    foundation::SetLogSwitch(false);
    foundation::SetLogFolder(u"");
    TempFolderTest::TearDown();
  }
  std::string TraceLog() const { return ReadFile(Path("logs/vt.log")); }
  // Every element's text, in file order ("-" for a missing one).
  static std::vector<std::string> Texts(const platform::TXmlDocument& document) {
    std::vector<std::string> texts;
    // An element that is present without text yields "", so "-" stands only for one that is
    // absent.
    for (const char* element : kProjectElements) texts.push_back(ProjectElementText(document, element).value_or("-"));
    return texts;
  }
};

TEST_F(ProjectXmlTest, GoldenTemplate) {
  // This is the raw template: a blank before "?>", no line breaks, and a lone comma in "other".
  // The saved document further down differs in all three.
  EXPECT_EQ(ProjectTemplateText(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><project><projecturl></projecturl>"
            "<projectname></projectname><loadwithinstartingurl></loadwithinstartingurl>"
            "<loadfromstartingserver></loadfromstartingserver><followlinks></followlinks><depth></depth>"
            "<subdir></subdir><graphics></graphics><video></video><audio></audio><other>,</other>"
            "<rfilesin></rfilesin><rfilesout></rfilesout><skip></skip><folder></folder><minsize></minsize>"
            "<maxsize></maxsize><minheight></minheight><maxheight></maxheight><minwidth></minwidth>"
            "<maxwidth></maxwidth><banners></banners><imageindex></imageindex><version></version><mask></mask>"
            "<status></status><date></date><psize></psize><nfiles></nfiles><dsize></dsize><dfiles></dfiles>"
            "<queue></queue><errors></errors></project>");

  const std::string temp = Path("temp") + "/";
  std::filesystem::create_directories(temp);
  WriteFile("temp/default.xml", "an older template that is longer than nothing");
  // The constructor writes the file and fills the document, and the two differ afterwards:
  // "imageindex" is empty in the file but "16" in the document.
  TXMLTemplate created(temp);
  // The file holds the template text; the document the template's values.
  EXPECT_EQ(ReadFile(temp + kTemplateFileName), ProjectTemplateText());
  // Asked from the program instead of spelled out, so the expected texts hold for every build. It
  // must not be empty, or a "version" never filled in would pass unnoticed.
  const std::string build = ProgramBuildNumber();
  EXPECT_FALSE(build.empty());
  // The values stand in the order of kProjectElements. "other" is the eleventh and expected empty,
  // so the template's comma does not survive the constructor.
  EXPECT_EQ(
      Texts(created.Document()),
      (std::vector<std::string>{"",  "",  "0", "1", "1", "0",  "1",   "0", "0", "0", "",  "",  "",  "",  "",  "0", "0",
                                "0", "0", "0", "0", "1", "16", build, "",  "",  "",  "0", "0", "0", "0", "0", "0"}));
  std::string stream;
  // Saving writes a line break after the declaration and after the root, nothing between the
  // elements, and an empty element as an opening and closing pair.
  created.SaveToStream(stream);
  EXPECT_EQ(stream,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<project><projecturl></projecturl>"
            "<projectname></projectname><loadwithinstartingurl>0</loadwithinstartingurl>"
            "<loadfromstartingserver>1</loadfromstartingserver><followlinks>1</followlinks><depth>0</depth>"
            "<subdir>1</subdir><graphics>0</graphics><video>0</video><audio>0</audio><other></other>"
            "<rfilesin></rfilesin><rfilesout></rfilesout><skip></skip><folder></folder><minsize>0</minsize>"
            "<maxsize>0</maxsize><minheight>0</minheight><maxheight>0</maxheight><minwidth>0</minwidth>"
            "<maxwidth>0</maxwidth><banners>1</banners><imageindex>16</imageindex><version>" +
                build +
                "</version><mask></mask><status></status><date></date><psize>0</psize><nfiles>0</nfiles>"
                "<dsize>0</dsize><dfiles>0</dfiles><queue>0</queue><errors>0</errors></project>\n");
  // A template folder that cannot take the file raises.
  EXPECT_THROW(TXMLTemplate(Path("missing") + "/"), platform::EXmlDocumentError);
}

// Runs setters in different orders on fresh templates and checks which limits remain. The setters
// that touch "minsize" and "maxsize" overwrite them, so the last one to write decides, not the
// largest value.
TEST_F(ProjectXmlTest, SetterOrderDecidesTheSizeLimits) {
  using TStep = std::function<void(TXMLTemplate&)>;
  const TStep pictures = [](TXMLTemplate& t) { t.SetPictures(true); };
  const TStep noPictures = [](TXMLTemplate& t) { t.SetPictures(false); };
  const TStep video = [](TXMLTemplate& t) { t.SetVideo(true); };
  const TStep audio = [](TXMLTemplate& t) { t.SetAudio(true); };
  // The step runs long after this call has returned, so it keeps its own copy of the text.
  auto types = [](std::string value) { return TStep([value](TXMLTemplate& t) { t.SetFTypes(value); }); };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    const char* MinSize;
    const char* MaxSize;
    const char* Other;
  };
  // With pictures, video, audio the limit ends at audio's 4000; reversed, it ends at the pictures'
  // 1500. A type list sets limits only when it holds a whole group: "exe,rar,zip," lacks the rest
  // of the program group and gives 0 and 0, while flash plus program gives 100000, not flash's
  // 5000. A list without a group writes zeros over earlier limits, but an empty list leaves them
  // alone and stores just a comma.
  const TCase cases[] = {
      {"nothing set", {}, "0", "0", ""},
      {"pictures, video, audio", {pictures, video, audio}, "1", "4000", ""},
      {"audio, video, pictures", {audio, video, pictures}, "1", "1500", ""},
      {"false never resets", {pictures, noPictures}, "1", "1500", ""},
      {"empty types write a comma only", {pictures, types("")}, "1", "1500", ","},
      {"flash group", {types("swf,flv,")}, "1", "5000", "swf,flv,"},
      {"document group",
       {types("doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,")},
       "1",
       "5000",
       "doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,"},
      {"flash then program group",
       {types("swf,flv,exe,rar,zip,cab,jar,com,arj,7z,")},
       "1",
       "100000",
       "swf,flv,exe,rar,zip,cab,jar,com,arj,7z,"},
      {"no group", {types("jpe,")}, "0", "0", "jpe,"},
      {"types after pictures overwrite", {pictures, types("jpe,")}, "0", "0", "jpe,"},
      {"pictures after types overwrite", {types("swf,flv,"), pictures}, "1", "1500", "swf,flv,"},
      {"a group cut short is none", {types("exe,rar,zip,")}, "0", "0", "exe,rar,zip,"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new template for each case starts again from limits of 0 and 0, so nothing carries over
    // from the case before.
    TXMLTemplate filled(Home() + "/");
    for (const TStep& step : c.Steps) step(filled);
    EXPECT_EQ(ProjectElementText(filled.Document(), "minsize"), c.MinSize);
    EXPECT_EQ(ProjectElementText(filled.Document(), "maxsize"), c.MaxSize);
    EXPECT_EQ(ProjectElementText(filled.Document(), "other"), c.Other);
  }

  // The plain setters write their element as given; the flags "1" and "0".
  TXMLTemplate filled(Home() + "/");
  // Markup characters are passed in plain and read back plain; callers must not escape them first,
  // or the escapes would become part of the name.
  filled.SetPName("Cats & <Dogs>");
  filled.SetPURL("aHR0cDovL2V4YW1wbGUuY29tLw==");
  filled.SetFolder("/home/u/Downloads/Cats/");
  filled.SetMask("<projectname>_<i>");
  filled.SetDepth(3);
  filled.SetVideo(true);
  EXPECT_EQ(ProjectElementText(filled.Document(), "projectname"), "Cats & <Dogs>");
  EXPECT_EQ(ProjectElementText(filled.Document(), "projecturl"), "aHR0cDovL2V4YW1wbGUuY29tLw==");
  EXPECT_EQ(ProjectElementText(filled.Document(), "folder"), "/home/u/Downloads/Cats/");
  EXPECT_EQ(ProjectElementText(filled.Document(), "mask"), "<projectname>_<i>");
  EXPECT_EQ(ProjectElementText(filled.Document(), "depth"), "3");
  EXPECT_EQ(ProjectElementText(filled.Document(), "video"), "1");
  // Still the constructor's "0": switching video on leaves the pictures flag alone.
  EXPECT_EQ(ProjectElementText(filled.Document(), "graphics"), "0");
}

TEST_F(ProjectXmlTest, SettersSkipMissingElementsAndNeverAddAny) {
  TXMLTemplate filled(Home() + "/");
  WriteFile("short.xml", "<?xml version=\"1.0\"?><project><graphics>0</graphics><other>,</other></project>");
  // Replaces the full document from the constructor with one that has only "graphics" and "other".
  filled.LoadTemplateFile(Path("short.xml"));
  // This setter also writes the size limits. Here only "graphics" can take its value, and the
  // absent limits must not stop it.
  filled.SetPictures(true);
  filled.SetMask("<filename>");
  filled.SetFTypes("swf,flv,");
  EXPECT_EQ(ProjectElementText(filled.Document(), "graphics"), "1");
  EXPECT_EQ(ProjectElementText(filled.Document(), "other"), "swf,flv,");
  EXPECT_EQ(ProjectElementText(filled.Document(), "mask"), std::nullopt);
  EXPECT_EQ(ProjectElementText(filled.Document(), "minsize"), std::nullopt);
  // The count proves that "mask", "minsize" and "maxsize" were skipped, not appended; the file had
  // two elements and still has two.
  EXPECT_EQ(filled.Document().DocumentElement().ChildNodes().size(), 2u);
  // A text the file could not carry is refused, not written.
  EXPECT_THROW(filled.SetFTypes(std::string("a\x01,")), platform::EXmlDocumentError);
  EXPECT_EQ(ProjectElementText(filled.Document(), "other"), "swf,flv,");
}

TEST_F(ProjectXmlTest, ElementIntegersFallBackForAnythingButADecimal) {
  platform::TXmlDocument document;
  document.LoadFromMemory(
      "<project><a>800</a><b> 12 </b><c>-3</c><d>1.5</d><e></e><f>0x10</f><g>99999999999</g><h>+7</h><i>7kb</i>"
      "</project>");
  // The fallback passed is 1. Blanks around a number and a leading plus are accepted, so " 12 "
  // gives 12 and "+7" gives 7. "7kb" is refused as a whole instead of being read as 7, and
  // 99999999999 lies beyond the int32_t maximum of 2147483647.
  const std::pair<const char*, int32_t> cases[] = {{"a", 800}, {"b", 12}, {"c", -3}, {"d", 1}, {"e", 1},
                                                   {"f", 1},   {"g", 1},  {"h", 7},  {"i", 1}, {"missing", 1}};
  for (const auto& [name, value] : cases) EXPECT_EQ(ProjectElementInt(document, name, 1), value) << name;
  // An empty document has no elements to read or write.
  platform::TXmlDocument empty;
  EXPECT_EQ(ProjectElementText(empty, "mask"), std::nullopt);
  // The result is false because there was no element to write to; the setter does not create one.
  EXPECT_FALSE(SetProjectElementText(empty, "mask", "x"));
  EXPECT_EQ(ProjectElementInt(empty, "depth", 5), 5);
}

// Follows one document through save, reset and load, then saves it repeatedly while another thread
// reads the mask. The working directory is compared at the very end, so it covers every save and
// load in between.
TEST_F(ProjectXmlTest, PDocSavesAndLoadsWithoutMovingTheWorkingDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  {
    TXMLTemplate filled(Home() + "/");
    filled.SetMask("<i>_<filename>");
    filled.SetPName("Caf\xc3\xa9");
    std::string stream;
    filled.SaveToStream(stream);
    // The window's document gets its content as serialized text, so it does not depend on the
    // template object, which ends with this block.
    PDoc().LoadFromMemory(stream);
  }
  const std::string file = Path("projects/Cafe.xml");
  std::filesystem::create_directories(Path("projects"));
  ASSERT_TRUE(SavePDocToFile(file));
  // No load has happened yet: a successful save is enough to make the document's mask the current
  // one.
  EXPECT_EQ(CurrentMask(), "<i>_<filename>");
  const std::string saved = ReadFile(file);
  EXPECT_EQ(saved.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"), 0u);
  EXPECT_NE(saved.find("<projectname>Caf\xc3\xa9</projectname>"), std::string::npos);

  // Empties the document first, so what is checked next can only have come from the file.
  ResetProjectDocument();
  ASSERT_TRUE(LoadPDocFromFile(file));
  EXPECT_EQ(LastPDocFile(), file);
  EXPECT_EQ(CurrentMask(), "<i>_<filename>");
  EXPECT_EQ(ProjectElementText(PDoc(), "projectname"), "Caf\xc3\xa9");

  // The local-name hook reads the mask on parser threads meanwhile.
  {
    std::atomic<bool> stop = false;
    // The reader touches only CurrentMask, never PDoc, which the main thread is editing. Any value
    // other than the two masks would mean a half-written string was seen.
    std::thread reader([&stop] {
      while (!stop) {
        const std::string mask = CurrentMask();
        if (mask != "<i>_<filename>" && mask != "<projectname>") ADD_FAILURE() << mask;
      }
    });
    for (int i = 0; i < 20; ++i) {
      // Even rounds write "<projectname>" and odd ones "<i>_<filename>". The last round is 19, so
      // the file ends with the mask expected after the reload.
      SetProjectElementText(PDoc(), "mask", i % 2 ? "<i>_<filename>" : "<projectname>");
      ASSERT_TRUE(SavePDocToFile(file));
    }
    // Must come before the join, which would otherwise wait forever on the reader's loop.
    stop = true;
    reader.join();
  }
  ASSERT_TRUE(LoadPDocFromFile(file));
  EXPECT_EQ(CurrentMask(), "<i>_<filename>");

  // A file without "mask" leaves CurrentMask as it was.
  WriteFile("projects/NoMask.xml", "<project><projectname>x</projectname></project>");
  ASSERT_TRUE(LoadPDocFromFile(Path("projects/NoMask.xml")));
  EXPECT_EQ(CurrentMask(), "<i>_<filename>");

  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  const std::string trace = TraceLog();
  // Entry and exit must follow each other directly, with CRLF line ends, so a failure line between
  // them would not match.
  EXPECT_NE(trace.find("Entering to SavePDoc.Saving PDoc to " + file + "\r\nExiting from SavePDoc\r\n"),
            std::string::npos);
  EXPECT_NE(trace.find("Entering to LoadPDoc.Loading PDoc from " + file + "\r\nExiting from LoadPDoc\r\n"),
            std::string::npos);
  // Only the start of the line is compared, because the time after it changes from run to run.
  EXPECT_EQ(SessionLog()->Lines().front().find("SavePDocToFile:Enter; Time: "), 0u);
}

TEST_F(ProjectXmlTest, SavingIntoAMissingFolderFailsLoggedAndChangesNothing) {
  PDoc().LoadFromMemory("<project><mask>new</mask></project>");
  const std::string file = Path("missing/Cats.xml");
  EXPECT_FALSE(SavePDocToFile(file));
  // The document holds "new", but a failed save does not hand its mask on.
  EXPECT_EQ(CurrentMask(), "");
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  EXPECT_NE(LastPDocError().find("No such file or directory"), std::string::npos) << LastPDocError();
  EXPECT_NE(TraceLog().find("SavePDocToFile: Saving XML to" + file + " failed"), std::string::npos) << TraceLog();
  const std::vector<std::string>& lines = SessionLog()->Lines();
  EXPECT_EQ(lines.back().find("SavePDocToFile:Exit; Time: "), 0u);
  // The failure is the last line but one and the exit line comes after it, so the exit is logged
  // on the failing path too.
  EXPECT_EQ(lines[lines.size() - 2].find("SavePDocToFile: Saving XML to" + file + " failed"), 0u);

  // An empty document is never written over a project file.
  WriteFile("Cats.xml", "<project><mask>kept</mask></project>");
  PDoc().Clear();
  // The cleared document is refused before the file is touched, so the old project stays readable.
  EXPECT_FALSE(SavePDocToFile(Path("Cats.xml")));
  EXPECT_EQ(ReadFile(Path("Cats.xml")), "<project><mask>kept</mask></project>");
}

TEST_F(ProjectXmlTest, DamagedFilesAreNamedLeftAloneAndLeavePDocEmpty) {
  const std::string good = "<project><mask>m</mask></project>";
  WriteFile("Good.xml", good);
  // A good load comes first, so that there is a last file and a current mask for the failed loads
  // to leave unchanged.
  ASSERT_TRUE(LoadPDocFromFile(Path("Good.xml")));
  struct TCase {
    const char* Name;
    std::string Content;
    const char* Reason;
  };
  // The HTML case is well formed and fails only on its root element. The binary case gives its
  // length, 7, because a string built from the bare literal would end at the first zero byte.
  const TCase cases[] = {
      {"Cut.xml", "<?xml version=\"1.0\"?><project><mask>x</mask><proj", "XML parse error"},
      {"Empty.xml", "", "XML document is empty"},
      {"Html.xml", "<html><body>not a project</body></html>", "root element is not \"project\""},
      {"Binary.xml", std::string("PK\x03\x04\0\0\xff", 7), "XML parse error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(c.Name, c.Content);
    // Comparing the content alone would miss a file rewritten with the same bytes; the time stamp
    // catches that.
    const auto stamp = std::filesystem::last_write_time(Path(c.Name));
    EXPECT_FALSE(LoadPDocFromFile(Path(c.Name)));
    EXPECT_NE(LastPDocError().find(c.Reason), std::string::npos) << LastPDocError();
    // A failed load empties the document instead of keeping the previous project, although the
    // last file and the mask stay those of Good.xml.
    EXPECT_TRUE(PDoc().DocumentElement().IsNull());
    EXPECT_EQ(LastPDocFile(), Path("Good.xml"));
    EXPECT_EQ(CurrentMask(), "m");
    EXPECT_EQ(ReadFile(Path(c.Name)), c.Content);
    EXPECT_EQ(std::filesystem::last_write_time(Path(c.Name)), stamp);
    // The trace grows from case to case, so the path in the text ties the line to this file.
    EXPECT_NE(TraceLog().find(std::string("LoadPDocFromFile: Loading XML from") + Path(c.Name) + " failed: "),
              std::string::npos);
  }
  EXPECT_FALSE(LoadPDocFromFile(Path("Missing.xml")));
  EXPECT_NE(LastPDocError().find("cannot read it"), std::string::npos) << LastPDocError();
}

}  // namespace
}  // namespace vt::ui
