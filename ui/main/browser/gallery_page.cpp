/*
 * Builds the gallery start page as one string and writes it to disk. CreateProjectsThumbs turns
 * the children of the tree's root node, two settings and the news markup into a TGalleryContent,
 * and GalleryPageText renders that through a TPageWriter shared by the head, toolbar and project
 * or tip writers. Rendering also reads the disk: each project block loads its XML and looks at the
 * thumbnail and the unfinished-download file beside it. Pictures must therefore be extracted and
 * pending thumbnails settled before the text is built. The embedded scripts and the markup depend
 * on each other through element ids, form order and pixel sizes, so they have to be changed
 * together.
 */
#include "ui/main/browser/gallery_page.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QLocale>
#include <QTreeWidget>
#include <QUrl>
#include <fstream>
#include <sstream>

#include "foundation/media/media_file.h"
#include "foundation/media/thumbnail.h"
#include "foundation/text/encoding.h"
#include "foundation/text/markup_escape.h"
#include "foundation/ui/ui_strings.h"
#include "platform/whole_file.h"
#include "platform/xml_document.h"
#include "ui/desktop/command_guard.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/start_resources.h"
#include "ui/main/download/download_control.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {

namespace {

// One name serves both the guard in CreateProjectsThumbs and the query in GalleryPageBuilding;
// with two different names the query would no longer see a running build.
constexpr char kGuardName[] = "CreateProjectsThumbs";
constexpr char kEol[] = "\r\n";

// --- escaping for each place a value stands in -------------------------------

// Element text and double-quoted attribute values.
std::string Text(std::string_view value) {
  // Quotes are escaped as well, so the same result fits element text and double-quoted attributes.
  // Escape a value exactly once: a second pass would make the escape sequences themselves visible
  // on the page.
  return foundation::EscapeMarkup(value, foundation::TQuotes::kEscape);
}

// A UI text as element text.
std::string UI(int number, std::string_view fallback) {
  // The fallback is escaped just like the UI text, so neither can carry markup. Tags that belong
  // inside a text have to be added after this call, as TipStep does.
  return Text(foundation::UITextOr(number, fallback));
}

// The body of a single-quoted script string that stands inside a
// double-quoted attribute: every character that could end the string, the
// attribute or the element is written as a \u escape.
std::string ScriptString(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Plain char may be signed. Without the cast, UTF-8 bytes from 0x80 up could be negative,
    // would pass the test for control characters and would give a wrong index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are copied unchanged, which keeps multi-byte UTF-8 characters whole. The
    // characters escaped here are all single-byte, so a four-digit escape starting with 00 can
    // hold each of them.
    if (byte < 0x20 || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      // The high half of the byte comes first: an apostrophe is 0x27, so digits 2 and 7 are added
      // and the escape ends in 0027.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// --- page parts ----------------------------------------------------------------

constexpr const char* kStyle[] = {
    "body { margin: 0; padding: 0; font: bold 12pt \"Trebuchet MS\", Arial, Tahoma; color: #1e85ae; "
    "background: #dbecf2 url(logo-bg.gif) repeat-x; }",
    "#top { margin: 0 auto; text-align: center; background: url(logo.jpg) no-repeat top left; height: 221px; }",
    "#toolbar { margin: 0 auto; padding-top: 13px; position: relative; }",
    "#project-new, #project-open, #project-search { display: block; float: left; padding: 130px 10px 5px 10px; "
    "width: 150px; color: #9ad1d1; text-decoration: none; background-repeat: no-repeat; }",
    "#project-new:hover, #project-open:hover, #project-search:hover, a.current { color: #b9ffff; }",
    "#project-new { background-image: url(btn-new.jpg); }",
    "#project-new:hover, #project-new.current { background-image: url(btn-new-hover.jpg); }",
    "#project-open { background-image: url(btn-open.jpg); }",
    "#project-open:hover { background-image: url(btn-open-hover.jpg); }",
    "#project-search { background-image: url(btn-search.jpg); }",
    "#project-search:hover, #project-search.current { background-image: url(btn-search-hover.jpg); }",
    "#panelNew, #panelSearch { position: absolute; width: 370px; top: 170px; display: none; text-align: left; "
    "z-index: 2; }",
    "#panelNew { left: -20px; }",
    "#panelSearch { right: 10px; }",
    "#panelNew img, #panelSearch img { display: block; }",
    "form { margin: 0; padding: 0 17px; background: #d2e7ef url(panel-bg.gif) repeat-y; "
    "border-left: 2px solid #1e85ae; border-right: 2px solid #1e85ae; }",
    "input, select { font: 12px \"Trebuchet MS\", Tahoma, Arial; color: #333; }",
    "select { font-size: 11px; font-weight: bold; }",
    ".text { width: 100%; border: 1px solid #1e85ae; }",
    ".button { border: 1px solid #fff; background: #1e85ae; color: #daeaf1; font-weight: bold; }",
    "div.right { text-align: right; padding: 2px 0; }",
    "div.note { font: 11px Arial; color: #999; padding: 4px 0; }",
    "#recent { overflow: auto; clear: both; height: 250px; margin-top: 10px; }",
    "#recent h2 { font-size: 20px; color: #1e85ae; margin: 0 0 6px 0; }",
    "#recent div { padding: 10px 10px 15px 10px; background: #e0f5fc; border-top: 1px solid #b7ffff; "
    "border-bottom: 1px solid #5aaad6; font-size: 14px; color: #333; cursor: pointer; }",
    "#recent img, #recent .nothumb { float: left; border: 1px solid #5aaad6; background: #fff; "
    "margin: 5px 10px 0 0; }",
    "#recent .nothumb { display: block; width: 150px; height: 112px; padding: 0; }",
    "#recent div:hover { background: #e0f5fc url(recent-bg-hover.gif) repeat-x bottom; }",
    "#recent div.clear { height: 1px; padding: 0; border: 0; clear: both; }",
    "#empty { width: 700px; margin: 0 auto; background: url(lamp.gif) no-repeat; }",
    "#tip { width: 400px; margin: 54px 0 0 248px; font: 90% Verdana; line-height: 150%; color: #3f6675; }",
    ".tip-top { background: url(tip-t.gif) repeat-x; height: 22px; }",
    ".tip-bottom { background: url(tip-b.gif) repeat-x; height: 22px; }",
    ".tip-right { background: url(tip-r.gif) repeat-y; width: 22px; }",
    ".tip-body { background: #c6d7dc; }",
    ".r22 { width: 22px; height: 22px; }",
    ".tip-lb { float: left; }",
    "#p1, #p2 { padding-left: 42px; background-repeat: no-repeat; }",
    "#p1 { background-image: url(step-1.gif); }",
    "#p2 { background-image: url(step-2.gif); }",
    "#ads { width: 300px; height: 180px; background: #fff; border: 1px solid #449; position: absolute; "
    "right: 20px; top: 20px; overflow: hidden; }",
    "#container { position: relative; width: 2048px; }",
    "#container .ad, a.ad { display: block; width: 300px; height: 180px; float: left; }",
    ".ad h2 { font-size: 18px; color: #336; }",
};

// Slides the news strip by moving the element "container" left by 300 pixels per banner, the width
// kStyle gives each one. The number of banners is the number of links inside the container, and
// the start is random. With three banners starting at 1, the positions run 1, 2, 0, 1, with 10
// seconds between steps. Without a container or links, init returns before any timer is set.
constexpr const char* kBannerScript[] = {
    "var pos = 0, bannerWidth = 300, bannerTimeout = 10, bannerContainer = null, bannerCount = 0;",
    "function shiftBanner() {",
    "\tbannerContainer.setAttribute('style', 'left: -' + pos * bannerWidth + 'px;');",
    "}",
    "function moveNext() {",
    "\tpos = pos + 1 < bannerCount ? pos + 1 : 0;",
    "\tshiftBanner();",
    "\tsetTimeout(moveNext, bannerTimeout * 1000);",
    "}",
    "function init() {",
    "\tbannerContainer = document.getElementById('container');",
    "\tif (!bannerContainer) return;",
    "\tbannerCount = bannerContainer.getElementsByTagName('a').length;",
    "\tif (bannerCount == 0) return;",
    "\tpos = Math.floor(Math.random() * bannerCount);",
    "\tshiftBanner();",
    "\tsetTimeout(moveNext, bannerTimeout * 1000);",
    "}",
};

// Handles the toolbar panels and the page layout. Panel 0 is New Project and 2 is Web Search; 1
// has no panel and navigates straight to OpenProject. Commands leave the page as changes of
// location.href. In placeBanner the old margin is cleared first, so the buttons are measured at
// their centred place: with buttons from 255 to 765, room 690 and start 0, the margin becomes 690
// - 510 = 180. The 231 in resize equals the 221 pixel height of "top" plus the 10 pixel margin of
// "recent" in kStyle.
constexpr const char* kPanelScript[] = {
    "function byId(id) { return document.getElementById(id); }",
    "function showPanel(id) {",
    "\tbyId('project-new').className = id == 0 ? 'current' : '';",
    "\tbyId('project-search').className = id == 2 ? 'current' : '';",
    "\tbyId('panelNew').style.display = id == 0 ? 'block' : 'none';",
    "\tbyId('panelSearch').style.display = id == 2 ? 'block' : 'none';",
    "\tif (id == 0) document.forms[0].url.focus();",
    "\telse if (id == 1) location.href = 'OpenProject';",
    "\telse if (id == 2) document.forms[1].keywords.focus();",
    "}",
    "function selectSize(n) {",
    "\tbyId('size0').checked = n == 0;",
    "\tbyId('size1').checked = n > 0;",
    "}",
    "function ClosePanel(id) {",
    "\tif (id == 0) byId('panelNew').style.display = 'none';",
    "\tif (id == 2) byId('panelSearch').style.display = 'none';",
    "}",
    "function ValidateStr(s) {",
    "\ts = s.toLowerCase();",
    "\tvar prefixes = ['http://', 'https://', 'ftp://', 'file:///'];",
    "\tfor (var i = 0; i < prefixes.length; i++) {",
    "\t\tvar at = s.indexOf(prefixes[i]);",
    "\t\tif (at >= 0) s = s.substring(at + prefixes[i].length);",
    "\t}",
    "\treturn s;",
    "}",
    "function StartNewProject() {",
    "\tlocation.href = 'NewProject=' + ValidateStr(byId('npurl').value);",
    "}",
    "function StartNewSearch() {",
    "\tvar count = 18 * (byId('count').selectedIndex + 1);",
    "\tvar size = byId('size0').checked ? 'Big' : 'Thumb';",
    "\tlocation.href = 'WebSearch=' + byId('keywords').value + '&Count=' + count + '&Size=' + size;",
    "}",
    "function FormKeyDown(kind, e) {",
    "\te = e || window.event;",
    "\tvar key = e ? e.keyCode : 0;",
    "\tif (key == 13) {",
    "\t\tif (kind == 1) StartNewProject(); else StartNewSearch();",
    "\t\treturn false;",
    "\t}",
    "\tif (key == 27) ClosePanel(kind == 1 ? 0 : 2);",
    "\treturn true;",
    "}",
    // The news banner stands at the top right, level with the buttons: where
    // the centred buttons would reach under it they move left of it, and
    // where even that leaves no room the banner is not shown.
    "function placeBanner() {",
    "\tvar banner = byId('ads'), bar = byId('toolbar');",
    "\tif (!banner || !bar) return;",
    "\tbar.style.marginLeft = '';",
    "\tbanner.style.visibility = '';",
    "\tvar room = banner.getBoundingClientRect().left - 10;",
    "\tvar buttons = bar.getBoundingClientRect();",
    "\tif (buttons.right <= room) return;",
    "\tvar start = bar.parentNode.getBoundingClientRect().left;",
    "\tif (room - buttons.width >= start) bar.style.marginLeft = (room - buttons.width - start) + 'px';",
    "\telse banner.style.visibility = 'hidden';",
    "}",
    // Placed as soon as the page is parsed too, not only once its pictures
    // have loaded.
    "document.addEventListener('DOMContentLoaded', placeBanner);",
    "function resize() {",
    "\tplaceBanner();",
    "\tvar recent = byId('recent');",
    "\tif (!recent) return;",
    "\tvar height = window.innerHeight || document.documentElement.clientHeight || document.body.clientHeight;",
    "\trecent.style.height = Math.max(height - 231, 0) + 'px';",
    "}",
};

// The choices of the search form's list, in display order. The first entry is the one preselected
// by WriteToolbar.
constexpr int kCounts[] = {18, 36, 54, 72, 90, 108, 126, 144, 162, 180, 200};

// Collects the page in memory, so nothing reaches the disk until the whole text exists. It escapes
// nothing: callers pass finished markup with the values already escaped.
class TPageWriter {
 public:
  // The indent counts tabs and must not be negative, because the cast to size_t would turn a
  // negative number into a huge length.
  void Line(int indent, const std::string& text) {
    out_.append(static_cast<size_t>(indent), '\t');
    out_ += text;
    out_ += kEol;
  }
  // Hands out the buffer itself, so that GalleryPageText can move the text out instead of copying
  // it. Inside this class the name hides the free escaping function Text.
  std::string& Text() { return out_; }

 private:
  std::string out_;
};

// Writes everything up to the closing head tag. Both scripts are defined here, before the body,
// because the body calls init while it is still being parsed and resize once it has loaded.
void WriteHead(TPageWriter& page) {
  page.Line(0,
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
  page.Line(0, "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">");
  page.Line(0, "<head>");
  page.Line(1, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />");
  page.Line(1, "<title>Recent Projects</title>");
  page.Line(1, "<style type=\"text/css\">");
  for (const char* rule : kStyle) page.Line(2, rule);
  page.Line(1, "</style>");
  page.Line(1, "<script type=\"text/javascript\">");
  for (const char* line : kBannerScript) page.Line(2, line);
  page.Line(1, "</script>");
  page.Line(1, "<script type=\"text/javascript\">");
  for (const char* line : kPanelScript) page.Line(2, line);
  page.Line(1, "</script>");
  page.Line(0, "</head>");
}

// Writes the three buttons and the two hidden panels. The New Project form must stay ahead of the
// Web Search form, since showPanel reaches them by index as forms 0 and 1. The ids npurl,
// keywords, count, size0 and size1 are read by kPanelScript and must match it.
void WriteToolbar(TPageWriter& page, const TGalleryContent& content) {
  page.Line(1, "<div id=\"top\">");
  page.Line(2, "<table id=\"toolbar\"><tr>");
  // New project from an address.
  page.Line(3, "<td>");
  page.Line(4, "<a href=\"javascript:showPanel(0)\" id=\"project-new\">" + UI(95, "New Project") + "</a>");
  page.Line(4, "<div id=\"panelNew\">");
  page.Line(5, "<img src=\"panel-top-new.gif\" width=\"370\" height=\"31\" alt=\"\" />");
  // Submitting is cancelled because the form's empty action would only reload the page. The Enter
  // key and the button call the script functions, and those do the navigating.
  page.Line(5, "<form action=\"\" onsubmit=\"return false;\" onkeydown=\"return FormKeyDown(1, event);\">");
  page.Line(6, UI(171, "Type URL of the site to download media from it") + "<br />");
  // The last address comes from the settings as plain text, so it is escaped here for the
  // attribute it fills.
  page.Line(6, "<input type=\"text\" name=\"url\" class=\"text\" id=\"npurl\" value=\"" + Text(content.LastNewProject) +
                   "\" />");
  page.Line(6, "<div class=\"right\">");
  page.Line(7,
            "<input type=\"button\" class=\"button\" value=\"" + UI(173, "Cancel") + "\" onclick=\"ClosePanel(0)\" />");
  page.Line(7, "<input type=\"button\" class=\"button\" value=\"" + UI(172, "Start download") +
                   "\" onclick=\"StartNewProject()\" />");
  page.Line(6, "</div>");
  page.Line(5, "</form>");
  page.Line(5, "<img src=\"panel-bottom.gif\" width=\"370\" height=\"12\" alt=\"\" />");
  page.Line(4, "</div>");
  page.Line(3, "</td>");
  // Open a project archive.
  page.Line(3, "<td><a href=\"javascript:showPanel(1)\" id=\"project-open\"><span>" + UI(37, "Open Project") +
                   "</span></a></td>");
  // Web image search.
  page.Line(3, "<td>");
  page.Line(4,
            "<a href=\"javascript:showPanel(2)\" id=\"project-search\"><span>" + UI(174, "Web Search") + "</span></a>");
  page.Line(4, "<div id=\"panelSearch\">");
  page.Line(5, "<img src=\"panel-top-search.gif\" width=\"370\" height=\"31\" alt=\"\" />");
  page.Line(5, "<form action=\"\" onsubmit=\"return false;\" onkeydown=\"return FormKeyDown(2, event);\">");
  page.Line(6, UI(175, "Keywords:") + "<br />");
  page.Line(6, "<input type=\"text\" name=\"keywords\" class=\"text\" id=\"keywords\" value=\"" +
                   Text(content.LastWebSearch) + "\" />");
  page.Line(6, "<div class=\"note\">" + UI(176, "") + "</div>");
  std::string options;
  for (const int count : kCounts) {
    const std::string number = std::to_string(count);
    options += "<option value=\"" + number + "\"" + (count == kCounts[0] ? " selected=\"selected\"" : "") + ">" +
               number + "</option>";
  }
  page.Line(6, UI(181, "Download no more than") + " <select name=\"count\" id=\"count\">" + options + "</select> " +
                   UI(182, "images"));
  page.Line(6, "<div>");
  // This choice starts out checked, so a search sends Size=Big unless the user picks thumbnails,
  // which sends Size=Thumb.
  page.Line(7,
            "<input type=\"radio\" name=\"size\" id=\"size0\" checked=\"checked\" />"
            "<label for=\"size0\" onclick=\"selectSize(0)\">" +
                UI(177, "Download full images") + "</label><br />");
  page.Line(7,
            "<input type=\"radio\" name=\"size\" id=\"size1\" />"
            "<label for=\"size1\" onclick=\"selectSize(1)\">" +
                UI(178, "Download thumbnails first") + "</label>");
  page.Line(6, "</div>");
  page.Line(6, "<div class=\"right\">");
  page.Line(7,
            "<input type=\"button\" class=\"button\" value=\"" + UI(180, "Cancel") + "\" onclick=\"ClosePanel(2)\" />");
  page.Line(7,
            "<input type=\"button\" class=\"button\" value=\"" + UI(179, "OK") + "\" onclick=\"StartNewSearch()\" />");
  page.Line(6, "</div>");
  page.Line(5, "</form>");
  page.Line(5, "<img src=\"panel-bottom.gif\" width=\"370\" height=\"12\" alt=\"\" />");
  page.Line(4, "</div>");
  page.Line(3, "</td>");
  page.Line(2, "</tr></table>");
  page.Line(1, "</div>");
}

// True only for a regular file, or a link that leads to one. A folder of that name, a missing path
// and a failed stat all give false.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, not to an extension. So "/a.b/site" with
  // ".jpg" becomes "/a.b/site.jpg", while "/p/site.xml" becomes "/p/site.jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// Drops the folder and only the last extension: "/p/my.site.jpg" gives "my.site".
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// The current time in the system locale's short date and long time formats. It stands in for a
// project's date when none can be read.
std::string NowText() {
  const QLocale locale = QLocale::system();
  return QDateTime::currentDateTime()
      .toString(locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" ") + locale.timeFormat(QLocale::LongFormat))
      .toStdString();
}

// The stored state of a project: its XML's date, nfiles and psize, read into
// a document of its own (the window's project document stays as it is).
struct TStoredState {
  // Plain text as read from the XML, not yet escaped. Files and Size stay strings because they are
  // only shown, never calculated with.
  std::string Date, Files, Size;
};

// Reads what a project block shows about the last download. It does not fail: whatever cannot be
// read keeps its default, so one damaged project cannot stop the page from being built.
TStoredState ReadStoredState(const std::string& xmlPath) {
  // Filled in before the file is opened, so that each early return below already gives a complete
  // state: the present time, no files and size 0.
  TStoredState state{NowText(), "0", "0"};
  Trace("CreateProjectsThumbs:Extracting project info from " + xmlPath);
  std::ifstream in(xmlPath, std::ios::binary);
  if (!in) return state;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  platform::TXmlDocument document;
  try {
    document.LoadFromMemory(bytes.str());
  } catch (const std::exception& error) {
    // A parse error is only traced, and the block is still written with the defaults.
    Trace("CreateProjectsThumbs:Cannot read " + xmlPath + ": " + error.what());
    return state;
  }
  // Each value is taken on its own, and an empty element counts as a missing one. A file with
  // nfiles but no date shows its real count beside the current time.
  if (auto files = ProjectElementText(document, "nfiles"); files && !files->empty()) state.Files = *files;
  if (auto size = ProjectElementText(document, "psize"); size && !size->empty()) state.Size = *size;
  if (auto date = ProjectElementText(document, "date"); date && !date->empty()) state.Date = *date;
  return state;
}

// Writes one clickable block. The index is the project's position in TGalleryContent::Projects and
// becomes the relative address the page navigates to, so it must not be renumbered to match the
// display order.
void WriteProjectBlock(TPageWriter& page, const TGalleryProject& project, size_t index) {
  const std::string number = std::to_string(index);
  // The files of a project share one path and differ in extension: "/p/site.xml" has its thumbnail
  // in "/p/site.jpg" and its unfinished-download file in "/p/site.qnq".
  const std::string thumbnail = ReplaceExtension(project.XmlPath, ".jpg");
  const std::string name = BaseName(thumbnail);
  Trace("CreateProjectsThumbs: N.Item[" + number + "].Text= " + project.XmlPath);
  const TStoredState state = ReadStoredState(project.XmlPath);
  std::string status;
  // A running download wins over the file check, so the ".qnq" file only decides between complete
  // and not complete for projects that are not running.
  if (project.Running) {
    // Taken as raw text rather than through UI, because the status is escaped once where it is
    // written below; UI would escape it twice.
    status = foundation::UITextOr(17, "Downloading");
  } else if (FileExists(ReplaceExtension(project.XmlPath, ".qnq"))) {
    status = foundation::UITextOr(90, "Download not complete");
  } else {
    status = foundation::UITextOr(91, "Download complete");
  }
  // A thumbnail that is missing or cannot be read keeps the block with an
  // empty frame in its place.
  const foundation::TMediaSize size = foundation::GetMediaSize(foundation::Utf8ToWide(thumbnail));
  std::string picture;
  // The width for the empty frame; a readable thumbnail replaces it with its own fitted width.
  int32_t cellWidth = foundation::kThumbnailBox;
  // Both sides must be positive before the size is fitted. Anything else is treated as having no
  // picture.
  if (size.width > 0 && size.height > 0) {
    const foundation::TMediaSize fitted = foundation::FitThumbnailSize(size, foundation::kStoredThumbnailMode);
    // Two encodings apply in turn. The URL encoding keeps characters such as a space, a hash or a
    // percent sign in a file name from changing the address, and Text then makes the result fit
    // the attribute.
    const std::string source =
        QUrl::fromLocalFile(QString::fromStdString(thumbnail)).toString(QUrl::FullyEncoded).toStdString();
    picture = "<img src=\"" + Text(source) + "\" alt=\"" + Text(name) + "\" width=\"" + std::to_string(fitted.width) +
              "\" height=\"" + std::to_string(fitted.height) + "\" />";
    cellWidth = fitted.width;
  } else {
    picture = "<span class=\"nothumb\" title=\"" + Text(name) + "\"></span>";
  }
  // The keyboard reaches the block too: Tab to it, Enter opens it.
  page.Line(2, "<div tabindex=\"0\" onclick=\"javascript: location.href='" + ScriptString(number) +
                   "'\" onkeydown=\"if (event.keyCode == 13) location.href='" + ScriptString(number) + "'\">");
  page.Line(3, "<table border=\"0\" width=\"95%\" id=\"recproj:" + Text(number) + "\"><tr>");
  page.Line(4, "<td width=\"" + std::to_string(cellWidth + 20) + "\"><h2>" + picture + "</h2></td>");
  page.Line(4, "<td><h2>" + Text(name) + "</h2>");
  page.Line(5, UI(112, "Download date:") + "&nbsp;<strong>" + Text(state.Date) + "</strong><br />");
  page.Line(5, UI(19, "Saved files:") + "&nbsp;<strong>" + Text(state.Files) + "</strong><br />");
  page.Line(5, UI(113, "Project size:") + "&nbsp;<strong>" + Text(state.Size) + "</strong><br />");
  page.Line(5, UI(111, "Project status:") + "&nbsp;<strong>" + Text(status) + "</strong>");
  page.Line(4, "</td>");
  page.Line(3, "</tr></table>");
  page.Line(3, "<div class=\"clear\"></div>");
  page.Line(2, "</div>");
}

// The tip's first step: UI text 194 with its "%s" the New Project link, tabs
// as line breaks.
std::string TipStep(int number, std::string_view fallback) {
  // Escaping comes first, so the line breaks and the link added below remain markup while the text
  // around them cannot become any.
  std::string text = UI(number, fallback);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      out += "<br />";
    } else if (text.compare(i, 2, "%s") == 0) {
      out += "<a href=\"javascript:showPanel(0)\">" + UI(95, "New Project") + "</a>";
      // Steps over the "s"; the loop's own increment steps over the percent sign.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Takes the place of the project list. There is no element "recent" then, and the resize script
// returns after placing the banner.
void WriteTip(TPageWriter& page) {
  page.Line(1, "<div id=\"empty\">");
  page.Line(2, "<table id=\"tip\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">");
  page.Line(3, "<tr><td class=\"tip-top\"></td><td class=\"r22\"><img src=\"tip-rt.gif\" alt=\"\" /></td></tr>");
  page.Line(3, "<tr><td class=\"tip-body\">");
  page.Line(4, "<p id=\"p1\">" +
                   TipStep(194, "Click the %s and enter the address of the page to start the download from.") + "</p>");
  page.Line(4, "<p id=\"p2\">" + TipStep(195, "Then click the Quick Download or Wizard button.") + "</p>");
  page.Line(3, "</td><td class=\"tip-right\"></td></tr>");
  page.Line(3,
            "<tr><td class=\"tip-bottom\"><img src=\"tip-lb.gif\" class=\"tip-lb\" alt=\"\" /></td>"
            "<td class=\"r22\"><img src=\"tip-rb.gif\" alt=\"\" /></td></tr>");
  page.Line(2, "</table>");
  page.Line(1, "</div>");
}

}  // namespace

// The result depends on more than the content passed in: the project blocks read files at this
// moment, and the UI texts come from the loaded strings. Two calls with equal content can
// therefore differ.
std::string GalleryPageText(const TGalleryContent& content) {
  TPageWriter page;
  WriteHead(page);
  page.Line(0, "<body onresize=\"resize()\" onload=\"resize()\" scroll=\"auto\">");
  if (!content.NewsText.empty()) {
    // The news server's own markup, as it sent it.
    page.Line(0, content.NewsText);
    // The call has to follow the news markup, because init looks up the container at once and
    // would not find it earlier.
    page.Line(0, "<script type=\"text/javascript\">init();</script>");
  }
  WriteToolbar(page, content);
  Trace("CreateProjectsThumbs: Checking for recent projects");
  if (!content.Projects.empty()) {
    Trace("CreateProjectsThumbs: Adding recent projects thumbs");
    page.Line(1, "<div id=\"recent\">");
    // Counts down with an unsigned index: the test happens before the decrement, so three projects
    // give 2, 1, 0 and the loop then ends. A test for i >= 0 would always hold.
    for (size_t i = content.Projects.size(); i-- > 0;) {
      Trace("CreateProjectsThumbs: i= " + std::to_string(i));
      WriteProjectBlock(page, content.Projects[i], i);
    }
    page.Line(1, "</div>");
  } else {
    WriteTip(page);
  }
  page.Line(0, "</body></html>");
  // Text returns a reference, so without the move the whole page would be copied. The writer is
  // not used after this.
  return std::move(page.Text());
}

// Gathers the content, renders it and writes the file. The steps depend on their order: the folder
// is checked before anything is written into it, and pictures and thumbnails are ready before the
// text is rendered. An empty result means there is no page to show, while a failed write still
// returns the path.
std::string CreateProjectsThumbs(const QTreeWidget& projectTree, const TGallerySources& sources) {
  Trace("Entering CreateProjectsThumbs");
  // May be null, so each use is checked. Enter is called only after the early returns, which keeps
  // it paired with the Exit at the end.
  TSessionLog* log = SessionLog();
  if (sources.TempFolder.empty()) return {};
  const std::string path = sources.TempFolder + kStartPageName;
  // A build asked for while one runs (from a handler the build itself set
  // off) finds the page being written: it is not started again.
  TCommandGuard guard(kGuardName);
  if (!guard) return path;
  // Must come before ExtractResources, which already writes into this folder.
  if (!StartPageFolderUsable(sources.TempFolder)) return {};
  if (log) log->Enter("CreateProjectsThumbs");
  // The page names its pictures without a folder, as in "logo.jpg", so the browser looks for them
  // beside the page in the temporary folder.
  if (sources.ExtractResources) sources.ExtractResources();

  Trace("CreateProjectsThumbs: Getting first node");
  // Rendering reads the size of each thumbnail, and one still being written could be missing or
  // unreadable and end up as an empty frame.
  if (sources.SettleThumbnails) sources.SettleThumbnails();
  TGalleryContent content;
  // With no root node the project list stays empty and the page shows the tip.
  if (const QTreeWidgetItem* root = projectTree.topLevelItem(0)) {
    for (int i = 0; i < root->childCount(); ++i) {
      const QTreeWidgetItem* node = root->child(i);
      const engine::TDClass* project = ProjectOfNode(node);
      // Each child is added, even one without a project object, which counts as not running. This
      // keeps an entry's position equal to its child position under the root, and the page's links
      // carry that position. The node's text serves as the path of the XML file.
      content.Projects.push_back({node->text(0).toStdString(), project != nullptr && ProjectRunning(*project)});
    }
  }
  content.LastNewProject = ReadSettingText("LastNewProject", "");
  content.LastWebSearch = ReadSettingText("LastWebSearch", "");
  if (sources.NewsPageText) content.NewsText = sources.NewsPageText();

  const std::string text = GalleryPageText(content);
  Trace("CreateProjectsThumbs:Adding doc to file");
  std::string reason;
  if (!platform::WriteFileWhole(path, text, &reason, platform::TWholeFileFlush::kSystemOnly)) {
    // The failure is logged and the build carries on to its normal end, so the log entry is closed
    // and the caller still gets the path.
    LogFailure("CreateProjectsThumbs: Cannot rewrite file " + path + ": " + reason);
  }
  Trace("Exiting CreateProjectsThumbs");
  if (log) log->Exit("CreateProjectsThumbs");
  return path;
}

// Asks for the guard by name, so it needs no access to the running call. The answer is also true
// while the callbacks in TGallerySources run, since the guard is taken before them.
bool GalleryPageBuilding() {
  return TCommandGuard::Running(kGuardName);
}

}  // namespace vt::ui
