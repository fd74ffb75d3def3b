// "Update Project statistics" from the File menu of a real main window:
// what is counted, what is written into the project XML and the panel, and
// what the statistics dialog shows.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <map>
#include <regex>
#include <set>

#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "ui/dialogs/project_stat_dialog.h"
#include "ui/main/download/download_control.h"
#include "ui/main/results/small_project_fixture.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_xml.h"

namespace vt::testing {
namespace {

class ProjectStatWindowTest : public TSmallProjectTest {
 protected:
  // Runs the command; the dialog's labels by name, and whether its labels'
  // region was painted with text.
  std::map<std::string, std::string> RunAndRead(bool& painted) {
    std::map<std::string, std::string> labels;
    TPromptAnswer answer;
    answer.Fill = [&labels, &painted](vt::ui::TDesktopForm& form) {
      for (const QLabel* label : form.findChildren<QLabel*>()) {
        labels[label->objectName().toStdString()] = label->text().toStdString();
      }
      const QImage image = form.grab().toImage();
      std::set<QRgb> colours;
      for (int y = 12; y < 200; y += 2) {
        for (int x = 12; x < 300; x += 2) colours.insert(image.pixel(x, y));
      }
      painted = image.width() == 320 && image.height() == 250 && colours.size() > 2;
    };
    Script().Expect(TPromptKind::kDialog, "TdlgProjStat", answer);
    Action("btnUpdateStat")->trigger();
    EXPECT_TRUE(Script().Verify());
    return labels;
  }
  std::string Element(const char* name) {
    EXPECT_TRUE(vt::ui::LoadPDocFromFile(Xml("P")));
    return vt::ui::ProjectElementText(vt::ui::PDoc(), name).value_or("<none>");
  }
  std::string PanelText(const char* name) const {
    return form_->DownloadControl()->Statistic(name)->text().toStdString();
  }
};

// A German language file: the window's statistics captions and UI text 61,
// every other UI text as built in.
void WriteGermanLanguage(const std::string& path) {
  std::string file =
      "[Intl File 4.0]\r\nLanguage=Deutsch\r\nFormat=UTF8\r\n[TMainForm]\r\n"
      "lblSavedFiles.Caption=Gespeicherte Dateien:\r\nlblErrors.Caption=Fehler:\r\n[Strings]\r\n";
  foundation::LoadBuiltinUIStrings();
  const size_t count = foundation::UIStrings().size();
  for (size_t i = 0; i < count; ++i) {
    std::string line = foundation::WideToUtf8(foundation::UIText(static_cast<int>(i)));
    // Lines the reader would pass over are written as stand-ins.
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#' || line[0] == ';' || line[0] == '[') {
      line = "text " + std::to_string(i);
    }
    if (i == 61) line = "Projekt";
    file += line + "\r\n";
  }
  vt::testing::WriteFixtureFile(path, file);
}

TEST_F(ProjectStatWindowTest, CountsTheFilesThatExistWithoutTheProjectsOwnThumbnail) {
  WriteGermanLanguage(Path("prog/VT_de.int"));
  vt::ui::WriteSettingText("CurrentLanguage", "VT_de.int");
  OpenProject();
  // Captions are translated when the window shows.
  form_->show();
  // The project's own picture is listed in its map; one saved file is gone.
  const std::string thumb = ProjectsFolder() + "P.jpg";
  vt::testing::WriteFixtureFile(thumb, std::string(5000, 't'));
  Tables().StoreFileMapEntry({"http://127.0.0.1/P.jpg", thumb, "image/jpeg", 5000, 0, 0, nullptr, 1, 0});
  fs::remove(Path("dl/other.jpg"));
  // An XML without "dsize", with a download count of its own.
  std::string xml = ReadFile(Xml("P"));
  xml = std::regex_replace(xml, std::regex("<dsize>[^<]*</dsize>|<dsize/>"), "");
  xml = std::regex_replace(xml, std::regex("<dfiles>[^<]*</dfiles>|<dfiles/>"), "<dfiles>7</dfiles>");
  WriteFile(Xml("P").substr(Home().size() + 1), xml);

  bool painted = false;
  const std::map<std::string, std::string> labels = RunAndRead(painted);
  const double total = static_cast<double>(fs::file_size(Path("dl/x/a.jpg")) + fs::file_size(Path("dl/x/sub/c.jpg")) +
                                           fs::file_size(Path("dl/x/d.bin")));
  const std::string size = foundation::WideToUtf8(foundation::FormatSizeText(total));
  EXPECT_EQ(Element("nfiles"), "3");
  EXPECT_EQ(Element("psize"), size);
  EXPECT_EQ(PanelText("lblSavedFilesQ"), "3");
  EXPECT_EQ(PanelText("lblSavedSizeQ"), size);
  // The captions follow the window's language.
  const std::map<std::string, std::string> expected = {{"lblProject", "Projekt:"},
                                                       {"lblErrors", "Fehler:"},
                                                       {"lblProjectName", "P"},
                                                       {"lblSavedFiles", "Gespeicherte Dateien:"},
                                                       {"lblSavedFilesQ", "3"},
                                                       {"lblSavedSizeQ", size},
                                                       {"lblDownloadedFiles", "Downloaded files:"},
                                                       {"lblDownloadedFilesQ", "7"},
                                                       {"lblDownloadedSizeQ", "0"}};
  for (const auto& [name, text] : expected) EXPECT_EQ(labels.at(name), text) << name;
  EXPECT_TRUE(painted);
}

TEST_F(ProjectStatWindowTest, AnEmptyMapShowsNoDialogAndWritesNothing) {
  OpenProject();
  for (const std::string& path : Tables().FileMapPaths()) Tables().DeleteFileMapEntry(path);
  const std::string before = ReadFile(Xml("P"));
  const std::string panelBefore = PanelText("lblSavedFilesQ");
  // The scripted prompt fails the test on any dialog.
  Action("btnUpdateStat")->trigger();
  EXPECT_EQ(ReadFile(Xml("P")), before);
  EXPECT_EQ(PanelText("lblSavedFilesQ"), panelBefore);
}

TEST_F(ProjectStatWindowTest, ThePopUpMenusEntryCountsTheProjectAtItsIndexOnly) {
  OpenProject();
  fs::remove(Path("dl/other.jpg"));
  // Outside the project list nothing is counted or shown.
  const std::string before = Element("nfiles");
  for (int index : {-1, 1, 7}) form_->UpdateStatClick(index);
  EXPECT_EQ(Element("nfiles"), before);
  TPromptAnswer answer;
  Script().Expect(TPromptKind::kDialog, "TdlgProjStat", answer);
  form_->UpdateStatClick(0);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Element("nfiles"), "3");
}

}  // namespace
}  // namespace vt::testing
