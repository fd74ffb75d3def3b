/*
 * Turns each question into a modal Qt dialog and translates the result back into the values the
 * interface promises. Message boxes go through small lookup functions that split the flag word
 * into buttons, icon and default button, and map the clicked button to its ID* answer. The three
 * file dialogs share SetUpFileDialog and then set their own mode. Output parameters for a save,
 * folder or text question are written only after the user accepts. Shell and mail requests show no
 * dialog here but go to the platform layer.
 */
#include "ui/desktop/qt_prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "platform/process_start.h"
#include "platform/shell.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/desktop_form.h"
#include "ui/desktop/desktop_log.h"

namespace vt::ui {

namespace {

using Button = QMessageBox::StandardButton;

constexpr char kMailProgram[] = "xdg-email";

struct TButtonAnswer {
  Button Qt;
  int Answer;
};
// Has an entry for every button that ButtonsOf can return; a button added there needs its answer
// here, or AnswerOf reports it as IDCANCEL.
constexpr TButtonAnswer kAnswers[] = {
    {QMessageBox::Ok, IDOK},       {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

// The buttons of each MB_ button set, in the order the system shows them.
std::vector<Button> ButtonsOf(uint32_t flags) {
  // The flag word packs several fields. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124: the
  // low digit 4 picks Yes/No, and the icon and default button bits are masked off.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      return {QMessageBox::Ok, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE:
      return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case MB_YESNOCANCEL:
      return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MB_YESNO:
      return {QMessageBox::Yes, QMessageBox::No};
    case MB_RETRYCANCEL:
      return {QMessageBox::Retry, QMessageBox::Cancel};
    default:
      // Takes MB_OK and any value without a case, so the list is never empty. MessageBoxOver
      // relies on that when it computes size() - 1.
      return {QMessageBox::Ok};
  }
}

QMessageBox::Icon IconOf(uint32_t flags) {
  // Compared as a whole field, not bit by bit: MB_ICONWARNING (0x30) contains the bits of both
  // MB_ICONERROR and MB_ICONQUESTION.
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

int AnswerOf(Button button) {
  for (const TButtonAnswer& entry : kAnswers) {
    if (entry.Qt == button) return entry.Answer;
  }
  return IDCANCEL;
}

// Reads the text as UTF-8, as toStdString() writes it on the way back.
QString QText(const std::string& text) {
  return QString::fromStdString(text);
}

void SetUpFileDialog(QFileDialog& dialog, const TFileDialogOptions& options) {
  // Selects Qt's own dialog instead of the desktop's. Qt wants this option set before other
  // properties of the dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!options.Title.empty()) dialog.setWindowTitle(QText(options.Title));
  const QString filter = QText(QtFileFilter(options.Filter));
  if (!filter.isEmpty()) {
    const QStringList filters = filter.split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1. With two filters, 2 selects filters[1]; 0 or 3 falls outside the
    // list and leaves the dialog's own choice.
    const int index = options.FilterIndex - 1;
    if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
  }
  if (!options.InitialDir.empty()) dialog.setDirectory(QText(options.InitialDir));
  // Comes after the directory, so that a bare file name is looked for there.
  if (!options.FileName.empty()) dialog.selectFile(QText(options.FileName));
  if (!options.DefaultExt.empty()) dialog.setDefaultSuffix(QText(options.DefaultExt));
}

}  // namespace

int TQtPrompt::MessageBox(const std::string& text, uint32_t flags) {
  return MessageBoxOver(nullptr, std::string(), text, flags);
}

int TQtPrompt::MessageBoxOver(QWidget* owner, const std::string& caption, const std::string& text, uint32_t flags) {
  RequireMainThread("TQtPrompt::MessageBox");
  // Created without buttons; they are added below from the flags.
  QMessageBox box(IconOf(flags), QText(caption.empty() ? ProductTitle() : caption), QText(text), QMessageBox::NoButton,
                  owner);
  const std::vector<Button> buttons = ButtonsOf(flags);
  for (Button button : buttons) box.addButton(button);
  // Positions count in the order of ButtonsOf. MB_YESNO with MB_DEFBUTTON3 asks for index 2, which
  // the next line limits to 1, the No button.
  const size_t defaultIndex = (flags & MB_DEFBUTTON3) != 0 ? 2 : (flags & MB_DEFBUTTON2) != 0 ? 1 : 0;
  box.setDefaultButton(buttons[std::min(defaultIndex, buttons.size() - 1)]);
  // A lone button is also the escape button. Otherwise the first of Cancel, No and Abort that the
  // box has is taken, so Yes/No/Cancel closes as Cancel and Abort/Retry/Ignore as Abort.
  Button escape = buttons.size() == 1 ? buttons[0] : QMessageBox::NoButton;
  for (Button candidate : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort}) {
    if (escape == QMessageBox::NoButton && std::find(buttons.begin(), buttons.end(), candidate) != buttons.end()) {
      escape = candidate;
    }
  }
  box.setEscapeButton(escape);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Without a clicked button the box was closed some other way, and the escape button gives the
  // answer.
  return AnswerOf(clicked != nullptr ? box.standardButton(clicked) : escape);
}

bool TQtPrompt::OpenFile(const TFileDialogOptions& options, std::vector<std::string>& files) {
  RequireMainThread("TQtPrompt::OpenFile");
  // Cleared before the dialog is shown, so a cancel leaves no earlier names behind.
  files.clear();
  QFileDialog dialog;
  SetUpFileDialog(dialog, options);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(options.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return false;
  for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
  return !files.empty();
}

bool TQtPrompt::SaveFile(const TFileDialogOptions& options, std::string& file) {
  RequireMainThread("TQtPrompt::SaveFile");
  QFileDialog dialog;
  SetUpFileDialog(dialog, options);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt's option is the negative of ours: OverwritePrompt true leaves Qt's overwrite question on.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.OverwritePrompt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  file = dialog.selectedFiles().front().toStdString();
  return true;
}

bool TQtPrompt::BrowseFolder(const TFileDialogOptions& options, std::string& folder) {
  RequireMainThread("TQtPrompt::BrowseFolder");
  QFileDialog dialog;
  // Works on a copy because the caller's options are const. The file filter is dropped, Caption
  // stands in for an empty Title, and a non-empty `folder` takes precedence over InitialDir.
  TFileDialogOptions folderOptions = options;
  folderOptions.Filter.clear();
  if (folderOptions.Title.empty()) folderOptions.Title = options.Caption;
  if (!folder.empty()) folderOptions.InitialDir = folder;
  SetUpFileDialog(dialog, folderOptions);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = dialog.selectedFiles().front().toStdString();
  return true;
}

bool TQtPrompt::InputBox(const std::string& caption, const std::string& label, std::string& value) {
  RequireMainThread("TQtPrompt::InputBox");
  QInputDialog dialog;
  dialog.setWindowTitle(QText(caption));
  dialog.setLabelText(QText(label));
  dialog.setTextValue(QText(value));
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.textValue().toStdString();
  return true;
}

int TQtPrompt::ShowDialog(TDesktopForm& dialog) {
  return dialog.ShowModal();
}

bool TQtPrompt::ShellOpen(const std::string& target) {
  RequireMainThread("TQtPrompt::ShellOpen");
  // Follows the ShellExecute convention, in which a result above 32 means success and lower values
  // are error codes.
  return platform::ShellExecuteOpen(target) > 32;
}

// Builds a list of separate arguments, not a command line, so spaces and quotes in a subject or
// body need no escaping. Empty fields add nothing, and each attachment gets its own "--attach".
std::vector<std::string> MailArguments(const TMailMessage& message) {
  std::vector<std::string> arguments;
  if (!message.Subject.empty()) arguments.insert(arguments.end(), {"--subject", message.Subject});
  if (!message.Body.empty()) arguments.insert(arguments.end(), {"--body", message.Body});
  for (const std::string& file : message.Attachments) arguments.insert(arguments.end(), {"--attach", file});
  // Always as a "mailto:" URL: xdg-email needs one, and an address that
  // begins with "-" must not read as an option.
  const bool isUrl = message.To.rfind("mailto:", 0) == 0;
  // rfind with position 0 matches only at the very start, so an address that already is a
  // "mailto:" URL is not given a second prefix.
  arguments.push_back(isUrl ? message.To : "mailto:" + message.To);
  return arguments;
}

bool TQtPrompt::SendMail(const TMailMessage& message) {
  RequireMainThread("TQtPrompt::SendMail");
  // True means only that the mail program was started, not that the user sent anything.
  if (platform::StartProgram(kMailProgram, MailArguments(message)) != 0) return true;
  DesktopLog(std::string("Cannot start ") + kMailProgram);
  return false;
}

}  // namespace vt::ui
