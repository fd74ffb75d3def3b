/*
 * Turns links clicked on the start page into commands of the program. BeforeNavigate sorts each
 * address with ClassifyTarget: ordinary pages and the start page itself go on loading, while other
 * addresses in the temporary folder are refused or parsed into a TStartCommand. Accepted commands
 * wait in pending_, and Post has RunPending take them in order from the event loop, once the
 * browser is done with its navigation. running_ and holds_ keep commands from running inside one
 * another or during a THold. The work itself is done by the callbacks in parts_.
 */
#include "ui/main/browser/start_commands.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/prompt.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_names.h"

namespace vt::ui {
namespace {

constexpr char kOpenProject[] = "OpenProject";
constexpr char kNewProject[] = "NewProject=";
constexpr char kWebSearch[] = "WebSearch=";
// The page's own script calls, which are no commands.
constexpr const char* kPageScripts[] = {"javascript:showpanel(", "javascript:closepanel("};
// What the page strips from a typed address before sending it.
constexpr const char* kAddressSchemes[] = {"http://", "https://", "ftp://", "file:///"};

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}
std::string Decoded(const QString& encoded) {
  return S(QUrl::fromPercentEncoding(encoded.toUtf8()));
}
bool Blank(const std::string& text) {
  return Q(text).trimmed().isEmpty();
}

// A decimal number of at most nine digits, nothing else.
std::optional<int> Decimal(const std::string& text) {
  // Nine digits reach 999999999, which an int holds, so the sum below cannot overflow. A sign or a
  // space makes the text no number.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

const char* TypeName(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      return "link";
    case QWebEnginePage::NavigationTypeTyped:
      return "typed";
    case QWebEnginePage::NavigationTypeFormSubmitted:
      return "form";
    case QWebEnginePage::NavigationTypeBackForward:
      return "history";
    case QWebEnginePage::NavigationTypeReload:
      return "reload";
    case QWebEnginePage::NavigationTypeRedirect:
      return "redirect";
    default:
      return "other";
  }
}

}  // namespace

// ----------------------------------------------------------------------------
// Reading addresses and commands.

TNavigationTarget ClassifyTarget(const std::string& url, const std::string& tempFolder) {
  TNavigationTarget target;
  // An empty folder would have no segments to compare, and every local path would count as inside
  // it.
  if (tempFolder.empty()) return target;
  QUrl address(Q(url));
  if (!address.isLocalFile()) {
    // A bare local path stands for its file.
    if (url.empty() || url.front() != '/') return target;
    address = QUrl::fromLocalFile(Q(url));
  }
  // Segment by segment, so that an encoded "/" or "&" after the folder stays
  // what it is.
  const QStringList segments = address.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
  QStringList folder = Q(tempFolder).split(QLatin1Char('/'));
  // A folder given as "/tmp/vt/" splits into "", "tmp", "vt" and "". Without the last, empty one
  // it compares the same as "/tmp/vt".
  if (!folder.isEmpty() && folder.back().isEmpty()) folder.pop_back();
  if (segments.size() < folder.size()) return target;
  bool exact = true;
  // Whole segments are compared, so "/tmp/vtx" is not inside "/tmp/vt". Letter case is ignored for
  // being inside, but exact remembers whether it matched, since only the exact spelling can be the
  // start page.
  for (qsizetype i = 0; i < folder.size(); ++i) {
    const QString segment = QUrl::fromPercentEncoding(segments[i].toUtf8());
    if (segment.compare(folder[i], Qt::CaseInsensitive) != 0) return target;
    exact = exact && segment == folder[i];
  }
  target.InTempFolder = true;
  // What follows the folder stays percent-encoded. For "/tmp/vt/WebSearch=a%26b&Count=40" it is
  // "WebSearch=a%26b&Count=40", where the encoded "&" still differs from the one that separates
  // the parts.
  const QString rest = segments.mid(folder.size()).join(QLatin1Char('/'));
  target.StartPage = exact && !address.hasQuery() && !address.hasFragment() &&
                     QUrl::fromPercentEncoding(rest.toUtf8()) == QLatin1String(kStartPageName);
  std::string command = S(rest);
  // A plain "?" or "#" in a command makes QUrl split it there, so those pieces are put back on in
  // their original order.
  if (address.hasQuery()) command += "?" + S(address.query(QUrl::FullyEncoded));
  if (address.hasFragment()) command += "#" + S(address.fragment(QUrl::FullyEncoded));
  target.Command = std::move(command);
  return target;
}

TStartCommand ParseStartCommand(const std::string& encodedCommand) {
  using TKind = TStartCommand::TKind;
  TStartCommand command;
  const QString encoded = Q(encodedCommand);
  // The decoded text serves for comparing, for the log and for a project's number. The commands
  // with parameters are cut up in their encoded form and decoded piece by piece.
  command.Text = Decoded(encoded);
  if (Blank(command.Text)) return command;
  command.Kind = TKind::kUnknown;
  if (platform::EqualNoCase(command.Text, kOpenProject)) {
    command.Kind = TKind::kOpenProject;
  } else if (platform::StartsWithNoCase(encodedCommand, kNewProject)) {
    command.Kind = TKind::kNewProject;
    // The page sends the address lower-cased without its scheme; an address
    // that comes otherwise is made so here.
    QString address = QUrl::fromPercentEncoding(encoded.mid(int(sizeof kNewProject) - 1).toUtf8()).toLower();
    for (const char* scheme : kAddressSchemes) {
      // The scheme is looked for anywhere, and whatever stands before it goes too. All four are
      // tried in turn, so an address with two different schemes can lose both.
      const qsizetype at = address.indexOf(QLatin1String(scheme));
      if (at >= 0) address = address.mid(at + qsizetype(strlen(scheme)));
    }
    command.Address = S(address);
  } else if (platform::StartsWithNoCase(encodedCommand, kWebSearch)) {
    command.Kind = TKind::kWebSearch;
    // Keywords up to the first "&" (none without one), then "Count=" and
    // "Size=" parts in any order.
    const QStringList parts = encoded.mid(int(sizeof kWebSearch) - 1).split(QLatin1Char('&'));
    // "WebSearch=cats&Count=40&Size=Big" gives the keywords "cats", a count of 40 and full size.
    // With no "&" the keywords stay empty, and WebSearch then does nothing.
    if (parts.size() > 1) command.Keywords = Decoded(parts.front());
    bool counted = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
      const qsizetype equals = parts[i].indexOf(QLatin1Char('='));
      const std::string name = Decoded(parts[i].left(equals < 0 ? 0 : equals));
      const std::string value = Decoded(equals < 0 ? QString() : parts[i].mid(equals + 1));
      // The first Count holds and later ones are passed over, whereas the last Size wins. A Count
      // that is no plain number becomes one page's worth.
      if (!counted && platform::EqualNoCase(name, "Count")) {
        counted = true;
        command.Count = Decimal(value).value_or(kWebSearchPageSize);
      } else if (platform::EqualNoCase(name, "Size")) {
        command.FullSize = platform::EqualNoCase(value, "Big");
      }
    }
  } else if (const std::optional<int> index = Decimal(command.Text)) {
    command.Kind = TKind::kProject;
    command.Index = *index;
  }
  return command;
}

std::string WebSearchProjectName(const std::string& keywords) {
  QString name = Q(keywords).trimmed();
  // Each refused or control character becomes one "_", so different keywords can end up with the
  // same name. WebSearch then finds that project's file and asks before replacing it.
  for (QChar& c : name) {
    if (std::string_view(kRefusedNameCharacters).find(c.toLatin1()) != std::string_view::npos || c.unicode() < 0x20 ||
        c.unicode() == 0x7f) {
      c = QLatin1Char('_');
    }
  }
  return kWebSearchProjectPrefix + S(name);
}

// ----------------------------------------------------------------------------
// The dispatcher.

TStartCommands::TStartCommands(TStartCommandParts parts)
    : parts_(std::move(parts)), alive_(std::make_shared<bool>(true)) {}

// Work already queued holds only a weak pointer to this flag. Run after the object is gone, it
// finds the flag expired or false and leaves the object alone.
TStartCommands::~TStartCommands() {
  *alive_ = false;
}

TStartCommands::THold::THold(TStartCommands& commands) : commands_(commands) {
  ++commands_.holds_;
}

TStartCommands::THold::~THold() {
  // Holds can overlap: only the end of the last one sets waiting commands going.
  if (--commands_.holds_ == 0 && !commands_.pending_.empty()) {
    // The hold may end deep inside the builder: the commands run after it.
    commands_.Post();
  }
}

bool TStartCommands::BeforeNavigate(const TNavigation& navigation) {
  Trace("Entering in BeforeNavigate");
  const std::string lower = S(Q(navigation.Url).toLower());
  for (const char* script : kPageScripts) {
    // The page's own scripts go on as ordinary navigations. The address was lower-cased so that
    // they are recognised in any spelling.
    if (lower.find(script) != std::string::npos) return false;
  }
  const std::string temp = parts_.TempFolder ? parts_.TempFolder() : std::string();
  const TNavigationTarget target = ClassifyTarget(navigation.Url, temp);
  if (!target.InTempFolder) {
    // An ordinary page: pictures as the user chose. A frame's navigation
    // leaves the page's setting alone.
    if (navigation.MainFrame && parts_.SetDownloadControl) {
      // Pictures are on only when the setting is exactly 1; a missing setting reads as 0 and turns
      // them off.
      parts_.SetDownloadControl(ReadSettingDWord("ShowPictures", 0) == 1 ? kDownloadControlImages
                                                                         : kDownloadControlNoImages);
    }
    return false;
  }
  if (target.StartPage && navigation.MainFrame) {
    // The start page always shows its pictures, and is written afresh just
    // before it loads.
    if (parts_.HidePanel) parts_.HidePanel();
    Trace("DefaultBeforeNavigate:Changing down options to true");
    if (parts_.SetDownloadControl) parts_.SetDownloadControl(kDownloadControlImages);
    Trace("DefaultBeforeNavigate:Creating PThumbs");
    if (parts_.CreateProjectsThumbs) parts_.CreateProjectsThumbs();
    return false;
  }
  // The start page asked for inside a frame also gets here, and is refused because FromStartPage
  // wants the main frame.
  if (!FromStartPage(navigation, temp)) {
    Refuse(navigation, "not asked for by the start page");
    return true;
  }
  // A command that comes during a selection is dropped, not kept for later.
  if (parts_.Selecting && parts_.Selecting()) {
    Refuse(navigation, "a project is being selected");
    return true;
  }
  TStartCommand command = ParseStartCommand(target.Command);
  Trace("DefaultBeforeNavigate: u = " + command.Text);
  // One click can ask twice (a link inside a block whose own click handler
  // navigates too): a command already waiting is not taken again, as a
  // project's index means another project once the first has run.
  for (const TStartCommand& waiting : pending_) {
    // The answer is still true, so the browser does not try to load the command as a page. A
    // command already running has left pending_ and can be taken again.
    if (waiting.Text == command.Text) return true;
  }
  pending_.push_back(std::move(command));
  Post();
  return true;
}

// All three must hold: the main frame, a clicked link, and the start page as the page now shown.
// Typed addresses, redirects, reloads and links on other pages therefore give no commands.
bool TStartCommands::FromStartPage(const TNavigation& navigation, const std::string& tempFolder) const {
  return navigation.MainFrame && navigation.Type == QWebEnginePage::NavigationTypeLinkClicked &&
         ClassifyTarget(navigation.CurrentUrl, tempFolder).StartPage;
}

// This only writes the log entry; the caller stops the navigation by returning true.
void TStartCommands::Refuse(const TNavigation& navigation, const std::string& why) const {
  LogFailure(std::string("Start page: refused the ") + TypeName(navigation.Type) +
             (navigation.MainFrame ? "" : " frame") + " navigation to " + navigation.Url + " from " +
             (navigation.CurrentUrl.empty() ? std::string("no page") : navigation.CurrentUrl) + " (" + why + ")");
}

// Each call queues one run, and one run empties the queue, so runs left over find nothing to do.
void TStartCommands::Post() {
  // The browser is in the middle of its navigation: commands that open
  // dialogs or navigate again run from the event loop, after it.
  auto work = [this, alive = std::weak_ptr<bool>(alive_)] {
    if (const auto flag = alive.lock(); flag && *flag) RunPending();
  };
  if (parts_.Defer) {
    parts_.Defer(std::move(work));
  } else {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }
}

void TStartCommands::RunPending() {
  // A command that opens a dialog keeps the event loop turning, and another queued run can arrive
  // meanwhile. It leaves at once; the outer loop takes the new command when the current one is
  // done. After a hold, THold's destructor posts again.
  if (running_ || holds_ > 0) return;
  running_ = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{running_};
  // holds_ is looked at before each command, because the one just run may have begun a hold.
  while (!pending_.empty() && holds_ == 0) {
    // The command is taken out before it runs, so pending_ can grow meanwhile without disturbing
    // it.
    const TStartCommand command = std::move(pending_.front());
    pending_.pop_front();
    // A failing command is reported like any other; the next still runs.
    try {
      Run(command);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
}

void TStartCommands::Run(const TStartCommand& command) {
  using TKind = TStartCommand::TKind;
  switch (command.Kind) {
    case TKind::kNone:
      break;
    case TKind::kOpenProject:
      OpenProject();
      break;
    case TKind::kNewProject:
      NewProject(command);
      break;
    case TKind::kWebSearch:
      WebSearch(command);
      break;
    case TKind::kProject:
      ShowProject(command);
      break;
    case TKind::kUnknown:
      LogFailure("Start page: unknown command \"" + command.Text + "\"");
      break;
  }
}

void TStartCommands::OpenProject() {
  Trace("DefaultBeforeNavigate: opening project");
  if (parts_.OpenProject) parts_.OpenProject();
}

void TStartCommands::NewProject(const TStartCommand& command) {
  Trace("DefaultBeforeNavigate: NewClick");
  const std::string current = parts_.AddressText ? parts_.AddressText() : std::string();
  // An address that is blank or already in the address box, whatever its letter case, is neither
  // remembered nor browsed to. The browser page is shown in every case.
  if (!Blank(command.Address) && command.Address != S(Q(current).toLower())) {
    // The page offers it again next time.
    WriteSettingText("LastNewProject", command.Address);
    if (parts_.BrowseTo) parts_.BrowseTo(command.Address);
  }
  if (parts_.ShowBrowserPage) parts_.ShowBrowserPage();
}

std::string TStartCommands::ProjectsFolder() const {
  const std::string fallback = parts_.DefaultProjectsFolder ? parts_.DefaultProjectsFolder() : std::string();
  std::string folder = ReadSettingText("PDir", fallback);
  std::error_code error;
  // A saved folder that no longer exists gives way to the default, which is not checked itself.
  // With the error code passed in, a failing check counts as no folder instead of throwing.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) folder = fallback;
  // Callers append a file name directly, so a folder that is not empty ends in "/".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void TStartCommands::WebSearch(const TStartCommand& command) {
  Trace("DefaultBeforeNavigate: WebSearchClick");
  if (Blank(command.Keywords) || command.Count <= 0) return;
  // Remembered before the question below, so the keywords are kept even when the user declines to
  // replace the project.
  WriteSettingText("LastWebSearch", command.Keywords);
  TWebSearchRequest request;
  request.Keywords = command.Keywords;
  request.ProjectName = WebSearchProjectName(command.Keywords);
  request.ProjectsFolder = ProjectsFolder();
  request.FullSize = command.FullSize;
  // The count is capped first, then divided rounding down; a count below one page's worth still
  // asks for one page.
  request.Pages = std::max(1, std::min(command.Count, kWebSearchMaxCount) / kWebSearchPageSize);
  std::error_code error;
  if (std::filesystem::exists(request.ProjectsFolder + request.ProjectName + ".vtp", error)) {
    const std::string question =
        foundation::UITextOr(kTextOverwriteProject, kOverwriteProjectText) + " " + request.ProjectName + "?";
    if (Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    request.Replace = true;
  }
  if (parts_.CreateWebSearch) parts_.CreateWebSearch(request);
}

void TStartCommands::ShowProject(const TStartCommand& command) {
  const int index = command.Index;
  const int count = parts_.ProjectCount ? parts_.ProjectCount() : 0;
  // The index comes from a link and may not match the present list. Its range is checked before
  // HoldsProject is asked, and without that callback no project is selected.
  if (index < 0 || index >= count || !parts_.HoldsProject || !parts_.HoldsProject(index)) {
    LogFailure("Start page: no project " + std::to_string(index) + " of " + std::to_string(count));
    return;
  }
  // The running project only has its page shown; selecting it again, or asking to stop it, is
  // skipped.
  if (parts_.ProjectRunning && parts_.ProjectRunning(index)) {
    Trace("DefaultBeforeNavigate:project is downloading. go to page1");
    if (parts_.ShowProjectPage) parts_.ShowProjectPage();
    return;
  }
  if (parts_.OtherProjectRunning && parts_.OtherProjectRunning(index)) {
    const std::string question = foundation::UITextOr(kTextStopDownloadQuestion, kStopDownloadQuestionText);
    Trace("DefaultBeforeNavigate: Asking " + question + " Title: " + ProductTitle());
    const int answer = Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION);
    Trace("DefaultBeforeNavigate: SelAskVal = " + std::to_string(answer));
    // Any answer but Yes leaves the download running and the selection as it was. After Yes, the
    // download is stopped before the other project is selected.
    if (answer != IDYES) return;
    Trace("DefaultBeforeNavigate:Clicking tbnStopD");
    if (parts_.StopDownload) parts_.StopDownload();
  }
  Trace("DefaultBeforeNavigate: selecting project");
  if (parts_.SelectAndShow) parts_.SelectAndShow(index);
}

}  // namespace vt::ui
