// The window scenario as separate starts of the program: a driver serves the
// gallery and runs each phase as a process of the test program of its own,
// all over one home folder that the driver keeps, so what one start leaves
// behind (settings, projects, queue files) is what the next one finds.
#pragma once

#include <map>
#include <string>

#include "tests/support/nginx_server.h"

namespace vt::testing {

// The variables a phase process is run with: the kept home folder, and the
// access log of the driver's nginx.
inline constexpr char kScenarioFolderVariable[] = "VT_SCENARIO_FOLDER";
inline constexpr char kScenarioAccessLogVariable[] = "VT_SCENARIO_ACCESS_LOG";
// The gallery's description (crawl_tree.py's output), in the kept folder.
inline constexpr char kGalleryDescriptionFile[] = "gallery.txt";

// The kept folder this process runs in; "" when it was not started by the
// driver.
std::string ScenarioFolder();
// The driver's access log; "" when not started by the driver.
std::string ScenarioAccessLog();

// Writes the gallery below `site` and serves it on `nginx`, its "/slow/"
// corner slowed to 128 bytes a second: its page and pictures are under a
// kilobyte each, so a crawl of it takes some twenty seconds and a few of its
// files are on the way at any moment of it. The gallery's description in `description`.
// False, with a test failure, when either fails.
bool ServeGallerySite(TNginxServer& nginx, const std::string& site, std::string* description);

// Runs this test program's test `test` ("Suite.Test") to its end in a new
// process over the kept folder `folder` with the access log `accessLog`; its
// output in `output`. True when the test passed.
bool RunPhase(const std::string& test, const std::string& folder, const std::string& accessLog, std::string* output);

// How often `log` (nginx's access log) shows each path below `prefix`
// fetched whole: status 200 with every byte of the file below `site`. An
// answer cut short (a transfer ended by a suspend) does not count.
std::map<std::string, int> WholeFetches(const std::string& log, const std::string& site, const std::string& prefix);

// Picks the language `language` (as its menu item reads) the way a person
// does by keyboard: Alt and the View menu's letter, the Languages sub-menu's
// letter, then down the list to the item and Enter. The window must be the
// active one. False when the item never came up.
bool ChooseLanguageByKeyboard(const std::string& language);

}  // namespace vt::testing
