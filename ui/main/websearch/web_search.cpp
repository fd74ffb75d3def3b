/*
 * Turns keywords into a project file for an image search and hands it over to be started.
 * RunWebSearch drives the whole: it refuses a project that is downloading, clears what the last
 * search left, has CreateWebSearch write the XML, and starts the project only when a path comes
 * back. CreateWebSearch loads a template or the project's own XML into the shared document PDoc,
 * sets the values listed by WebSearchElements, and saves it. LoadProjectIcon shows the picture
 * that RunWebSearch puts beside the XML.
 */
#include "ui/main/websearch/web_search.h"

#include <QLabel>
#include <QPixmap>
#include <cmath>
#include <cstdio>

#include "foundation/files/byte_path_files.h"
#include "foundation/files/trace_log.h"
#include "foundation/files/wide_files.h"
#include "foundation/media/media_file.h"
#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/form_url_encoding.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/browser/start_resources.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_names.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"
#include "ui/main/store/settings_writer.h"
#include "ui/main/websearch/search_links.h"

namespace vt::ui {

namespace {

constexpr char kRoutine[] = "CreateWebSearch";
constexpr char kXmlExt[] = ".xml";
constexpr char kCRLF[] = "\r\n";
constexpr char kDownloadingText[] = " is downloading: stop it before a new search takes its name.";
// The engine's own page pictures, in the order of the skip list.
constexpr const char* kSkipPathsHead[] = {"/images/frame_remove.gif",
                                          "/images/logo_sm.gif",
                                          "/images/nav_logo3.png",
                                          "/nav_current.gif",
                                          "/nav_first.gif",
                                          "/nav_next.gif",
                                          "/nav_previous.gif",
                                          "/nav_page.gif",
                                          "/images/isr_g.png",
                                          "/images/isr_c.gif",
                                          "/intl/ru_ALL/images/logos/images_logo.gif",
                                          "/images/nav_logo7.png",
                                          "/images/nav_logo.png",
                                          "/images/nav_logo2.png",
                                          "/images/nav_logo4.png",
                                          "/images/nav_logo5.png",
                                          "/images/nav_logo6.png"};
constexpr int kFirstNumberedLogo = 8;
constexpr int kLastNumberedLogo = 20;
constexpr const char* kSkipPathsTail[] = {"/images/bubble1.png",         "/images/bubble2.png",
                                          "/images/scrollbar.png",       "/tia/tia.png",
                                          "/images/srpr/nav_logo13.png", "/images/srpr/nav_logo14.png",
                                          "/images/srpr/nav_logo15.png", "/textinputassistant/tia.png"};

bool IsFolder(const std::string& path) {
  return !path.empty() && foundation::WideDirectoryExists(foundation::Utf8ToWide(path));
}

bool IsFile(const std::string& path) {
  return foundation::IsExistingFile(foundation::Utf8ToWide(path));
}

bool Writable(const std::string& folder) {
  return foundation::CheckFolderWritable(foundation::Utf8ToWide(folder));
}

void ExitLines() {
  Trace("CreateWebSearch:Exiting from CreateWebSearch");
}

}  // namespace

// Takes the two characters after the first "_" of the file name: "lang/vt_ru.txt" gives "ru". The
// folder part is cut first, so an underscore there does not count. A name with no underscore, or
// with fewer than two characters after it, gives "en".
std::string SearchLanguage(const std::string& languageFile) {
  const size_t name = languageFile.find_last_of("/\\");
  const std::string file = name == std::string::npos ? languageFile : languageFile.substr(name + 1);
  const size_t underscore = file.find('_');
  if (underscore == std::string::npos || file.size() < underscore + 3) return "en";
  return file.substr(underscore + 1, 2);
}

// Gives one URL per page, parted by CRLF with none at the end. The start value is the page's index
// times kSearchResultsPerPage, so the first page starts at 0; with no pages the text is empty.
std::string SearchPageURLs(const std::string& host, const std::string& language, const std::string& keywords,
                           int pages) {
  const std::string query = FormUrlEncode(keywords, false);
  std::string text;
  for (int page = 0; page < pages; ++page) {
    if (page > 0) text += kCRLF;
    text += "http://" + host + "/images?hl=" + language + "&q=" + query +
            "&start=" + std::to_string(page * kSearchResultsPerPage);
  }
  return text;
}

std::string SearchSkipList(const std::string& host, const std::string& language) {
  std::vector<std::string> paths(std::begin(kSkipPathsHead), std::end(kSkipPathsHead));
  // The loop adds nav_logo8.png to nav_logo20.png, both ends included, between the two fixed
  // lists.
  for (int number = kFirstNumberedLogo; number <= kLastNumberedLogo; ++number) {
    paths.push_back("/images/nav_logo" + std::to_string(number) + ".png");
  }
  paths.insert(paths.end(), std::begin(kSkipPathsTail), std::end(kSkipPathsTail));
  std::string text;
  for (const std::string& path : paths) {
    if (!text.empty()) text += kCRLF;
    text += "http://" + host + path;
  }
  std::string lower = language;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "ru") {
    // Only the first "ru" of the joined text is replaced, so nothing ahead of the "/intl/ru_ALL/"
    // path may hold those letters. With "de" that path becomes
    // "/intl/de_ALL/images/logos/images_logo.gif".
    if (const size_t ru = text.find("ru"); ru != std::string::npos) text.replace(ru, 2, language);
  }
  return text;
}

// Returns element names with their texts in the order they are to be set. Texts of several lines
// (URLs, patterns, the skip list) are Base64 encoded, the others are plain. A full-size search
// takes in the full-size pattern and puts the thumbnail pattern in "rfilesout"; a thumbnail search
// takes in the thumbnail pattern.
std::vector<std::pair<std::string, std::string>> WebSearchElements(const TWebSearchPlaces& places,
                                                                   const std::string& projectName,
                                                                   const std::string& keywords, bool big,
                                                                   int pageCount) {
  const std::string language = SearchLanguage(places.LanguageFile);
  const std::string downloads = ExistingFolderSetting("DDir", places.DefaultDownloadFolder);
  const std::string thumbnails = foundation::Base64Encode(std::string(kThumbnailSearchPattern) + "\r\n x");
  std::vector<std::pair<std::string, std::string>> elements = {
      {"projecturl", foundation::Base64Encode(SearchPageURLs(places.Host, language, keywords, pageCount))},
      {"projectname", projectName},
      {"followlinks", "1"},
      {"depth", "2"},
      {"subdir", "0"},
      {"graphics", "1"},
      {"video", "0"},
      {"audio", "0"},
      {"other", ""},
      {"rfilesout", ""},
      {"loadwithinstartingurl", "0"},
      {"loadfromstartingserver", big ? "1" : "0"},
      {"rfilesin", big ? foundation::Base64Encode(std::string(kFullSizeSearchPattern) + "\r\n x") : thumbnails},
  };
  // "rfilesout" now stands in the list twice. CreateWebSearch sets the elements in list order, so
  // this one must stay behind the first.
  if (big) elements.emplace_back("rfilesout", thumbnails);
  const std::vector<std::pair<std::string, std::string>> rest = {
      {"skip", foundation::Base64Encode(SearchSkipList(places.Host, language))},
      {"folder", downloads + projectName + ".images/"},
      {"minsize", "0"},
      {"maxsize", "0"},
      {"minheight", "0"},
      {"maxheight", "0"},
      {"minwidth", "0"},
      {"maxwidth", "0"},
      {"banners", "0"},
      {"imageindex", kSearchImageIndex},
      {"version", ProgramBuildNumber()},
      {"mask", "<filename>"},
  };
  elements.insert(elements.end(), rest.begin(), rest.end());
  return elements;
}

// Returns the path of the XML written, or an empty string when nothing was saved. The order
// matters: the name is checked before it becomes part of a path, and the document is loaded,
// filled and saved before the tables are switched to the project.
std::string CreateWebSearch(const TWebSearchPlaces& places, const std::string& projectName, const std::string& keywords,
                            bool replace, bool big, int pageCount) {
  // Blank keywords end the call before anything is logged or touched.
  if (keywords.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  TCommandLog lines(kRoutine);
  Trace("Entering CreateWebSearch");
  // The name joins the projects folder: the last guard before it does.
  const std::string keywordPart = projectName.substr(std::min(projectName.size(), sizeof(kWebSearchProjectPrefix) - 1));
  // A name is also refused when only spaces, underscores and dots follow the prefix, or nothing at
  // all, since every such search would look alike. The min above keeps substr from throwing on a
  // name shorter than the prefix.
  if (const std::string problem = ProjectNameProblem(projectName);
      !problem.empty() || keywordPart.find_first_not_of(" _.") == std::string::npos) {
    LogFailure("CreateWebSearch: Refused project name \"" + projectName +
               "\": " + (problem.empty() ? std::string("nothing of the keywords is left") : problem));
    ExitLines();
    return {};
  }
  const std::string folder = ProjectsFolderInUse(places.DefaultProjectsFolder);
  foundation::WideForceDirectories(foundation::Utf8ToWide(folder));
  // A missing folder is only traced here; the test for a writable folder before the save is what
  // ends the call.
  if (!IsFolder(folder)) Trace("CreateWebSearch:Dir " + folder + "doesn`t exists");
  const std::string temp = foundation::IncludeTrailingSlashA(places.TempFolder);
  const std::string templateFile = temp + kTemplateFileName;
  // The old template goes first, so that one left from an earlier run is not mistaken for the one
  // written below.
  std::remove(templateFile.c_str());
  if (!Writable(temp) || !WriteProjectTemplate(templateFile)) {
    LogFailure("CreateWebSearch: Directory " + temp + " is not accessible");
    ExitLines();
    return {};
  }
  const std::string xml = folder + projectName + kXmlExt;
  // A project replaced is edited in its own XML; one at rest is its archive
  // alone, so the XML comes out of it first.
  if (replace && !IsFile(xml)) {
    // A failed unpacking does not end the call: with no XML in place, edit below is false and the
    // project is built from the template.
    try {
      UnZipProject(folder + projectName + kProjectArchiveExt);
    } catch (const std::exception& error) {
      LogFailure(std::string("CreateWebSearch: ") + error.what());
    }
  }
  // Decides the rest of the call: true keeps whatever the project's XML holds beyond the elements
  // set below, false starts from the template.
  const bool edit = replace && IsFile(xml);
  if (!LoadPDocFromFile(edit ? xml : templateFile)) {
    ExitLines();
    return {};
  }
  Trace("CreateWebSearch:Setting settings");
  std::vector<std::pair<std::string, std::string>> elements =
      WebSearchElements(places, projectName, keywords, big, pageCount);
  // Only a new project gets these three; an edited one keeps its own values. The download counters
  // below are set to zero in both cases.
  if (!edit) {
    elements.insert(elements.end(), {{"date", ""}, {"psize", "0"}, {"nfiles", "0"}});
  }
  elements.insert(elements.end(), {{"dsize", "0"}, {"dfiles", "0"}, {"queue", "0"}, {"errors", "0"}});
  try {
    for (const auto& [element, text] : elements) SetProjectElementText(PDoc(), element, text);
  } catch (const platform::EXmlDocumentError& error) {
    LogFailure("CreateWebSearch: Cannot set settings: " + std::string(error.what()));
    // The failure may have left some elements set and others not, so the document is loaded again
    // from its file; nothing has been saved yet.
    LoadPDocFromFile(edit ? xml : templateFile);
    ExitLines();
    return {};
  }
  if (!Writable(folder)) {
    LogFailure("CreateWebSearch: Directory " + folder + " is not accessible");
    ExitLines();
    return {};
  }
  if (!edit && IsFile(xml)) Trace("CreateWebSearch:Doc " + xml + " already exists");
  // Written whole over any older file (a temporary file renamed over it).
  if (!SavePDocToFile(xml)) {
    ExitLines();
    return {};
  }
  // Runs only after the XML is saved, so a failed save leaves the tables as they were. The last
  // argument is 1 for an edited project and 0 for a new one.
  if (places.Tables != nullptr) places.Tables->ActivateDB(folder, projectName, edit ? 1 : 0);
  ExitLines();
  return xml;
}

void LoadProjectIcon(QLabel& icon, const std::string& name, const std::string& defaultProjectsFolder,
                     const std::string& tempFolder) {
  // RunWebSearch saves a search's picture under this same path, so the two must agree on the
  // folder and the ".jpg" ending.
  const std::string own = ProjectsFolderInUse(defaultProjectsFolder) + name + ".jpg";
  std::string picture = own;
  if (name.empty() || !IsFile(own)) {
    picture = foundation::IncludeTrailingSlashA(tempFolder) + kSearchPicture;
    // The resources are unpacked only when the picture is missing from the temporary folder.
    if (!IsFile(picture)) ExtractResources(foundation::IncludeTrailingSlashA(tempFolder));
  }
  const foundation::TMediaSize size = foundation::GetMediaSize(foundation::Utf8ToWide(picture));
  const int height = icon.height();
  // The label keeps its height and takes the picture's proportions: at height 60 a 200 by 100
  // picture gives 60 * 200 / 100 = 120. A height of zero skips this and so avoids the division.
  if (size.height > 0) {
    icon.setFixedWidth(static_cast<int>(std::lround(static_cast<double>(height) * size.width / size.height)));
  }
  QPixmap pixmap(QString::fromStdString(picture));
  // Both sides are scaled freely because the width set above already holds the proportions. When
  // the picture cannot be loaded, the label keeps the one it had.
  if (!pixmap.isNull())
    icon.setPixmap(pixmap.scaled(icon.width(), height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  icon.setProperty("vtPicture", QString::fromStdString(picture));
}

void RunWebSearch(const TWebSearchRequest& request, const TWebSearchParts& parts) {
  TCommandLog lines("WebSearch1Click");
  if (!parts.Places) return;
  const TWebSearchPlaces places = parts.Places();
  const std::string folder = ProjectsFolderInUse(places.DefaultProjectsFolder);
  const std::string xml = folder + request.ProjectName + kXmlExt;
  // Asked before anything is cleared, so a refusal leaves the results and the collected links
  // untouched.
  if (request.Replace && parts.ProjectDownloading && parts.ProjectDownloading(xml)) {
    Prompt().MessageBox(request.ProjectName + kDownloadingText, MB_OK | MB_ICONWARNING);
    return;
  }
  if (parts.ClearResults) parts.ClearResults();
  // Must come before the new project starts, or links left from the last search would answer for
  // its thumbnails.
  ClearSearchLinks();
  // Zero or a negative count becomes one page, since no pages would mean a project without a URL.
  const int pages = std::max(1, request.Pages);
  const std::string written =
      CreateWebSearch(places, request.ProjectName, request.Keywords, request.Replace, request.FullSize, pages);
  if (written.empty()) return;
  // The search picture is the project's picture on the start page and over
  // its results.
  const std::string picture = foundation::IncludeTrailingSlashA(places.TempFolder) + kSearchPicture;
  if (IsFile(picture)) {
    // The path ends in ".xml", so dropping four characters leaves the stem: "cats.xml" gives
    // "cats.jpg". The copy is made before the start, so the picture is in place when the project
    // opens.
    foundation::WideCopyFile(foundation::Utf8ToWide(picture),
                             foundation::Utf8ToWide(written.substr(0, written.size() - 4) + ".jpg"), false);
  }
  if (parts.StartNewProject) parts.StartNewProject(written);
}

}  // namespace vt::ui
