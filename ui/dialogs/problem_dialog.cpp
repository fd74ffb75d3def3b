/*
 * Builds the problem report dialog, its read-only report viewer and the texts that describe the
 * system. Send copies the logs into TempDir, composes the mail body from the report and the user's
 * entries, and passes the mail to Prompt(). The paths of the copies collect in copies_ until the
 * dialog goes away, so they outlast the hand-over. The system texts are free functions that read
 * /proc, uname and Qt and use no dialog state.
 */
#include "ui/dialogs/problem_dialog.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "ui/desktop/prompt.h"

namespace vt::ui {

namespace {

// Both names are appended directly to TempDir, which must therefore end with a separator.
constexpr char kLogCopy[] = "log.txt";
constexpr char kQuickLogCopy[] = "QuickLog.txt";
// Caption of the report viewer (UI text 143).
constexpr char kReportCaption[] = "Problem Report";

// Labels appear in the order of the calls, since each is added at the end of the layout. The
// parent owns the label.
QLabel* AddLabel(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

// Paths are UTF-8 in this dialog and are widened for the call. The result decides whether
// btnSendClick() attaches the copy.
bool CopyFile(const std::string& source, const std::string& target) {
  return foundation::WideCopyFile(foundation::Utf8ToWide(source), foundation::Utf8ToWide(target), false);
}

}  // namespace

TdlgProblem::TdlgProblem(QWidget* parent) : TDesktopForm(QStringLiteral("dlgProblem"), parent) {
  setWindowTitle(QStringLiteral("Quorvane Vistrel Problem"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  resize(544, 405);
  auto* layout = new QVBoxLayout(this);
  QLabel* tell = AddLabel(this, layout, "lblTell", tr("Please tell Quorvane about this problem"));
  // The label's own font is copied and changed, so family and size stay as they were.
  QFont bold = tell->font();
  bold.setBold(true);
  tell->setFont(bold);
  AddLabel(this, layout, "lblErr",
           tr("Vistrel has encountered a problem. We are very sorry for the "
              "inconvenience."));
  AddLabel(this, layout, "lblAdvice",
           tr("You should save your work and restart Vistrel. Vistrel may "
              "continue to function after this, but may "
              "have further problems if you do not restart the program."));
  AddLabel(this, layout, "lblRepInfo",
           tr("We have created an error report which will help us to improve "
              "Vistrel. We will treat this report as "
              "confidential and anonymous. No personal data will be "
              "transmitted other than what you provide to us."));
  AddLabel(this, layout, "lblHistory", tr("What were you doing when the problem happened?"));
  mmHistory_ = new QPlainTextEdit(this);
  mmHistory_->setObjectName(QStringLiteral("mmHistory"));
  layout->addWidget(mmHistory_);
  AddLabel(this, layout, "lblEmail", tr("Email address (optional):"));
  edtEMail_ = new QLineEdit(this);
  edtEMail_->setObjectName(QStringLiteral("edtEMail"));
  layout->addWidget(edtEMail_);
  // The "#" target leads nowhere; a click on it raises linkActivated, which opens the viewer.
  QLabel* seeReport = AddLabel(this, layout, "lblSeeRep", tr("<a href=\"#\">To see the error report, click here.</a>"));
  seeReport->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(seeReport, &QLabel::linkActivated, this, Shielded([this] { lblSeeRepClick(); }));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnSend_ = new QPushButton(tr("Send"), this);
  btnSend_->setObjectName(QStringLiteral("btnSend"));
  // As the default button, Send also answers Enter in the address field; in the history box Enter
  // starts a new line.
  btnSend_->setDefault(true);
  btnDontSend_ = new QPushButton(tr("Don't send"), this);
  btnDontSend_->setObjectName(QStringLiteral("btnDontSend"));
  buttons->addWidget(btnSend_);
  buttons->addWidget(btnDontSend_);
  layout->addLayout(buttons);
  connect(btnSend_, &QPushButton::clicked, this, Shielded([this] { btnSendClick(); }));
  // Don't send closes the dialog through its modal result. Send gets none, so the dialog stays
  // open after it.
  SetButtonModalResult(btnDontSend_, mrCancel);
  // The destructor deletes the copies too. Whichever runs first empties the list, and the other
  // finds nothing to do.
  OnDestroy = [this] { DeleteCopies(); };
}

TdlgProblem::~TdlgProblem() {
  DeleteCopies();
}

// Attachments are gathered before the body is written, because the body mentions the log only if a
// copy was really made.
bool TdlgProblem::btnSendClick() {
  TMailMessage mail;
  mail.To = kSupportMailbox;
  mail.Subject = Subject;
  // Pairs each log's path with the fixed name of its copy; pointers avoid copying the path
  // strings.
  const std::pair<const std::string*, const char*> logs[] = {{&LogFileName, kLogCopy},
                                                             {&QuickLogFileName, kQuickLogCopy}};
  for (const auto& [source, copyName] : logs) {
    if (source->empty()) continue;
    const std::string copy = TempDir + copyName;
    // A log that cannot be copied is left out, and the mail still goes.
    if (!CopyFile(*source, copy)) continue;
    mail.Attachments.push_back(copy);
    copies_.push_back(copy);
  }
  std::string body = ReportText;
  if (!mail.Attachments.empty()) body += "\n(Log attached)";
  // Makes the body end in CR LF, so that the CR LF opening each user entry yields a blank line. A
  // report already ending that way gains nothing; after "(Log attached)" the pair is added. The
  // size test comes first because size() - 2 would wrap around on a shorter body.
  if (body.size() < 2 || body.substr(body.size() - 2) != "\r\n") body += "\r\n";
  // An address of blanks counts as none. The history below is not trimmed, so its line breaks and
  // spaces reach the mail unchanged.
  const std::string address = edtEMail_->text().trimmed().toStdString();
  if (!address.empty()) body += "\r\nUser: " + address;
  const std::string history = mmHistory_->toPlainText().toStdString();
  if (!history.empty()) body += "\r\nUser message: " + history;
  mail.Body = body;
  const bool handed = Prompt().SendMail(mail);
  if (!handed) Prompt().MessageBox("The mail program could not be started.", MB_OK | MB_ICONWARNING);
  return handed;
}

// Clearing the list makes a repeated call harmless. A copy that is already gone just makes
// std::remove fail, which is ignored.
void TdlgProblem::DeleteCopies() {
  for (const std::string& copy : copies_) std::remove(copy.c_str());
  copies_.clear();
}

void TdlgProblem::lblSeeRepClick() {
  auto viewer = MakeForm<TdlgShowRep>(this);
  viewer->setWindowTitle(QString::fromLatin1(kReportCaption));
  // The report uses CR LF for the mail; the viewer gets a single line feed per line.
  viewer->Memo()->setPlainText(
      QString::fromStdString(ReportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  Prompt().ShowDialog(*viewer);
}

TdlgShowRep::TdlgShowRep(QWidget* parent) : TDesktopForm(QStringLiteral("dlgShowRep"), parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  resize(344, 277);
  auto* layout = new QVBoxLayout(this);
  mmRep_ = new QPlainTextEdit(this);
  mmRep_->setObjectName(QStringLiteral("mmRep"));
  mmRep_->setReadOnly(true);
  layout->addWidget(mmRep_);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  SetButtonModalResult(ok, mrOk);
}

// A maps line such as "7f12a000-7f12b000 r-xp ... /usr/lib/libm.so" gives "7F12A000
// /usr/lib/libm.so".
std::string GetModuleListText() {
  // Each file mapped into the process once, at its lowest address.
  std::ifstream maps("/proc/self/maps");
  std::string line, text;
  std::set<std::string> seen;
  while (std::getline(maps, line)) {
    // Mappings with no path, such as [heap] and [stack], hold no slash and are passed over.
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    // The kernel lists mappings by rising address, so the first line for a path has its lowest
    // one.
    if (!seen.insert(path).second) continue;
    // Parsing stops at the dash, which leaves the start of the range.
    const unsigned long long base = std::strtoull(line.c_str(), nullptr, 16);
    char address[32];
    // Eight digits is the minimum width; a longer address is printed in full.
    std::snprintf(address, sizeof address, "%08llX", base);
    text += std::string(address) + " " + path + "\r\n";
  }
  return text;
}

// /proc/cpuinfo has a block per processor, and later blocks overwrite earlier ones, so the last
// one's values are reported. A field that is absent stays "0".
std::string GetProcessorText() {
  std::ifstream info("/proc/cpuinfo");
  std::string line, family = "0", model = "0", stepping = "0";
  auto valueOf = [](const std::string& l) {
    const size_t colon = l.find(':');
    // Skips the colon and the blank after it.
    return colon == std::string::npos ? std::string() : l.substr(colon + 2);
  };
  while (std::getline(info, line)) {
    if (line.rfind("cpu family", 0) == 0) family = valueOf(line);
    // The tab keeps "model name" from matching.
    if (line.rfind("model\t", 0) == 0) model = valueOf(line);
    if (line.rfind("stepping", 0) == 0) stepping = valueOf(line);
  }
  // Zeroed first, so machine is an empty string if uname fails.
  struct utsname names {};
  uname(&names);
  char revision[16];
  // Model goes in the high byte and stepping in the low one: model 158 (9E) with stepping 10 (0A)
  // gives "9E0A".
  std::snprintf(revision, sizeof revision, "%04X",
                static_cast<unsigned>(std::strtoul(model.c_str(), nullptr, 10) << 8 |
                                      std::strtoul(stepping.c_str(), nullptr, 10)));
  return "Processor= " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " Architecture= " + names.machine + "\\" +
         family + "\\" + revision + "\r\n";
}

// Release "6.1.0" gives "Linux.6.1.0"; an unreadable or empty file gives "Unknown".
std::string GetWindowsVersionText() {
  std::ifstream release("/proc/sys/kernel/osrelease");
  std::string text;
  std::getline(release, text);
  return text.empty() ? "Unknown" : "Linux." + text;
}

// qVersion() reports the Qt library loaded at run time, not the one compiled against.
std::string GetIEVersionText() {
  return qVersion();
}

}  // namespace vt::ui
