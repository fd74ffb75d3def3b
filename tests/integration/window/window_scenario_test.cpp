// One download project through the real window, as a person makes it: the
// program's own start in a fresh home, the wizard by keyboard alone, the
// crawl of a generated picture gallery on nginx with its Channels rows, and
// the results page's thumbnails, viewer and movie player. Every check reads what a person could: files, the file map by
// SQL (vtsql), the screen; the crawler program is the oracle of what a crawl
// of the same project saves. The steps share one window and run in order; a
// failed step ends the scenario and keeps its picture.
//
// The scenario crosses restarts of the program: a second project suspended
// under a German language, then a second start that resumes it and a third
// that finds the language and the window's place. Each start is a test of
// its own (WindowScenarioXvfbTest.*), run only by the driver
// (WindowScenarioPhasesXvfbTest) as a process of this program over the one
// home folder the driver keeps.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "tests/integration/window/scenario_phases.h"
#include "tests/support/access_log.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/ui/channel_rows.h"
#include "tests/support/ui/keyboard_input.h"
#include "tests/support/ui/scenario_steps.h"
#include "tests/support/ui/screen_checks.h"
#include "tests/support/ui/viewer_checks.h"
#include "ui/desktop/desktop_application.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/program_body.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_settings.h"

namespace vt::testing {
namespace {

namespace fs = std::filesystem;
using vt::ui::TWizardForm;

// Waits are conditions; these limits only end a scenario that hangs. A
// crawl of the whole gallery under the sanitizers on a loaded machine gets
// many times what it needs.
constexpr int kWaitMs = 20000;
constexpr int kCrawlMs = 300000;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files below `folder` (relative path -> content), without the engine's
// description files and temporary names.
std::map<std::string, std::string> SavedFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (name == "Descr.QN3" || name.starts_with("%&") || name.ends_with(".tmp")) continue;
    files[it->path().string().substr(folder.size())] = Contents(it->path().string());
  }
  return files;
}

// The lines of `before` gone from `after` ("- ") and those new in it ("+ ").
std::string Changes(const std::string& before, const std::string& after) {
  const std::vector<std::string> was = TextLines(before), is = TextLines(after);
  const std::set<std::string> wasSet(was.begin(), was.end()), isSet(is.begin(), is.end());
  std::string text;
  for (const std::string& line : was) {
    if (isSet.count(line) == 0) text += "- " + line + "\n";
  }
  for (const std::string& line : is) {
    if (wasSet.count(line) == 0) text += "+ " + line + "\n";
  }
  return text;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& files) {
  std::set<std::string> keys;
  for (const auto& [key, value] : files) keys.insert(key);
  return keys;
}

std::string Listing(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

std::string FileName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool IsPicture(const std::string& name) {
  return name.ends_with(".jpg") || name.ends_with(".png") || name.ends_with(".gif");
}

// The hue in a picture's file name: the first of its words (split at '-'
// and '.', a copy's number left off) that `hues` knows; "" for none.
template <typename THues>
std::string HueIn(const std::string& name, const THues& hues) {
  std::string word;
  for (char c : name + ".") {
    if (c != '-' && c != '.') {
      word += c;
      continue;
    }
    while (!word.empty() && std::isdigit(static_cast<unsigned char>(word.back())) != 0) word.pop_back();
    if (hues.count(word) != 0) return word;
    word.clear();
  }
  return "";
}

bool Near(const QColor& a, const QColor& b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The captions of the scenario's German language file (vt_de.int beside
// the program) that the steps look for: component, caption.
constexpr std::pair<const char*, const char*> kGermanCaptions[] = {
    {"File1", "&Datei"},   {"View1", "&Ansicht"},      {"Languages1", "&Sprachen"}, {"Download1", "&Herunterladen"},
    {"Exit1", "&Beenden"}, {"tbnSuspend", "Anhalten"}, {"Suspend1", "&Anhalten"},
};
constexpr char kGerman[] = "Deutsch";
constexpr char kGermanFile[] = "VT_de.int";
// What the first start leaves for the later ones to compare.
constexpr char kCatsResultsFile[] = "cats-results.txt";

// What the generated gallery says of itself.
struct TGallery {
  std::string Start, Slow, Movie;
  std::map<std::string, QColor> Hues;
  std::vector<std::string> Pictures;  // URL paths of the linked pictures
};

// The positions the movie players' seek bars ("FLVSeek") show, as each bar
// paints them.
class TSeekPositions : public QObject {
 public:
  TSeekPositions() { qApp->installEventFilter(this); }
  ~TSeekPositions() override { qApp->removeEventFilter(this); }
  const std::set<int>& Of(const QSlider* bar) { return positions_[bar]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* bar = qobject_cast<QSlider*>(watched);
    if (event->type() == QEvent::Paint && bar != nullptr && bar->objectName() == QStringLiteral("FLVSeek") &&
        bar->value() > 0) {
      positions_[bar].insert(bar->value());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::map<const QSlider*, std::set<int>> positions_;
};

class WindowScenarioXvfbTest : public TWindowTest {
 protected:
  // Under the driver, the home folder it keeps for every phase.
  WindowScenarioXvfbTest() : TWindowTest(ScenarioFolder()) {}

  void SetUp() override {
    TWindowTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run";
  }
  void TearDown() override {
    CloseProgram();
    TWindowTest::TearDown();
  }

  // Writes the gallery and serves it; under the driver, the gallery the
  // driver serves.
  TGallery ServeGallery() {
    TGallery gallery;
    std::string output;
    if (ScenarioFolder().empty()) {
      ServeGallerySite(nginx_, Path("site"), &output);
    } else {
      output = ReadFile(Path(kGalleryDescriptionFile));
    }
    const std::vector<std::string> lines = TextLines(output);
    if (lines.size() < 3) return gallery;
    gallery.Start = lines[0];
    gallery.Slow = lines[1];
    gallery.Movie = lines[2];
    for (size_t i = 3; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.starts_with("hue ")) {
        const size_t space = line.find(' ', 4);
        gallery.Hues[line.substr(4, space - 4)] = QColor(QString::fromStdString("#" + line.substr(space + 1)));
      } else if (line.starts_with("picture ")) {
        gallery.Pictures.push_back(line.substr(8));
      }
    }
    return gallery;
  }

  // The program's own start, in this process.
  vt::ui::TMainForm& StartProgram() {
    auto* app = dynamic_cast<vt::ui::TDesktopApplication*>(QCoreApplication::instance());
    EXPECT_NE(app, nullptr);
    // The news loader asks a closed port on this machine, never the net.
    vt::ui::WriteSettingText("NewsHost", "127.0.0.1:9");
    window_ = &vt::ui::StartMainWindow(*app, {});
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    return *window_;
  }
  // File > Exit while the window shows, and the form freed as the program
  // frees it.
  void CloseProgram() {
    if (window_ == nullptr) return;
    if (window_->isVisible()) {
      Named<QAction>("Exit1")->trigger();
      WaitFor([this] { return !window_->isVisible(); }, kWaitMs);
    }
    auto* app = dynamic_cast<vt::ui::TDesktopApplication*>(QCoreApplication::instance());
    if (app != nullptr && app->MainForm() != nullptr) app->MainForm()->Free();
    window_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The window's close button: the question whether to exit answered Yes,
  // then the form freed as the program frees it. False when the window
  // stayed.
  bool CloseByCloseButton() {
    Script().ExpectMessage("Are you sure to exit?", vt::ui::IDYES);
    window_->close();
    const bool closed = WaitFor([this] { return !window_->isVisible(); }, kWaitMs);
    CloseProgram();
    return closed;
  }

  // The caption of the menu or command `name`.
  QString Caption(const char* name) const {
    if (const auto* menu = window_->findChild<QMenu*>(QString::fromLatin1(name))) return menu->title();
    if (const auto* action = window_->findChild<QAction*>(QString::fromLatin1(name))) return action->text();
    return QStringLiteral("<none>");
  }
  // The captions of kGermanCaptions that are not German yet ("" for none).
  std::string NotGerman() const {
    std::string wrong;
    for (const auto& [name, caption] : kGermanCaptions) {
      if (Caption(name) != QString::fromUtf8(caption))
        wrong += std::string(name) + ": " + Caption(name).toStdString() + "\n";
    }
    return wrong;
  }

  // What a later start must find of the project `name` unchanged: its file
  // map's rows and its saved files by content.
  std::string Results(const std::string& name, const std::string& folder) const {
    std::string text;
    for (const std::string& row : Sql("SELECT PathField, URLField, SizeField FROM " + name + " ORDER BY PathField")) {
      text += row + "\n";
    }
    for (const auto& [path, content] : SavedFiles(folder)) {
      text += path + " " + std::to_string(std::hash<std::string>()(content)) + "\n";
    }
    return text;
  }

  // A component of the window by its name.
  template <typename T>
  T* Named(const char* name) const {
    T* found = window_ != nullptr ? window_->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString Status() const {
    const auto* label = window_->findChild<QLabel*>(QStringLiteral("lblStatus"));
    return label != nullptr ? label->text() : QString();
  }

  // `vtsql run` over the projects folder: the result's rows (the header
  // line left out), or the error text as the only row.
  std::vector<std::string> Sql(const std::string& text) const {
    std::string output;
    RunProgram({BuiltFile("vtsql"), "run", ProjectsFolder(), text}, "", &output);
    std::vector<std::string> rows = TextLines(output);
    if (!rows.empty() && !rows[0].starts_with("SQL error")) rows.erase(rows.begin());
    return rows;
  }

  // The files the crawler program saves from the project `name` as its XML
  // stands, into `folder`.
  std::map<std::string, std::string> OracleCrawl(const std::string& name, const std::string& folder) {
    platform::TXmlDocument document;
    document.LoadFromMemory(ReadFile(Xml(name)));
    engine::TDClass project;
    project.ResetDefaults();
    vt::ui::CopyProjectSettings(document, project);
    WriteFile("oracle.txt", engine::SaveObjectToText(project));
    std::string output;
    // The crawler counts the answers it was refused (the escaping links)
    // in its exit status: what it saved is what counts.
    RunProgram({BuiltFile("vistrel-crawl"), "-q", "-o", folder, "--project", Path("oracle.txt")}, "", &output);
    EXPECT_NE(output.find("Files saved"), std::string::npos) << output;
    return SavedFiles(folder + "/");
  }

  // The step's picture: the whole screen.
  TScenarioSteps steps_{[](const std::string& name) { return ScreenShot(name); }};
  TNginxServer nginx_;
  vt::ui::TMainForm* window_ = nullptr;
};

TEST_F(WindowScenarioXvfbTest, ADownloadProjectThroughTheWindow) {
  const TGallery gallery = ServeGallery();
  ASSERT_EQ(gallery.Pictures.size(), 300u);
  ASSERT_EQ(gallery.Hues.size(), 10u);
  std::string folder;  // the download folder, as the wizard offers it

  steps_.Run("first start and the wizard", [&] {
    StartProgram();
    const std::string page = window_->TempFolder() + "RecentProjects.htm";
    steps_.Check(WaitFor([&] { return fs::exists(page); }, kWaitMs), "the gallery page is written");
    steps_.Check(ReadFile(page).find("id=\"tip\"") != std::string::npos, "the gallery shows its tip");

    ExpectWizardIn(Script(), [&](TWizardForm& wizard) {
      ASSERT_EQ(QApplication::focusWidget(), wizard.findChild<QLineEdit*>("edtURL"));
      Type(QString::fromStdString(gallery.Start));
      Key(Qt::Key_Tab);
      Type(QStringLiteral("Cats"));
      Key(Qt::Key_Return);
      TabTo(wizard.findChild<QWidget*>("edtDepth"));
      Key(Qt::Key_A, Qt::ControlModifier);
      Type(QStringLiteral("3"));
      Key(Qt::Key_Return);
      // Pictures are on already; video too.
      TabTo(wizard.findChild<QWidget*>("cbxVideo"));
      Key(Qt::Key_Space);
      Key(Qt::Key_Return);
      Key(Qt::Key_Return);  // sizes as they are
      Key(Qt::Key_Return);  // dimensions as they are
      auto* mask = wizard.findChild<QLineEdit*>("edtMask");
      TabTo(mask);
      Key(Qt::Key_A, Qt::ControlModifier);
      Type(QStringLiteral("<filename>"));
      folder = wizard.findChild<QLineEdit*>("edtFolder")->text().toStdString();
      Key(Qt::Key_Return);
      Key(Qt::Key_Return);  // Start
    });
    // The note at the end of the download, not to be shown again.
    vt::ui::TPromptAnswer tick;
    tick.Fill = [](vt::ui::TDesktopForm& dialog) {
      dynamic_cast<vt::ui::TdlgInfo&>(dialog).NotShowAgainBox()->setChecked(true);
    };
    Script().Expect(vt::ui::TPromptKind::kDialog, "", tick);
    Named<QAction>("New2")->trigger();

    steps_.Check(fs::exists(Xml("Cats")), "the project is written", Xml("Cats"));
    const std::map<std::string, std::string> written = {
        {"projectname", "Cats"}, {"depth", "3"}, {"graphics", "1"}, {"video", "1"}, {"mask", "<filename>"}};
    for (const auto& [element, text] : written) {
      steps_.Check(XmlElement("Cats", element) == text, "the project's " + element + " is " + text,
                   XmlElement("Cats", element));
    }
    steps_.Check(!folder.empty() && XmlElement("Cats", "folder") == folder, "files go to the folder offered", folder);
  });

  std::map<std::string, std::string> saved;
  steps_.Run("the crawl", [&] {
    // While the crawl runs, the Channels rows on the screen are busy with
    // the site: several at one moment, each row moving on through the
    // site's files. The rows change faster than a wait looks, so they are
    // read at each change; the busiest moment is kept in a picture.
    auto* channels = Named<QTreeWidget>("ProjectLog");
    ASSERT_NE(channels, nullptr);
    const std::string site = gallery.Start.substr(0, gallery.Start.rfind('/') + 1);
    TChannelWatch watch(*channels, site, [&](size_t live) {
      if (live >= 2) GrabPng(*channels, steps_.StepName() + "-channels");
    });
    steps_.Check(WaitFor([&] { return !SavedFiles(folder).empty(); }, kCrawlMs), "files arrive",
                 Status().toStdString());
    // The results page comes up at a click while the crawl runs.
    Named<QAction>("tbnResults")->trigger();
    steps_.Check(WaitFor([&] { return Named<QWidget>("ResultsPanel")->isVisible(); }, kWaitMs),
                 "the results page shows during the crawl");
    steps_.Check(WaitFor([&] { return Status().endsWith(QStringLiteral("Download complete")); }, kCrawlMs),
                 "the download completes", Status().toStdString());
    steps_.Check(watch.MostLive() >= 2, "several Channels rows on the screen are busy at once",
                 ChannelListing(watch.Busiest()) + std::to_string(watch.Paints()) + " paints of the list");
    const std::vector<TShownChannel>& busiest = watch.Busiest();
    steps_.Check(std::all_of(busiest.begin(), busiest.end(),
                             [](const TShownChannel& row) {
                               return row.Channel.starts_with("HTTP") && row.Channel.ends_with(":");
                             }),
                 "each row is named by its channel", ChannelListing(busiest));
    // How many of the site's files a row is seen on depends on how often the
    // list paints during a crawl of a few seconds; a row seen on another file
    // than at the busiest moment has moved on.
    steps_.Check(watch.URLs().size() > busiest.size(), "the rows move on through the site's files",
                 std::to_string(watch.URLs().size()) + " URLs shown");
    const auto dialogs = [this] {
      const auto& records = Script().Records();
      return std::count_if(records.begin(), records.end(),
                           [](const vt::ui::TPromptRecord& r) { return r.Kind == vt::ui::TPromptKind::kDialog; });
    };
    // The wizard, then the information box.
    steps_.Check(WaitFor([&] { return dialogs() == 2; }, kWaitMs), "the information box came");
    steps_.Check(Script().Verify(), "only the expected questions were asked");

    saved = SavedFiles(folder);
    const std::map<std::string, std::string> oracle = OracleCrawl("Cats", Path("oracle"));
    // The crawler keeps the site's folders (the naming mask is the window's);
    // under the mask "<filename>" the window keeps one file per name and
    // content: the crawler's files by name, less the copies equal to a file
    // of their name.
    std::set<std::pair<std::string, std::string>> expected;  // name, content
    for (const auto& [path, content] : oracle) expected.insert({FileName(path), content});
    std::set<std::string> expectedNames, expectedContents, savedNames, savedContents;
    for (const auto& [name, content] : expected) {
      expectedNames.insert(name);
      expectedContents.insert(content);
    }
    for (const auto& [name, content] : saved) {
      savedNames.insert(name);
      savedContents.insert(content);
    }
    steps_.Check(saved.size() == expected.size() && savedContents == expectedContents,
                 "the window saves, by content, the files the crawler saves",
                 "window:\n" + Listing(Keys(saved)) + "crawler:\n" + Listing(Keys(oracle)));
    steps_.Check(std::includes(savedNames.begin(), savedNames.end(), expectedNames.begin(), expectedNames.end()),
                 "each of the crawler's file names is saved", Listing(savedNames));
    // The mask keeps file names alone: one flat folder.
    std::set<std::string> names;
    for (const auto& [name, content] : saved) names.insert(name);
    const auto count = [&](const std::string& prefix) {
      return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
    };
    steps_.Check(count("twin-red") == 1, "of the identical pair one copy stays", Listing(names));
    steps_.Check(count("pair-blue") == 2, "the different pair is kept twice, numbered", Listing(names));
    steps_.Check(count("deep-green") == 0, "nothing beyond the depth is saved");
    steps_.Check(count("clip-teal") == 1, "the movie is saved");
    steps_.Check(std::count_if(names.begin(), names.end(), IsPicture) == 299 + count("escape"),
                 "every linked picture is saved once (the identical pair as one)", Listing(names));
    // Nothing of the site lands outside the download folder.
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(Home())) {
      const std::string path = entry.path().string();
      if (path.starts_with(folder) || path.starts_with(Path("site")) || path.starts_with(Path("oracle"))) continue;
      const std::string name = FileName(path);
      if (name.starts_with("escape") || (IsPicture(name) && !HueIn(name, gallery.Hues).empty())) {
        outside.push_back(path);
      }
    }
    steps_.Check(outside.empty(), "nothing is saved outside the download folder",
                 Listing({outside.begin(), outside.end()}));

    // The file map lists exactly the saved files.
    std::set<std::string> mapped;
    for (const std::string& row : Sql("SELECT PathField FROM Cats")) mapped.insert(row);
    std::set<std::string> savedPaths;
    for (const auto& [name, content] : saved) savedPaths.insert(folder + name);
    steps_.Check(mapped == savedPaths, "the file map's rows are the saved files",
                 "map:\n" + Listing(mapped) + "saved:\n" + Listing(savedPaths));
    const std::vector<std::string> counted = Sql("SELECT COUNT(*) FROM Cats");
    steps_.Check(counted.size() == 1 && counted[0] == std::to_string(saved.size()), "the map counts the saved files",
                 counted.empty() ? "" : counted[0]);
  });

  steps_.Run("thumbnails", [&] {
    std::set<std::string> pictures;
    for (const auto& [name, content] : saved) {
      if (IsPicture(name)) pictures.insert(name);
    }
    // The project's root node: its files are the list's items.
    auto* tree = Named<QTreeWidget>("ProjectMap");
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    tree->scrollToItem(root);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(root).center());
    auto* view = Named<QAbstractItemView>("EasyListViewer");
    ASSERT_NE(view, nullptr);
    const auto listed = [view] {
      std::set<std::string> names;
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        names.insert(view->model()->index(row, 0).data().toString().toStdString());
      }
      return names;
    };
    const auto listedPictures = [&] {
      std::set<std::string> names;
      for (const std::string& name : listed()) {
        if (IsPicture(name)) names.insert(name);
      }
      return names;
    };
    steps_.Check(WaitFor([&] { return listedPictures() == pictures; }, kWaitMs), "the list shows the saved pictures",
                 Listing(listedPictures()));

    // Page by page through the list: every cell on the screen shows its
    // picture's hue (the screen is taken again until the thumbnails are
    // drawn), and every picture comes on the screen once.
    // The window made large enough for several rows of cells, on the screen.
    window_->move(0, 0);
    window_->resize(1200, 760);
    ASSERT_TRUE(
        WaitFor([this] { return window_->frameGeometry().right() < 1280 && window_->width() >= 1100; }, kWaitMs));
    // The download ended before the window grew: its panel is down to its
    // bar, drawn whole, and the pages above take the room.
    const QWidget& panel = *Named<QWidget>("StatAndProgressPanel");
    steps_.Check(WaitFor([&] { return vt::testing::DownloadPanelFaults(panel).empty(); }, kWaitMs),
                 "the download panel is laid out whole", vt::testing::DownloadPanelFaults(panel));
    const QModelIndex first = view->model()->index(0, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(first).center());
    std::set<std::string> seen;
    std::string wrong;
    for (int page = 0; page < 300; ++page) {
      std::set<std::string> shownHere;
      const bool coloured = WaitFor(
          [&] {
            const QImage screen = ScreenShot(steps_.StepName() + "-cells");
            if (screen.isNull()) return false;
            wrong.clear();
            shownHere.clear();
            for (int row = 0; row < view->model()->rowCount(); ++row) {
              const QModelIndex index = view->model()->index(row, 0);
              const std::string name = index.data().toString().toStdString();
              const auto hue = gallery.Hues.find(HueIn(name, gallery.Hues));
              if (!IsPicture(name) || hue == gallery.Hues.end()) continue;
              // The middle of the cell's picture square, clear of the corner marker.
              const QRect cell = view->visualRect(index);
              const int side = cell.width() - 10;
              const QRect middle(cell.topLeft() + QPoint(5 + side / 2 - 6, 5 + side / 2 - 6), QSize(12, 12));
              if (!view->viewport()->rect().contains(middle) ||
                  !screen.rect().contains(QRect(view->viewport()->mapToGlobal(middle.topLeft()), middle.size()))) {
                continue;
              }
              const QColor shown =
                  DominantColour(screen.copy(QRect(view->viewport()->mapToGlobal(middle.topLeft()), middle.size())));
              shownHere.insert(name);
              if (!Near(shown, hue->second)) wrong += name + " shows " + shown.name().toStdString() + "\n";
            }
            return !shownHere.empty() && wrong.empty();
          },
          kWaitMs);
      if (!steps_.Check(coloured, "each visible cell shows its picture's hue", wrong)) break;
      seen.insert(shownHere.begin(), shownHere.end());
      const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
      if (view->viewport()->rect().intersects(view->visualRect(last))) break;
      QTest::keyClick(view, Qt::Key_PageDown);
    }
    steps_.Check(seen == pictures, "every picture came on the screen in its hue", Listing(seen));

    // Each picture's thumbnail is stored in the file map.
    std::vector<std::string> missing;
    const bool stored = WaitFor(
        [&] {
          missing = Sql("SELECT PathField FROM Cats WHERE ThumbField IS NULL");
          return std::none_of(missing.begin(), missing.end(), [](const std::string& p) { return IsPicture(p); });
        },
        kWaitMs * 3);
    steps_.Check(stored, "each picture has its stored thumbnail", Listing({missing.begin(), missing.end()}));
  });

  steps_.Run("viewer", [&] {
    // The viewer's own command is a double-click on a thumbnail (Enter opens
    // the file with the desktop's program). A picture of the gallery's own,
    // a PNG so that its colour is exact.
    auto* view = Named<QAbstractItemView>("EasyListViewer");
    auto* imageBox = Named<QWidget>("ImageBox");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(imageBox, nullptr);
    const auto rowOf = [view](const std::function<bool(const std::string&)>& wanted) {
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (wanted(view->model()->index(row, 0).data().toString().toStdString())) return view->model()->index(row, 0);
      }
      return QModelIndex();
    };
    // A double-click on the item's cell once the list, scrolled to it, shows it.
    const auto doubleClick = [view](const QModelIndex& index) {
      const bool shown = WaitFor(
          [&] {
            view->scrollTo(index);
            return view->viewport()->rect().contains(view->visualRect(index));
          },
          kWaitMs);
      ASSERT_TRUE(shown) << index.data().toString().toStdString();
      DoubleClick(*view->viewport(), view->visualRect(index).center());
    };
    const QModelIndex item = rowOf([&](const std::string& name) {
      return name.ends_with(".png") && !name.starts_with("twin") && gallery.Hues.count(HueIn(name, gallery.Hues)) != 0;
    });
    ASSERT_TRUE(item.isValid());
    const std::string name = item.data().toString().toStdString();
    const QColor hue = gallery.Hues.at(HueIn(name, gallery.Hues));
    const std::string path = folder + name;
    const auto stored = [&](const char* field) {
      const std::vector<std::string> rows =
          Sql(std::string("SELECT ") + field + " FROM Cats WHERE PathField = '" + path + "'");
      return rows.size() == 1 ? rows[0] : Listing({rows.begin(), rows.end()});
    };
    // The picture as the screen shows it in the viewer, once it shows.
    QImage screen;
    std::optional<QRect> shown;
    const auto showsPicture = [&](const std::function<bool(const QRect&)>& as) {
      return WaitFor(
          [&] {
            screen = ScreenShot(steps_.StepName() + "-viewer");
            shown = ShownArea(screen, *imageBox, hue);
            return shown.has_value() && as(*shown);
          },
          kWaitMs);
    };
    const auto size = [&] {
      return shown ? std::to_string(shown->width()) + "x" + std::to_string(shown->height()) : "none";
    };

    doubleClick(item);
    steps_.Check(WaitFor([&] { return imageBox->isVisible() && !view->isVisible(); }, kWaitMs),
                 "a double-click on a thumbnail shows the viewer", name);
    steps_.Check(showsPicture([](const QRect& r) { return r.width() >= 32 && r.height() >= 32; }),
                 "the viewer shows the picture in its colour", name + " " + hue.name().toStdString());
    const QRect fitted = shown.value_or(QRect());
    steps_.Check(WhiteCorner(screen, fitted) == "top left", "its marker in the top left corner",
                 WhiteCorner(screen, fitted));
    steps_.Check(QRect(imageBox->mapToGlobal(QPoint(0, 0)), imageBox->size()).contains(fitted),
                 "best fit shows the whole picture in the viewer", size());

    // Numpad + twice: 150 %.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    Key(Qt::Key_Plus, Qt::KeypadModifier);
    Key(Qt::Key_Plus, Qt::KeypadModifier);
    const auto near = [](int a, double b) { return std::abs(a - b) <= 3; };
    const bool zoomed = showsPicture([&](const QRect& r) {
      return near(r.width(), fitted.width() * 1.5) && near(r.height(), fitted.height() * 1.5);
    });
    steps_.Check(zoomed, "numpad + zooms the picture to 150 %", size() + " from " + std::to_string(fitted.width()));
    const bool zoomStored = WaitFor([&] { return stored("Scale") == "1.5"; }, kWaitMs);
    steps_.Check(zoomStored, "the zoom is stored", stored("Scale"));
    auto* statusBar = Named<QStatusBar>("StatusBar1");
    ASSERT_NE(statusBar, nullptr);
    const auto statusLine = [statusBar] { return statusBar->currentMessage().toStdString(); };
    // "<name>: <size>, <width>x<height>, <zoom>%"; the gallery's pictures
    // are 64 pixels square.
    const auto tells = [&](const std::string& zoom) {
      const std::string line = statusLine();
      return line.starts_with(name + ": ") && line.ends_with(", 64x64, " + zoom);
    };
    const bool zoomTold = WaitFor([&] { return tells("150%"); }, kWaitMs);
    steps_.Check(zoomTold, "the status line tells the zoom", statusLine());
    auto* bestFit = Named<QAction>("tbnBestFit");
    ASSERT_NE(bestFit, nullptr);
    steps_.Check(!bestFit->isChecked(), "zooming releases Best fit");

    // Best fit: the picture fits the viewer again (a small picture at its
    // own size: fitting never enlarges).
    steps_.Check(ClickButtonOf(*bestFit), "Best fit is a button on the screen");
    steps_.Check(bestFit->isChecked(), "Best fit is down");
    const bool fits = showsPicture([&](const QRect& r) { return r.size() == fitted.size(); });
    steps_.Check(fits, "Best fit fits the picture", size());
    const bool fitStored = WaitFor([&] { return stored("Scale") == "1"; }, kWaitMs);
    steps_.Check(fitStored, "the fitting scale is stored", stored("Scale"));
    const bool fitTold = WaitFor([&] { return tells("100%"); }, kWaitMs);
    steps_.Check(fitTold, "the status line tells the fitting scale", statusLine());

    // Rotate right: a quarter turn clockwise, the marker in the top right
    // corner, -90 in the file map.
    auto* rotate = Named<QAction>("tbnRotateRight");
    ASSERT_NE(rotate, nullptr);
    steps_.Check(ClickButtonOf(*rotate), "Rotate right is a button on the screen");
    const bool turned = showsPicture([&](const QRect&) { return WhiteCorner(screen, *shown) == "top right"; });
    steps_.Check(turned, "Rotate right turns the picture clockwise", WhiteCorner(screen, shown.value_or(QRect())));
    const bool turnStored = WaitFor([&] { return stored("RotateAngle") == "-90"; }, kWaitMs);
    steps_.Check(turnStored, "the file map stores -90", stored("RotateAngle"));

    // Back to the gallery, and the movie: it plays.
    auto* goBack = Named<QAction>("tbnGoBack");
    ASSERT_NE(goBack, nullptr);
    steps_.Check(ClickButtonOf(*goBack), "Go back is a button on the screen");
    steps_.Check(WaitFor(
                     [&] {
                       return view->isVisible() &&
                              rowOf([](const std::string& n) { return n == "clip-teal.flv"; }).isValid();
                     },
                     kWaitMs),
                 "Go back shows the gallery with the movie");
    // The positions each seek bar shows, as they come: the short movie may
    // have played to its end before a look at the bar on a loaded machine.
    TSeekPositions positions;
    doubleClick(rowOf([](const std::string& n) { return n == "clip-teal.flv"; }));
    QSlider* seek = nullptr;
    steps_.Check(WaitFor(
                     [&] {
                       // The seek bar on the screen (the media page has a player of its own).
                       seek = nullptr;
                       for (QSlider* bar : window_->findChildren<QSlider*>(QStringLiteral("FLVSeek"))) {
                         if (bar->isVisible()) seek = bar;
                       }
                       return seek != nullptr && !positions.Of(seek).empty();
                     },
                     kWaitMs),
                 "the movie plays");
    steps_.Check(WaitFor([&] { return positions.Of(seek).size() >= 2; }, kWaitMs), "its position advances",
                 positions.Of(seek).empty() ? "" : std::to_string(*positions.Of(seek).begin()));
    ScreenShot(steps_.StepName() + "-movie");
    ClickButtonOf(*goBack);
    steps_.Check(WaitFor([&] { return view->isVisible(); }, kWaitMs), "Go back ends the movie and shows the gallery");
  });

  steps_.Run("find", [&] {
    // The Find box: a click empties it, the typed text filters the list
    // once typing pauses.
    auto* find = Named<QLineEdit>("edtFind");
    ASSERT_NE(find, nullptr);
    // Keys reach the active window only (there is no window manager to
    // make a clicked window active).
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    QTest::mouseClick(find, Qt::LeftButton, Qt::NoModifier, find->rect().center());
    ASSERT_TRUE(WaitFor([find] { return find->hasFocus(); }, kWaitMs));
    Type(QStringLiteral("blue"));
    auto* view = Named<QAbstractItemView>("EasyListViewer");
    ASSERT_NE(view, nullptr);
    std::set<std::string> expected;
    for (const auto& [name, content] : saved) {
      if (name.find("blue") != std::string::npos) expected.insert(name);
    }
    steps_.Check(expected.size() >= 30, "the gallery's blue files are saved", Listing(expected));
    const auto listed = [view] {
      std::set<std::string> names;
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        names.insert(view->model()->index(row, 0).data().toString().toStdString());
      }
      return names;
    };
    steps_.Check(WaitFor([&] { return listed() == expected; }, kWaitMs),
                 "the list shows exactly the files whose names hold \"blue\"", Listing(listed()));
    std::set<std::string> selected;
    for (const std::string& path : Sql("SELECT PathField FROM Cats WHERE PathField LIKE '%blue%'")) {
      selected.insert(FileName(path));
    }
    steps_.Check(selected == listed(), "an SQL select over the file map gives the same files", Listing(selected));
  });

  steps_.Run("suspend", [&] {
    // What the later start compares Cats' results with.
    WriteFile(kCatsResultsFile, Results("Cats", folder));
    std::string slowFolder;
    ExpectWizardIn(Script(), [&](TWizardForm& wizard) {
      TabTo(wizard.findChild<QLineEdit*>("edtURL"));
      Key(Qt::Key_A, Qt::ControlModifier);
      Type(QString::fromStdString(gallery.Slow));
      TabTo(wizard.findChild<QLineEdit*>("edtName"));
      Key(Qt::Key_A, Qt::ControlModifier);
      Type(QStringLiteral("Slow"));
      for (int page = 0; page < 5; ++page) Key(Qt::Key_Return);  // to the folder's page
      slowFolder = wizard.findChild<QLineEdit*>("edtFolder")->text().toStdString();
      Key(Qt::Key_Return);
      Key(Qt::Key_Return);  // Start
    });
    Named<QAction>("New2")->trigger();
    if (!steps_.Check(XmlElement("Slow", "projectname") == "Slow", "the project Slow is written", Xml("Slow"))) return;
    steps_.Check(!slowFolder.empty() && slowFolder != folder, "Slow has a folder of its own", slowFolder);
    const auto slowSaved = [&] {
      const std::map<std::string, std::string> files = SavedFiles(slowFolder);
      return static_cast<size_t>(
          std::count_if(files.begin(), files.end(), [](const auto& f) { return IsPicture(f.first); }));
    };
    if (!steps_.Check(WaitFor([&] { return slowSaved() > 0; }, kCrawlMs), "Slow's first picture arrives")) return;

    // German from the Languages menu while Slow runs.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    steps_.Check(ChooseLanguageByKeyboard(kGerman), "the Languages menu offers German");
    steps_.Check(WaitFor([&] { return NotGerman().empty(); }, kWaitMs), "the captions are German", NotGerman());
    const size_t inGerman = slowSaved();
    steps_.Check(WaitFor([&] { return slowSaved() > inGerman; }, kCrawlMs), "the crawl goes on in German",
                 std::to_string(inGerman) + " pictures at the switch");

    Named<QAction>("tbnSuspend")->trigger();
    const std::string queue = ProjectsFolder() + "Slow.qnq";
    steps_.Check(WaitFor([&] { return fs::exists(queue) && fs::exists(queue + "h"); }, kWaitMs),
                 "the queue and the visited URLs are kept", queue);
    steps_.Check(WaitFor([&] { return XmlElement("Slow", "status") == "0"; }, kWaitMs),
                 "the project's status is suspended (0)", XmlElement("Slow", "status"));
    const size_t suspended = slowSaved();
    steps_.Check(suspended < 20, "pictures are left for later", std::to_string(suspended) + " of 20 saved");
    steps_.Check(WaitFor([&] { return slowSaved() == suspended; }, kWaitMs) && !Named<QAction>("tbnStopD")->isEnabled(),
                 "nothing more is saved");

    // The question at closing comes also when no download runs.
    QTimer::singleShot(0, window_, [] {
      auto* options = qobject_cast<vt::ui::TDesktopForm*>(QApplication::activeModalWidget());
      ASSERT_NE(options, nullptr);
      auto* activeOnly = options->findChild<QCheckBox*>(QStringLiteral("cbxConfirmActD"));
      ASSERT_NE(activeOnly, nullptr);
      if (activeOnly->isChecked()) activeOnly->click();
      options->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    Named<QAction>("Options1")->trigger();
    steps_.Check(vt::ui::ReadSettingDWord("ConfirmActD", 1) == 0, "closing is to be confirmed always");
    steps_.Check(CloseByCloseButton(), "closing asks and the window goes");
    steps_.Check(Script().Verify(), "only the expected questions were asked");
    steps_.Check(vt::ui::ReadSettingText("CurrentLanguage", "") == kGermanFile, "German is stored",
                 vt::ui::ReadSettingText("CurrentLanguage", ""));
  });
}

// The second start over the home the first one left: the recent projects
// come back, Slow resumes where it was suspended and finishes, and closing
// stores what the third start finds.
TEST_F(WindowScenarioXvfbTest, TheSuspendedProjectResumesAfterARestart) {
  ASSERT_FALSE(ScenarioFolder().empty()) << "a later phase: run by WindowScenarioPhasesXvfbTest";
  const TGallery gallery = ServeGallery();
  ASSERT_FALSE(gallery.Slow.empty());
  steps_.NumberFrom(7);

  steps_.Run("the restart and Resume", [&] {
    StartProgram();
    const std::string page = window_->TempFolder() + "RecentProjects.htm";
    const auto at = [&](const char* name) { return ReadFile(page).find(std::string("<h2>") + name + "</h2>"); };
    steps_.Check(WaitFor([&] { return at("Slow") != std::string::npos && at("Cats") != std::string::npos; }, kWaitMs),
                 "the recent list brings back Cats and Slow: the gallery shows both");
    steps_.Check(at("Slow") < at("Cats"), "the gallery shows Slow first");
    // The recent projects come out of their archives.
    steps_.Check(WaitFor([&] { return fs::exists(Xml("Cats")) && fs::exists(Xml("Slow")); }, kWaitMs),
                 "the projects are unpacked");
    const std::string catsFolder = XmlElement("Cats", "folder");
    const std::string slowFolder = XmlElement("Slow", "folder");

    // Slow opened from the gallery by keyboard: Tab to its block, Enter.
    auto* browser = Named<QWebEngineView>("WebBrowser");
    ASSERT_NE(browser, nullptr);
    const auto js = [&](const std::string& script) {
      QVariant result;
      bool done = false;
      browser->page()->runJavaScript(QString::fromStdString(script), [&](const QVariant& value) {
        result = value;
        done = true;
      });
      WaitFor([&] { return done; }, kWaitMs);
      return result;
    };
    ASSERT_TRUE(WaitFor([&] { return js("document.getElementById('recproj:1') != null").toBool(); }, kWaitMs));
    const auto onSlow = [&] {
      return js("var e = document.activeElement;"
                "var t = e && (e.closest('table') || e.querySelector('table'));"
                "t && t.id.startsWith('recproj:') ? t.querySelectorAll('h2')[1].textContent : ''")
                 .toString() == QStringLiteral("Slow");
    };
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    browser->setFocus();
    QWidget* view = browser->focusProxy();
    ASSERT_NE(view, nullptr);
    bool reached = false;
    for (int tab = 0; tab < 20 && !reached; ++tab) {
      QTest::keyClick(view, Qt::Key_Tab);
      reached = WaitFor(onSlow, 500);
    }
    steps_.Check(reached, "the Tab key reaches Slow's block");
    QTest::keyClick(view, Qt::Key_Return);
    auto* suspend = Named<QAction>("tbnSuspend");
    steps_.Check(WaitFor([&] { return suspend->isChecked() && suspend->isEnabled(); }, kWaitMs),
                 "Slow waits suspended");
    suspend->trigger();
    steps_.Check(WaitFor([&] { return Status().endsWith(QStringLiteral("Download complete")); }, kCrawlMs),
                 "the download completes", Status().toStdString());
    std::set<std::string> expected, saved;
    for (const auto& [path, content] : SavedFiles(Path("site/slow/pics") + "/")) expected.insert(content);
    for (const auto& [path, content] : SavedFiles(slowFolder)) {
      if (IsPicture(path)) saved.insert(content);
    }
    steps_.Check(expected.size() == 20 && saved == expected, "Slow has all its pictures",
                 std::to_string(saved.size()) + " of " + std::to_string(expected.size()) + " in " + slowFolder);
    const std::string queue = ProjectsFolder() + "Slow.qnq";
    steps_.Check(!fs::exists(queue) && !fs::exists(queue + "h"), "the queue files have served");
    // Across the suspend and the restart, every file of Slow came whole
    // once: none was fetched again, none was lost.
    std::map<std::string, int> whole = WholeFetches(ReadFile(ScenarioAccessLog()), Path("site"), "/slow/");
    std::string wrong;
    for (const auto& [path, content] : SavedFiles(Path("site/slow"))) {
      if (whole["/slow" + path] != 1) wrong += "/slow" + path + ": " + std::to_string(whole["/slow" + path]) + "\n";
    }
    steps_.Check(wrong.empty(), "each file of Slow was fetched whole once", wrong);
    const std::string before = ReadFile(Path(kCatsResultsFile)), after = Results("Cats", catsFolder);
    steps_.Check(!before.empty() && after == before, "Cats' results are unchanged", Changes(before, after));
    steps_.Check(Script().Verify(), "no question was asked");
  });

  steps_.Run("closing stores the settings", [&] {
    window_->setGeometry(60, 50, 1000, 680);
    ASSERT_TRUE(WaitFor([this] { return window_->geometry() == QRect(60, 50, 1000, 680); }, kWaitMs));
    steps_.Check(CloseByCloseButton(), "closing asks and the window goes");
    const std::pair<const char*, int> placement[] = {
        {"WindowLeft", 60}, {"WindowTop", 50}, {"WindowWidth", 1000}, {"WindowHeight", 680}};
    for (const auto& [name, value] : placement) {
      steps_.Check(vt::ui::ReadSettingDWord(name, -1) == value, std::string("the window's place: ") + name,
                   std::to_string(vt::ui::ReadSettingDWord(name, -1)));
    }
    steps_.Check(vt::ui::ReadSettingText("CurrentLanguage", "") == kGermanFile, "German is stored");
    const std::string recent = foundation::Base64Decode(vt::ui::ReadSettingText("RecentList", ""));
    steps_.Check(recent.find(Xml("Cats")) != std::string::npos && recent.find(Xml("Slow")) != std::string::npos,
                 "both projects are in the recent list", recent);
  });
}

// The third start: German at once, the window where it was left.
TEST_F(WindowScenarioXvfbTest, TheThirdStartIsInGerman) {
  ASSERT_FALSE(ScenarioFolder().empty()) << "a later phase: run by WindowScenarioPhasesXvfbTest";
  steps_.NumberFrom(9);
  steps_.Run("a third start", [&] {
    StartProgram();
    steps_.Check(NotGerman().empty(), "the captions are German from the start", NotGerman());
    steps_.Check(window_->geometry() == QRect(60, 50, 1000, 680), "the window is where it was left");
  });
}

// The driver: the gallery served once, and the scenario's phases run as
// separate starts of the program (processes of this test program) over one
// home, so suspend, resume and the recent list cross a real restart.
class WindowScenarioPhasesXvfbTest : public TXvfbTest {};

TEST_F(WindowScenarioPhasesXvfbTest, ThreeStartsOverOneHome) {
  TNginxServer nginx;
  std::string description;
  ASSERT_TRUE(ServeGallerySite(nginx, Path("site"), &description));
  WriteFile(kGalleryDescriptionFile, description);
  for (const char* phase :
       {"ADownloadProjectThroughTheWindow", "TheSuspendedProjectResumesAfterARestart", "TheThirdStartIsInGerman"}) {
    std::string output;
    const bool passed =
        RunPhase(std::string("WindowScenarioXvfbTest.") + phase, Home(), nginx.ConfigFolder() + "/access.log", &output);
    ASSERT_TRUE(passed) << phase << ":\n" << output;
  }
}

// The step helper itself: a failing check names its step and is written
// down with the step's picture; the steps after it are not run.
TEST(ScenarioStepsTest, AFailingStepNamesItselfKeepsItsRecordAndEndsTheScenario) {
  std::vector<std::string> pictures;
  TScenarioSteps steps([&pictures](const std::string& name) {
    pictures.push_back(name);
    return QImage();
  });
  EXPECT_TRUE(steps.Run("start", [&] { steps.Check(true, "it starts"); }));
  EXPECT_NONFATAL_FAILURE(steps.Run("the crawl", [&] { steps.Check(false, "files arrive", "none"); }),
                          "step 02-the_crawl: files arrive");
  EXPECT_TRUE(steps.Failed());
  bool ran = false;
  EXPECT_NONFATAL_FAILURE(steps.Run("later", [&] { ran = true; }), "step 03-later not run");
  EXPECT_FALSE(ran);
  EXPECT_EQ(pictures, (std::vector<std::string>{"01-start", "02-the_crawl"}));
  const std::string record = ArtefactPath("02-the_crawl");
  EXPECT_EQ(Contents(record.substr(0, record.size() - 4) + ".txt"),
            "step 02-the_crawl: FAILED\nFAIL  files arrive (none)\n(no picture)\n");
}

// The access-log reading behind "fetched whole once": only a complete
// answer of the file counts.
class ScenarioPhasesTest : public TempFolderTest {};

TEST_F(ScenarioPhasesTest, OnlyCompleteAnswersCountAsWholeFetches) {
  WriteFile("site/slow/a.png", "0123456789");
  WriteFile("site/other/b.png", "0123456789");
  const auto line = [](const std::string& path, int status, int bytes) {
    return "127.0.0.1 - - [16/Dec/2026:06:00:00 +0000] \"GET " + path + " HTTP/1.1\" " + std::to_string(status) + " " +
           std::to_string(bytes) + " \"-\" \"agent\"\n";
  };
  const struct {
    const char* name;
    std::string log;
    std::map<std::string, int> whole;
  } cases[] = {
      {"complete", line("/slow/a.png", 200, 10), {{"/slow/a.png", 1}}},
      {"twice", line("/slow/a.png", 200, 10) + line("/slow/a.png", 200, 10), {{"/slow/a.png", 2}}},
      {"cut short, then whole", line("/slow/a.png", 200, 4) + line("/slow/a.png", 200, 10), {{"/slow/a.png", 1}}},
      {"a range or an error", line("/slow/a.png", 206, 10) + line("/slow/a.png", 404, 10), {}},
      {"outside the prefix", line("/other/b.png", 200, 10), {}},
      {"a file the site lacks", line("/slow/gone.png", 200, 10), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeFetches(c.log, Path("site"), "/slow/"), c.whole) << c.name;
  }
}

}  // namespace
}  // namespace vt::testing
