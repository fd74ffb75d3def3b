/*
 * Runs the Options dialog modally and, when it ends with mrOk, passes the chosen values to the
 * caller's hooks and the engine's parameters. One function-local pointer tracks the open dialog:
 * Options1Click() sets it before showing and clears it after applying. OptionsDialogWindow() reads
 * that pointer.
 */
#include "ui/dialogs/options/options_command.h"

#include <QLineEdit>
#include <QPointer>

#include "engine/model/params.h"
#include "ui/dialogs/options/option_dlg.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

// A QPointer turns null when its dialog is destroyed, so leaving Options1Click() early through an
// exception leaves no dangling window.
QPointer<TOptionDlg>& OpenDialog() {
  static QPointer<TOptionDlg> dialog;
  return dialog;
}

// "/tmp" becomes "/tmp/" and "/tmp/" stays as it is. An empty folder stays empty, as adding the
// separator would turn it into the root.
std::string WithSeparator(const QString& folder) {
  std::string text = folder.toStdString();
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

}  // namespace

QWidget* OptionsDialogWindow() {
  return OpenDialog().data();
}

int32_t BrowserFlagsFor(bool showPictures) {
  return showPictures ? kDownloadControlImages : kDownloadControlNoImages;
}

bool Options1Click(const TOptionsCommandParts& parts) {
  TFormPtr<TOptionDlg> dialog = MakeForm<TOptionDlg>(parts.Owner);
  OpenDialog() = dialog.get();
  dialog->DefaultDownloadFolder = parts.DefaultDownloadFolder;
  dialog->DefaultProjectsFolder = parts.DefaultProjectsFolder;
  dialog->OnCheckNow = parts.CheckNow;
  dialog->Component<QLineEdit>(QStringLiteral("edtTempDir"))->setText(QString::fromStdString(parts.TempFolder));
  // Runs after the fields above are filled, so the hook sees them and may replace them.
  if (parts.BeforeShow) parts.BeforeShow(*dialog);
  const bool ok = dialog->ShowModal() == mrOk;
  if (ok) {
    const int32_t thumbSize = dialog->ChosenThumbSizeIndex();
    if (parts.SetThumbSize) parts.SetThumbSize(thumbSize);
    // The dialog counts seconds, the hook milliseconds: 5 becomes 5000.
    if (parts.SetSlideShowInterval) parts.SetSlideShowInterval(dialog->ChosenSlideShowSeconds() * 1000);
    if (parts.SetTrayIcon) parts.SetTrayIcon(dialog->ChosenRunSysTray());
    if (parts.SetFolders) {
      parts.SetFolders(WithSeparator(dialog->ChosenTempDir()), WithSeparator(dialog->ChosenDownloadDir()),
                       WithSeparator(dialog->ChosenProjectsDir()));
    }
    if (parts.SetBrowserFlags) parts.SetBrowserFlags(BrowserFlagsFor(dialog->ChosenShowPictures()));
    engine::TParams& params = engine::Params();
    const int32_t channels = dialog->ChosenChannels();
    // The engine is told to apply its parameters only when the count differs.
    if (params.Channels != channels) {
      params.Channels = channels;
      engine::ApplyParams(true);
    }
    // The speed limit follows the index at once, not only at the next start.
    params.Speed = ReadSettingDWord("Speed", 3);
    // An index outside the SpeedLimits table gives 0 instead of reading past its end.
    engine::CurrentSpeedLimit = params.Speed >= 0 && params.Speed < static_cast<int32_t>(params.SpeedLimits.size())
                                    ? params.SpeedLimits[static_cast<size_t>(params.Speed)]
                                    : 0;
  }
  OpenDialog() = nullptr;
  return ok;
}

}  // namespace vt::ui
