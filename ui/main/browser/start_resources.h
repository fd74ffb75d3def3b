// The start page's files in the temporary folder and the two hand cursors.
//
// The gallery page (gallery_page.h) names its pictures by relative names, and
// the results' video player loads its two movies from the same folder.
// ExtractResources writes each of them there from the program's resources
// when it is missing (a file already there is kept), and installs the hand
// and dragging-hand cursors.
//
// The temporary folder must be the user's own and closed to everyone else:
// another user who could write there could put a page or pictures of theirs
// in the start page's place, and the start page's links run program
// commands. A folder that is not is left alone (one log line per folder).
//
// Main thread only.
#pragma once

#include <QCursor>
#include <string>

namespace vt::ui {

// The files ExtractResources writes, in its order.
inline constexpr const char* kStartPageResources[] = {"btn-new-hover.jpg",
                                                      "btn-new.jpg",
                                                      "btn-open-hover.jpg",
                                                      "btn-open.jpg",
                                                      "btn-search-hover.jpg",
                                                      "btn-search.jpg",
                                                      "logo-bg.gif",
                                                      "logo.jpg",
                                                      "panel-bg.gif",
                                                      "panel-bottom.gif",
                                                      "panel-top-new.gif",
                                                      "panel-top-search.gif",
                                                      "recent-bg-hover.gif",
                                                      "lamp.gif",
                                                      "step-1.gif",
                                                      "step-2.gif",
                                                      "tip-b.gif",
                                                      "tip-lb.gif",
                                                      "tip-r.gif",
                                                      "tip-rb.gif",
                                                      "tip-rt.gif",
                                                      "tip-t.gif",
                                                      "gs.jpg",
                                                      "player.swf",
                                                      "flvskin.swf"};

// The application's screen cursors that ExtractResources installs.
inline constexpr int kHandCursor = 1;
inline constexpr int kHandMoveCursor = 2;

// Writes each missing file of kStartPageResources into `tempFolder` (with
// trailing separator) from the program's resources, each whole (temporary
// file, renamed), and installs the two cursors. A file already there is
// kept. Nothing is written into a folder StartPageFolderUsable refuses.
// When a file cannot be written, "ExtractResources: Extract resources
// failed" goes once to "vt.log" and the session log, and the other files are
// still written. True when every file is there.
bool ExtractResources(const std::string& tempFolder);

// Screen cursor `index` (kHandCursor, kHandMoveCursor); the arrow before
// ExtractResources installed it.
QCursor ScreenCursor(int index);

// Why `folder` may not hold the start page ("" when it may): it must be a
// folder (no link), belong to this user and be closed to all others.
std::string StartPageFolderFault(const std::string& folder);

// True when `folder` may hold the start page. The first refusal for a folder
// writes "Start page: the temporary folder <folder> is not used (<why>)" to
// "vt.log" and the session log; later ones for that folder stay quiet.
bool StartPageFolderUsable(const std::string& folder);

}  // namespace vt::ui
