// The gallery start page as written for a project tree: its blocks read back
// with libxml2's HTML parser, hostile names shown as text in a real view, the
// folder check, and a build that runs no events.
#include "ui/main/browser/gallery_page.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/model/project.h"
#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/browser/start_resources.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// A parsed page and lookups over it.
class TParsedPage {
 public:
  // The bytes are read as UTF-8. The options silence the parser's messages about imperfect markup
  // and forbid network access. If no document results, doc_ holds null and its deleter is not run.
  explicit TParsedPage(const std::string& html)
      : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "utf-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
             xmlFreeDoc) {}
  // Check this before looking anything up: without a document the lookups find nothing, so an
  // expectation that an element is absent would pass for the wrong reason.
  bool Ok() const { return doc_ != nullptr; }

  // Every element named `tag`, in document order.
  std::vector<xmlNode*> All(const char* tag) const {
    // The nodes belong to doc_, so they may be used only while this object lives. A null tag
    // collects elements of whatever name.
    std::vector<xmlNode*> found;
    Walk(xmlDocGetRootElement(doc_.get()), tag, found);
    return found;
  }
  xmlNode* ById(const std::string& id) const {
    // With duplicate ids the first element in document order wins.
    for (xmlNode* node : All(nullptr)) {
      if (Attr(node, "id") == id) return node;
    }
    return nullptr;
  }
  static std::string Attr(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return "<none>";
    std::string text(reinterpret_cast<const char*>(value));
    // libxml2 hands out a copy of the value, which the caller has to free.
    xmlFree(value);
    return text;
  }
  // Joins the text of the node and everything below it with nothing added between elements, which
  // is why the expected lines further down run into one another.
  static std::string Content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  // The first element named `tag` below `node`.
  static xmlNode* First(xmlNode* node, const char* tag) {
    std::vector<xmlNode*> found;
    // Starting at the children keeps the node itself and its siblings out of the result. The node
    // must not be null.
    Walk(node->children, tag, found);
    return found.empty() ? nullptr : found.front();
  }

 private:
  // Covers siblings by the loop and descendants by recursion, adding a node before its children,
  // which gives document order. Tag names match in either case.
  static void Walk(xmlNode* node, const char* tag, std::vector<xmlNode*>& found) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_ELEMENT_NODE &&
          (tag == nullptr || xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(tag)) == 0)) {
        found.push_back(node);
      }
      Walk(node->children, tag, found);
    }
  }
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc_;
};

// Gives the tests a project tree, a log and a private temporary folder below the test's home, so
// that a page can be built without the main window.
class GalleryPageTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    fs::create_directories(Path("log"));
    // Set before a build so that its messages land in log/vt.log, where TraceLines looks for them.
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("log/")));
    fs::create_directories(Path("projects"));
    fs::create_directories(Path("temp"));
    // The mode of a new folder depends on the process's umask. It is set outright because a folder
    // open to others gets no page.
    fs::permissions(Path("temp"), fs::perms::owner_all, fs::perm_options::replace);
    root_ = new QTreeWidgetItem(&tree_, {QStringLiteral("Default")});
  }

  // The trailing slash is part of the value: the page's path is this string with the file name
  // appended.
  std::string Temp() const { return Path("temp") + "/"; }
  std::string Xml(const std::string& name) const { return Path("projects/" + name + ".xml"); }

  // A project node for `name` with its XML (elements as given).
  QTreeWidgetItem* AddProject(const std::string& name, const std::map<std::string, std::string>& elements = {}) {
    // The element texts go in unescaped, so callers pass text that is already valid XML. The name
    // becomes a file name and must not contain a slash.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><project>";
    for (const auto& [element, text] : elements) xml += "<" + element + ">" + text + "</" + element + ">";
    xml += "</project>";
    WriteFile("projects/" + name + ".xml", xml);
    // The node's text is the full path of its XML file. Nodes are appended, so the first project
    // added has index 0.
    return new QTreeWidgetItem(root_, {QString::fromStdString(Xml(name))});
  }
  static void SaveThumbnail(const std::string& path, int width, int height, QColor colour = Qt::red) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPEG"));
  }

  std::string Build(const TGallerySources& extra = {}) {
    TGallerySources sources = extra;
    // Set after the copy, so a folder given in the extra sources is replaced while their other
    // members are kept.
    sources.TempFolder = Temp();
    return CreateProjectsThumbs(tree_, sources);
  }
  size_t TraceLines(const std::string& text) const {
    // A log that does not exist yet counts as empty. The loop counts occurrences of the text, so
    // two on one line count twice.
    const std::string log = fs::exists(Path("log/vt.log")) ? ReadFile(Path("log/vt.log")) : "";
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  QTreeWidget tree_;
  // Owned by tree_, which deletes it together with the project nodes below it.
  QTreeWidgetItem* root_ = nullptr;
};

TEST_F(GalleryPageTest, BlocksListTheNewestProjectFirstWithItsIndexStateAndThumbnail) {
  // Added first, so Alpha has index 0 and comes last on the page, which runs from index 2 down to
  // 0.
  AddProject("Alpha", {{"date", "01.02.2025 10:00:00"}, {"nfiles", "12"}, {"psize", "3.50 MByte(s)"}});
  AddProject("Beta", {{"nfiles", "4"}});
  QTreeWidgetItem* gamma = AddProject("Gamma");
  // Alpha: a wide thumbnail; Beta: an unreadable one; Gamma: none, and a
  // queue file, but its download runs.
  SaveThumbnail(Path("projects/Alpha.jpg"), 300, 150);
  WriteFile("projects/Beta.jpg", "not a picture");
  WriteFile("projects/Gamma.qnq", "queue");
  // Beta and Gamma both have a queue file, but Beta has no running download, so it reads "Download
  // not complete" and Gamma "Downloading". Alpha has no queue file and reads "Download complete".
  WriteFile("projects/Beta.qnq", "queue");
  engine::TDClass running;
  running.QueueCount = 1;
  // The node carries only the address of the download object, so that object has to outlive the
  // build.
  gamma->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&running)));

  const std::string path = Build();
  ASSERT_EQ(path, Temp() + "RecentProjects.htm");
  const TParsedPage page(ReadFile(path));
  ASSERT_TRUE(page.Ok());
  EXPECT_EQ(page.ById("empty"), nullptr);
  ASSERT_NE(page.ById("recent"), nullptr);

  struct TExpected {
    std::string Index, Name, Lines;
  };
  // The bytes C2 A0 are a no-break space in UTF-8. The literals are split after them because a hex
  // escape takes in every hex digit that follows: joined up, the 0 of "0Project" or the D of
  // "Downloading" would become part of the escape.
  const TExpected expected[] = {
      {"2", "Gamma",
       "Saved files:\xC2\xA0"
       "0Project size:\xC2\xA0"
       "0Project status:\xC2\xA0"
       "Downloading"},
      {"1", "Beta",
       "Saved files:\xC2\xA0"
       "4Project size:\xC2\xA0"
       "0Project status:\xC2\xA0"
       "Download not complete"},
      {"0", "Alpha",
       "Download date:\xC2\xA0"
       "01.02.2025 10:00:00Saved files:\xC2\xA0"
       "12Project size:\xC2\xA0"
       "3.50 MByte(s)"
       "Project status:\xC2\xA0"
       "Download complete"},
  };
  std::vector<xmlNode*> blocks;
  for (xmlNode* div : page.All("div")) {
    // A project's block is recognised by its click handler, which sets it apart from the page's
    // other div elements.
    if (TParsedPage::Attr(div, "onclick") != "<none>") blocks.push_back(div);
  }
  // Stops the test on a wrong count, since the code below indexes both lists and reads blocks[2].
  ASSERT_EQ(blocks.size(), std::size(expected));
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(TParsedPage::Attr(blocks[i], "onclick"), "javascript: location.href='" + expected[i].Index + "'");
    xmlNode* table = TParsedPage::First(blocks[i], "table");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(TParsedPage::Attr(table, "id"), "recproj:" + expected[i].Index);
    const std::vector<xmlNode*> cells = [&] {
      std::vector<xmlNode*> found;
      // Steps along the siblings of the first cell, so cells nested deeper are not counted. Text
      // nodes between the cells are skipped.
      for (xmlNode* cell = TParsedPage::First(table, "td"); cell != nullptr; cell = cell->next) {
        if (cell->type == XML_ELEMENT_NODE) found.push_back(cell);
      }
      return found;
    }();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(TParsedPage::Content(TParsedPage::First(cells[1], "h2")), expected[i].Name);
    // The four lines, without the page's own line breaks and indents.
    std::string lines = TParsedPage::Content(cells[1]);
    std::erase_if(lines, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    // The cell's text begins with the project's heading, so the lines are searched for within it
    // instead of compared with the whole.
    EXPECT_NE(lines.find(expected[i].Lines), std::string::npos) << lines;
  }
  // Alpha's picture fitted into the box, by its file address; Beta keeps
  // its block with an empty frame.
  xmlNode* alpha = TParsedPage::First(blocks[2], "img");
  ASSERT_NE(alpha, nullptr);
  // The picture is 300 by 150, so a width of 150 halves it and the height becomes 75, keeping its
  // proportions.
  EXPECT_EQ(TParsedPage::Attr(alpha, "width"), "150");
  EXPECT_EQ(TParsedPage::Attr(alpha, "height"), "75");
  // Going through QUrl undoes any percent-encoding, so the comparison is between plain paths.
  EXPECT_EQ(QUrl(QString::fromStdString(TParsedPage::Attr(alpha, "src"))).toLocalFile().toStdString(),
            Path("projects/Alpha.jpg"));
  EXPECT_EQ(TParsedPage::First(blocks[1], "img"), nullptr);
  EXPECT_NE(TParsedPage::First(blocks[1], "span"), nullptr);
}

TEST_F(GalleryPageTest, WithoutProjectsTheTipOffersTheNewProjectPanel) {
  const TParsedPage page(ReadFile(Build()));
  ASSERT_TRUE(page.Ok());
  // No news: no banner and no call that starts it.
  EXPECT_EQ(page.All("script").size(), 2u);
  EXPECT_EQ(page.ById("container"), nullptr);
  EXPECT_EQ(page.ById("recent"), nullptr);
  xmlNode* step = page.ById("p1");
  ASSERT_NE(step, nullptr);
  xmlNode* link = TParsedPage::First(step, "a");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(TParsedPage::Attr(link, "href"), "javascript:showPanel(0)");
  EXPECT_EQ(TParsedPage::Content(link), "New Project");
  EXPECT_NE(page.ById("p2"), nullptr);
  // The page's forms and the count choices the search sends.
  EXPECT_EQ(TParsedPage::Attr(page.ById("npurl"), "value"), "");
  EXPECT_EQ(page.All("option").size(), 11u);
}

TEST_F(GalleryPageTest, NewsMarkupStandsAtTheTopAndStartsTheBanner) {
  TGallerySources sources;
  sources.NewsPageText = [] {
    return std::string(
        "<div id=\"ads\"><div id=\"container\"><a class=\"ad\" href=\"#\"><h2>one</h2></a>"
        "<a class=\"ad\" href=\"#\"><h2>two</h2></a></div></div>");
  };
  const TParsedPage page(ReadFile(Build(sources)));
  ASSERT_TRUE(page.Ok());
  // Finding the element by its id shows that the news text went in as markup and was not escaped.
  ASSERT_NE(page.ById("container"), nullptr);
  const std::vector<xmlNode*> scripts = page.All("script");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(TParsedPage::Content(scripts[2]), "init();");
}

// Values typed by the user or named by a project reach the page as text: in
// a real view no markup of theirs runs.
TEST_F(GalleryPageTest, HostileNamesAndTypedTextStayText) {
  // Each value would set window.probe to its own number, so a failure tells which one ran: 1 for
  // the name, 2 for the search, 3 for the address. The latter two begin with quotes that would end
  // an attribute value.
  const std::string name = "<img src=x onerror=window.probe=1>";
  const std::string search = "\"><script>window.probe=2</script>";
  const std::string address = "'\"><img src=x onerror=window.probe=3>";
  AddProject(name);
  // Stored before the build, which fills the search and address boxes from these settings.
  WriteSettingText("LastWebSearch", search);
  WriteSettingText("LastNewProject", address);

  const std::string path = Build();
  const TParsedPage page(ReadFile(path));
  ASSERT_TRUE(page.Ok());
  // The parser decodes entities, so getting the exact text back shows that it was escaped once,
  // neither left raw nor escaped twice.
  EXPECT_EQ(TParsedPage::Attr(page.ById("keywords"), "value"), search);
  EXPECT_EQ(TParsedPage::Attr(page.ById("npurl"), "value"), address);
  xmlNode* block = page.ById("recproj:0");
  ASSERT_NE(block, nullptr);
  const std::vector<xmlNode*> headings = [&] {
    std::vector<xmlNode*> found;
    for (xmlNode* h2 : page.All("h2")) found.push_back(h2);
    return found;
  }();
  ASSERT_FALSE(headings.empty());
  // The project blocks come after the page's other headings, so the last one is this project's
  // name.
  EXPECT_EQ(TParsedPage::Content(headings.back()), name);
  for (xmlNode* picture : page.All("img")) EXPECT_EQ(TParsedPage::Attr(picture, "onerror"), "<none>");
  // The same two scripts as on a page without news: the typed script element did not become a
  // third.
  EXPECT_EQ(page.All("script").size(), 2u);

  QWebEngineView view;
  view.resize(800, 600);
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  view.load(QUrl::fromLocalFile(QString::fromStdString(path)));
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  // What the view shows of the block and the form, and a probe that no
  // injected handler set (pictures that fail load and fire their handlers
  // before load-finished).
  QVariant result;
  bool answered = false;
  // The answer arrives later through the event loop, and the callback writes to locals of this
  // test, so the wait below must come before they are read.
  view.page()->runJavaScript(
      QStringLiteral("[String(window.probe), document.getElementById('recproj:0').querySelector('td + td h2')"
                     ".textContent, document.getElementById('keywords').value].join('|')"),
      [&](const QVariant& value) {
        result = value;
        answered = true;
      });
  ASSERT_TRUE(WaitFor([&] { return answered; }));
  // A probe that was never set turns into the text "undefined", the first of the three parts
  // joined by bars.
  EXPECT_EQ(result.toString().toStdString(), "undefined|" + name + "|" + search);
}

TEST_F(GalleryPageTest, AFolderOfAnotherUserOrOpenToOthersGetsNoPage) {
  struct TCase {
    const char* What;
    uid_t Owner;
    fs::perms Mode;
  };
  const TCase cases[] = {
      {"another user's", 65534, fs::perms::owner_all},
      {"open to others", getuid(),
       fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read | fs::perms::group_exec |
           fs::perms::others_exec},
  };
  AddProject("Alpha");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The two cases use different folders, so the trace count at the end of one is not mixed with
    // the other's.
    const std::string folder = Path(std::string("foreign-") + (c.Owner == getuid() ? "mode" : "owner"));
    fs::create_directories(folder);
    // A page someone left there is never offered as the start page.
    WriteFile(folder.substr(Home().size() + 1) + "/RecentProjects.htm", "<a href='OpenProject'>planted</a>");
    // The page is planted and the mode set while the folder still belongs to the test's user;
    // after the change of owner either step could be refused.
    fs::permissions(folder, c.Mode, fs::perm_options::replace);
    // A group of -1 leaves the group as it is. Giving a folder to another user needs the privilege
    // to do so, and the test stops here without it.
    ASSERT_EQ(chown(folder.c_str(), c.Owner, static_cast<gid_t>(-1)), 0);
    int extracted = 0;
    TGallerySources sources;
    sources.TempFolder = folder + "/";
    sources.ExtractResources = [&] { ++extracted; };
    EXPECT_EQ(CreateProjectsThumbs(tree_, sources), "");
    // A second refusal, so that the trace count below can show that the reason is logged once per
    // folder and not at each attempt.
    EXPECT_EQ(CreateProjectsThumbs(tree_, sources), "");
    // The folder is refused before the page's resources are written into it.
    EXPECT_EQ(extracted, 0);
    EXPECT_EQ(ReadFile(folder + "/RecentProjects.htm"), "<a href='OpenProject'>planted</a>");
    EXPECT_EQ(TraceLines("temporary folder " + folder + "/ is not used"), 1u);
  }
}

// Building runs no events: a command queued meanwhile waits for the page to
// be whole, and a build asked for from inside the build is not started.
TEST_F(GalleryPageTest, BuildingRunsNoEventsAndDoesNotNest) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) AddProject(name);
  bool ran = false;
  // Due at once, but it can fire only when an event loop runs, so it reveals any event processing
  // during the build.
  QTimer::singleShot(0, [&] { ran = true; });
  int extracted = 0;
  std::string nested;
  TGallerySources sources;
  // This hook is called in the middle of the build, which gives the test a point from which to ask
  // for another one.
  sources.ExtractResources = [&] {
    ++extracted;
    EXPECT_TRUE(GalleryPageBuilding());
    nested = Build();
  };
  EXPECT_EQ(Build(sources), Temp() + "RecentProjects.htm");
  // Has to be checked before WaitFor, which runs events and lets the timer fire.
  EXPECT_FALSE(ran);
  EXPECT_EQ(extracted, 1);
  // The inner request is answered with the page's path, not with the empty string that a refused
  // folder gives.
  EXPECT_EQ(nested, Temp() + "RecentProjects.htm");
  EXPECT_FALSE(GalleryPageBuilding());
  // Shows that the timer was really pending, so the earlier check did not pass merely because it
  // could never fire.
  EXPECT_TRUE(WaitFor([&] { return ran; }));
}

}  // namespace
}  // namespace vt::ui
