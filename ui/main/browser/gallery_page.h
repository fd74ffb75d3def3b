// The gallery start page: "RecentProjects.htm" in the temporary folder, the
// embedded browser's home. Three big buttons (new project from an address,
// open a project archive, web image search), two small panels with forms,
// the news banner, and one block per loaded project, newest first, with its
// thumbnail, name, last download date, saved files, size and status; with no
// project loaded a two-step tip instead.
//
// The page speaks to the program only by navigating to relative addresses
// (a project's index, "OpenProject", "NewProject=..." and "WebSearch=...");
// the browser's navigation handler turns those into commands. Every value
// that comes from a project or the settings is escaped for the place it
// stands in (element text, attribute value, script string), so no project
// name or typed text can add markup or script to a page whose links run
// commands.
//
// The page is written whole (temporary file, renamed over the old one),
// without waiting for the disk (every build writes it afresh before it is
// shown), and only into a temporary folder that is the user's own and
// closed to others (start_resources.h): another user's folder could hold a
// page of theirs.
// Building processes no events, so no command runs against a half-built
// page; a build asked for while one runs is skipped.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;

namespace vt::ui {

// One project block.
struct TGalleryProject {
  // The project's XML file; its thumbnail is the same path with ".jpg".
  std::string XmlPath;
  // Its download runs (UI text 17 instead of the stored state).
  bool Running = false;
};

// Everything the page shows.
struct TGalleryContent {
  // The root folder's projects in tree order (the page lists them newest,
  // i.e. last, first; a block's index is its position here).
  std::vector<TGalleryProject> Projects;
  // The news banner's markup, inserted as the news server sent it; empty:
  // no banner.
  std::string NewsText;
  // The texts the two forms start with (the settings "LastNewProject" and
  // "LastWebSearch").
  std::string LastNewProject;
  std::string LastWebSearch;
};

// The page as UTF-8 text (CR LF line ends).
std::string GalleryPageText(const TGalleryContent& content);

// What CreateProjectsThumbs reads besides the project tree. Empty functions
// are skipped.
struct TGallerySources {
  // The temporary folder, with trailing separator.
  std::string TempFolder;
  // Writes the page's pictures into TempFolder (ExtractResources).
  std::function<void()> ExtractResources;
  // The news banner's markup (empty: none).
  std::function<std::string()> NewsPageText;
  // Returns once the project thumbnails handed to a writer are on file, so
  // the page sees them as they will be shown.
  std::function<void()> SettleThumbnails;
};

// Builds the page from the root node's children (the first top-level item
// of `projectTree`) and the settings, writes it into the temporary folder
// and returns its path. Returns "" when the folder is not the user's own
// private folder (logged once) or no folder is set; when the page cannot be
// written the path is returned and the failure logged (callers check that
// the file exists before showing it).
std::string CreateProjectsThumbs(const QTreeWidget& projectTree, const TGallerySources& sources);

// True while CreateProjectsThumbs runs (a command arriving then waits).
bool GalleryPageBuilding();

}  // namespace vt::ui
