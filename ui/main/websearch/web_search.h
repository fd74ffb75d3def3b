// The web image search project: the start page's search panel asks for a
// number of result pages of an image search engine, and the project made of
// them downloads the pictures those pages show (full-size pictures, or the
// thumbnails, each recorded with the URL of its full-size picture).
//
// CreateWebSearch writes the search project's XML: its start URLs are the
// result pages "http://<host>/images?hl=<language>&q=<keywords>&start=<n>"
// (n = 0, 18, 36, ...), its file patterns select the result links
// ("imgres?imgurl=", full size) or the thumbnails ("q=tbn:"), and its skip
// list names the engine's own page pictures. The search engine's host is the
// setting "SearchHost".
//
// The project's name is "Search for " and the keywords made file-name safe
// (WebSearchProjectName); a name that still cannot name a project, or
// keywords that leave nothing, give no project at all.
//
// TWebSearch runs the start page's search command: it empties the results,
// writes the XML, gives the project the search picture, and builds, packs,
// lists and starts it as every new project is. A project of that name that
// is downloading is not replaced.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;

namespace vt::ui {

class TResultsTables;
struct TWebSearchRequest;

// The search engine's default host (the setting "SearchHost" overrides it).
inline constexpr char kDefaultSearchHost[] = "images.search.invalid";
// Results per page, and the icon number search projects show.
inline constexpr int kSearchResultsPerPage = 18;
inline constexpr char kSearchImageIndex[] = "16";
// The search picture in the temporary folder.
inline constexpr char kSearchPicture[] = "gs.jpg";

// The two letters after the first "_" of a language file's name ("en" for
// "vt_en.int"); "en" when the name has none.
std::string SearchLanguage(const std::string& languageFile);
// The result pages' URLs, one per page, joined with CR LF.
std::string SearchPageURLs(const std::string& host, const std::string& language, const std::string& keywords,
                           int pages);
// The engine's 38 page pictures, joined with CR LF; the "ru" of the
// localised logo's path becomes `language` unless that is "ru".
std::string SearchSkipList(const std::string& host, const std::string& language);

// What the writer needs to know.
struct TWebSearchPlaces {
  std::string DefaultProjectsFolder;  // with separator ("PDir" wins)
  std::string DefaultDownloadFolder;  // with separator ("DDir" wins)
  std::string TempFolder;             // with separator
  std::string LanguageFile;           // CurrentLanguageFile
  std::string Host;                   // the search engine
  // The file map opened for the project (null: none).
  TResultsTables* Tables = nullptr;
};

// The element values of a search project's XML, in the order they are
// written.
std::vector<std::pair<std::string, std::string>> WebSearchElements(const TWebSearchPlaces& places,
                                                                   const std::string& projectName,
                                                                   const std::string& keywords, bool big,
                                                                   int pageCount);

// Writes the search project's XML "<projects folder><name>.xml" (an existing
// one of that name is edited in place when `replace`); returns its path, ""
// when nothing was written (blank keywords, a name that cannot name a
// project, a folder that takes no files; the logs say why).
std::string CreateWebSearch(const TWebSearchPlaces& places, const std::string& projectName, const std::string& keywords,
                            bool replace, bool big, int pageCount);

// Shows the picture of the project `name` in `icon`: "<projects
// folder><name>.jpg", else the search picture (written into the temporary
// folder first when missing). The label keeps its height and takes the
// picture's proportions.
void LoadProjectIcon(QLabel& icon, const std::string& name, const std::string& defaultProjectsFolder,
                     const std::string& tempFolder);

// The window's parts the search command uses. Each may be empty.
struct TWebSearchParts {
  std::function<TWebSearchPlaces()> Places;
  // Empties the results tree, the thumbnail list and the viewer.
  std::function<void()> ClearResults;
  // Whether the project of an XML path is loaded and downloading.
  std::function<bool(const std::string& xml)> ProjectDownloading;
  // Builds, packs, lists and starts the project of the XML just written.
  std::function<bool(const std::string& xml)> StartNewProject;
};

// The start page's web search (the window's CreateWebSearch seam).
void RunWebSearch(const TWebSearchRequest& request, const TWebSearchParts& parts);

}  // namespace vt::ui
