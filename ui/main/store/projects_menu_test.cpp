// Which project a right click on the start page is for.
#include "ui/main/store/projects_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::ui {
namespace {

// Calls the free function alone, so no menu, window or application object is needed.
TEST(StartPageProjectTest, TheElementUnderThePointerNamesItsProjectOrNone) {
  // The trailing slash matters: what follows this prefix must be the bare number.
  const std::string temp = "/tmp/vt-start/";
  // Expected results are positions in this list: Dogs 0, Käse Bilder 1, Cats 2.
  const std::vector<std::string> projects = {"/home/u/My Projects/Dogs.xml", "/home/u/My Projects/Käse Bilder.xml",
                                             "/home/u/My Projects/Cats.xml"};
  struct TCase {
    const char* what;
    TStartPageClick click;
    int expected;
  };
  // The click's fields are tag, id, class, source and target. "K%C3%A4se%20Bilder.jpg" decodes to
  // "Käse Bilder.jpg", takes the ".xml" ending and matches entry 1. The number 3 is refused
  // because the last index is 2, and " recproj:0 " is accepted because blanks around an id are
  // trimmed. The script link is no local file, so it stays as it is and fails the folder
  // comparison.
  const TCase cases[] = {
      {"a project's picture", {"img", "", "", "file:///home/u/My%20Projects/Cats.jpg", ""}, 2},
      {"its picture in other letter case", {"img", "", "", "file:///home/u/my%20projects/CATS.jpg", ""}, 2},
      {"a name escaped beyond blanks", {"img", "", "", "file:///home/u/My%20Projects/K%C3%A4se%20Bilder.jpg", ""}, 1},
      {"a picture with a class", {"img", "", "thumb", "file:///home/u/My%20Projects/Cats.jpg", ""}, -1},
      {"a picture of no project", {"img", "", "", "file:///home/u/My%20Projects/Birds.jpg", ""}, -1},
      {"a decoration picture", {"img", "", "", "file:///tmp/vt-start/panel-top-new.gif", ""}, -1},
      {"a link to a project's number", {"a", "", "", "", "file:///tmp/vt-start/1"}, 1},
      {"a link with a class", {"a", "", "menu", "", "file:///tmp/vt-start/1"}, -1},
      {"a link past the projects", {"a", "", "", "", "file:///tmp/vt-start/3"}, -1},
      {"a link to a command", {"a", "", "", "", "javascript:showPanel(0)"}, -1},
      {"a link to a number elsewhere", {"a", "", "", "", "file:///elsewhere/1"}, -1},
      {"a project's block", {"table", " recproj:0 ", "", "", ""}, 0},
      {"a block past the projects", {"table", "recproj:7", "", "", ""}, -1},
      {"a block without a number", {"table", "recproj:x", "", "", ""}, -1},
      {"a negative number", {"table", "recproj:-1", "", "", ""}, -1},
      {"another table", {"table", "panel", "", "", ""}, -1},
      {"the background", {"html", "", "", "", ""}, -1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StartPageProject(c.click, projects, temp), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vt::ui
