/*
 * Checks the search project writer without a window or a network: the page URLs, language and skip
 * list as plain strings, then the project XML and the picture label on disk. The string tests
 * split CR LF lists into lines and compare entries. The disk tests share a fixture that sets up
 * the writer's folders, host and language file; they read elements back from the written file,
 * decoding the Base64 ones first. The file names and contents expected here are what a replaced
 * search relies on to find its earlier project.
 */
#include "ui/main/websearch/web_search.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "tests/support/test_paths.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/dialogs/form_url_encoding.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Splits at each CR LF and always adds the rest after the last one, so n separators give n + 1
// entries. Empty text gives one empty line, and a list that wrongly ended in CR LF would show up
// as one entry too many in the size checks.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(WebSearchPagesTest, ResultPagesAskEighteenResultsEach) {
  const std::vector<std::string> two = CrlfLines(SearchPageURLs("img.test", "en", "cats", 2));
  EXPECT_EQ(two, (std::vector<std::string>{"http://img.test/images?hl=en&q=cats&start=0",
                                           "http://img.test/images?hl=en&q=cats&start=18"}));
  // 200 results: 11 pages, the last one from 180.
  const std::vector<std::string> eleven = CrlfLines(SearchPageURLs("img.test", "en", "red cars", 200 / 18));
  // Integer division drops the remainder: 200 / 18 is 11, and the eleventh page starts at 10 * 18
  // = 180.
  ASSERT_EQ(eleven.size(), 11u);
  EXPECT_EQ(eleven.front(), "http://img.test/images?hl=en&q=red%20cars&start=0");
  EXPECT_EQ(eleven.back(), "http://img.test/images?hl=en&q=red%20cars&start=180");
  // Keywords are encoded whole: they never add query keys or paths.
  EXPECT_EQ(CrlfLines(SearchPageURLs("h", "de", "a&start=9/../x", 1)).front(),
            "http://h/images?hl=de&q=a%26start%3D9%2F%2E%2E%2Fx&start=0");
}

TEST(WebSearchPagesTest, TheLanguageComesFromTheLanguageFilesName) {
  // The last two cases are the fallback: "vt.int" has no underscore, and "vt_" has one with no
  // letters after it. The path case shows that folders before the file name do no harm.
  const std::pair<const char*, const char*> cases[] = {
      {"vt_en.int", "en"}, {"vt_ru.int", "ru"}, {"/p/lang/vt_de.int", "de"}, {"vt.int", "en"}, {"vt_", "en"}};
  for (const auto& [file, language] : cases) EXPECT_EQ(SearchLanguage(file), language) << file;
}

TEST(WebSearchPagesTest, TheSkipListNamesTheEnginesPicturesInTheUsersLanguage) {
  const std::vector<std::string> english = CrlfLines(SearchSkipList("img.test", "en"));
  ASSERT_EQ(english.size(), 38u);
  EXPECT_EQ(english.front(), "http://img.test/images/frame_remove.gif");
  EXPECT_EQ(english[10], "http://img.test/intl/en_ALL/images/logos/images_logo.gif");
  EXPECT_EQ(english[17], "http://img.test/images/nav_logo8.png");
  EXPECT_EQ(english[29], "http://img.test/images/nav_logo20.png");
  EXPECT_EQ(english.back(), "http://img.test/textinputassistant/tia.png");
  const std::vector<std::string> russian = CrlfLines(SearchSkipList("img.test", "RU"));
  // The language is given in capitals, yet the path must keep its lower-case "ru".
  EXPECT_EQ(russian[10], "http://img.test/intl/ru_ALL/images/logos/images_logo.gif");
}

class WebSearchXmlTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    places_.DefaultProjectsFolder = Path("projects") + "/";
    places_.DefaultDownloadFolder = "/downloads/";
    places_.TempFolder = Path("temp") + "/";
    places_.LanguageFile = "vt_en.int";
    places_.Host = "img.test";
    fs::create_directories(places_.TempFolder);
    // The program's temporary folder is the user's alone.
    fs::permissions(places_.TempFolder, fs::perms::owner_all);
  }
  // Parses the file anew on each call, so a test sees what is on disk now. An absent element gives
  // "<missing>", which keeps it apart from one that is present but empty, as "rfilesout" is in a
  // thumbnail search.
  std::string Element(const std::string& xml, const char* name) const {
    platform::TXmlDocument document;
    document.LoadFromMemory(ReadFile(xml));
    return ProjectElementText(document, name).value_or("<missing>");
  }
  TWebSearchPlaces places_;
};

// The project of a thumbnail search for "cats" of 36 results, whole. The
// golden file was reviewed against the element table line by line;
// VT_UPDATE_GOLDEN=1 writes it anew.
TEST_F(WebSearchXmlTest, AThumbnailSearchWritesTheGoldenProject) {
  const std::string xml = CreateWebSearch(places_, WebSearchProjectName("cats"), "cats", false, false, 36 / 18);
  ASSERT_EQ(xml, Path("projects") + "/Search for cats.xml");
  std::string text = ReadFile(xml);
  const std::string version = "<version>" + ProgramBuildNumber() + "</version>";
  // The build number changes between builds, so a fixed marker takes its place before the text is
  // compared or saved. If the element is absent, find returns npos and replace throws, which fails
  // the test before a golden file can be written.
  text.replace(text.find(version), version.size(), "<version>@BUILD@</version>");
  const std::string golden = vt::testing::SourcePath("testdata/ui/websearch/search-for-cats.xml");
  // The temporary stream closes at the end of this statement, so the read below already sees the
  // new file.
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(text, ReadFile(golden));
  EXPECT_EQ(foundation::Base64Decode(Element(xml, "rfilesin")), "q=tbn:\r\n x");
  EXPECT_EQ(Element(xml, "loadfromstartingserver"), "0");
  EXPECT_EQ(Element(xml, "rfilesout"), "");
}

TEST_F(WebSearchXmlTest, AFullSizeSearchSelectsTheResultLinksAndLeavesTheThumbnails) {
  const std::string xml = CreateWebSearch(places_, WebSearchProjectName("cats"), "cats", false, true, 1);
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(foundation::Base64Decode(Element(xml, "rfilesin")), "imgres?imgurl=\r\n x");
  EXPECT_EQ(foundation::Base64Decode(Element(xml, "rfilesout")), "q=tbn:\r\n x");
  EXPECT_EQ(Element(xml, "loadfromstartingserver"), "1");
  EXPECT_EQ(foundation::Base64Decode(Element(xml, "projecturl")), "http://img.test/images?hl=en&q=cats&start=0");
}

TEST_F(WebSearchXmlTest, KeywordsMakeNamesInsideTheProjectsFolderOrNone) {
  // Separators and wildcards each become "_" while dots stay, so "../../x" turns into the single
  // file name part ".._.._x" and cannot climb out of the folder.
  const std::pair<const char*, const char*> cases[] = {
      {"../../x", "Search for .._.._x"},
      {"a/b", "Search for a_b"},
      {"a\\b:c*?", "Search for a_b_c__"},
  };
  for (const auto& [keywords, name] : cases) {
    const std::string xml = CreateWebSearch(places_, WebSearchProjectName(keywords), keywords, false, false, 1);
    EXPECT_EQ(xml, Path("projects") + "/" + name + ".xml") << keywords;
    EXPECT_TRUE(fs::exists(xml)) << keywords;
    // The search itself asks for the keywords as typed.
    EXPECT_NE(foundation::Base64Decode(Element(xml, "projecturl")).find(FormUrlEncode(keywords, false)),
              std::string::npos);
  }
  for (const char* keywords : {"", "   ", "\t"}) {
    EXPECT_EQ(CreateWebSearch(places_, WebSearchProjectName(keywords), keywords, false, false, 1), "");
  }
  // A name nothing of the keywords is left in, or one too long, is refused.
  EXPECT_EQ(CreateWebSearch(places_, "Search for ", "x", false, false, 1), "");
  // With its prefix the name has 311 characters, more than the 255 bytes common file systems allow
  // for one name.
  EXPECT_EQ(
      CreateWebSearch(places_, WebSearchProjectName(std::string(300, 'k')), std::string(300, 'k'), false, false, 1),
      "");
  std::vector<std::string> written;
  // Walks the whole home folder, not just the projects folder, so an XML written elsewhere counts
  // too. Three files match the three accepted keywords; the refused calls must leave none.
  for (const auto& entry : fs::recursive_directory_iterator(Home())) {
    if (entry.path().extension() == ".xml" && entry.path().filename() != "default.xml") written.push_back(entry.path());
  }
  EXPECT_EQ(written.size(), 3u);
}

TEST_F(WebSearchXmlTest, ReplacingASearchEditsItsOwnXmlFromItsArchive) {
  const std::string xml = CreateWebSearch(places_, "Search for cats", "cats", false, false, 1);
  ASSERT_FALSE(xml.empty());
  platform::TXmlDocument document;
  document.LoadFromMemory(ReadFile(xml));
  SetProjectElementText(document, "status", "1");
  SetProjectElementText(document, "date", "yesterday");
  std::ofstream(xml, std::ios::binary) << document.SaveToMemory();
  // Packing removes the loose XML, as the next check confirms, so the replacing call can only get
  // the edited "status" and "date" from the archive.
  ZipProject(Path("projects") + "/Search for cats.vtp", true);
  ASSERT_FALSE(fs::exists(xml));

  // Switches to full size and three pages: the search's own elements must change while the other
  // two survive.
  EXPECT_EQ(CreateWebSearch(places_, "Search for cats", "cats", true, true, 3), xml);
  EXPECT_EQ(Element(xml, "status"), "1");
  EXPECT_EQ(Element(xml, "date"), "yesterday");
  EXPECT_EQ(CrlfLines(foundation::Base64Decode(Element(xml, "projecturl"))).size(), 3u);
  EXPECT_EQ(foundation::Base64Decode(Element(xml, "rfilesin")), "imgres?imgurl=\r\n x");
}

TEST_F(WebSearchXmlTest, TheProjectIconShowsTheProjectsPictureOrTheSearchPicture) {
  QLabel icon;
  icon.resize(10, 40);
  LoadProjectIcon(icon, "Dogs", places_.DefaultProjectsFolder, places_.TempFolder);
  EXPECT_EQ(icon.property("vtPicture").toString().toStdString(), places_.TempFolder + kSearchPicture);
  EXPECT_TRUE(fs::exists(places_.TempFolder + kSearchPicture));
  EXPECT_FALSE(icon.pixmap().isNull());

  QImage wide(200, 50, QImage::Format_RGB32);
  wide.fill(Qt::red);
  fs::create_directories(places_.DefaultProjectsFolder);
  ASSERT_TRUE(wide.save(QString::fromStdString(places_.DefaultProjectsFolder + "Dogs.jpg"), "JPEG"));
  LoadProjectIcon(icon, "Dogs", places_.DefaultProjectsFolder, places_.TempFolder);
  EXPECT_EQ(icon.property("vtPicture").toString().toStdString(), places_.DefaultProjectsFolder + "Dogs.jpg");
  // The height stays 40 and the width follows the 200 x 50 picture: 40 * 200 / 50 = 160.
  EXPECT_EQ(icon.width(), 160);
  EXPECT_EQ(icon.height(), 40);
}

}  // namespace
}  // namespace vt::ui
