// TBrowserPnl: the quick-download panel over the bottom of the embedded
// browser while an ordinary web page is shown on the browser page.
//
// The user ticks the kinds of files to take from the page (pictures, Flash,
// audio, programs, video, documents) and starts with Quick Download (a
// project made at once from the page, enabled while any box is ticked and
// the address box holds an address) or
// Wizard (the new-project wizard). Both buttons call the window's handlers.
//
// The panel is a borderless child of the main window, 748 x 127, kept at the
// bottom centre above the status bar as the window resizes. Pixels of the
// background in the transparent colour (red 255, green 102, blue 255) are
// cut out of the panel, so the page shows through there.
//
// Each show applies the language file and then takes the captions from UI
// texts 119 to 130; the boxes keep their ticks between shows.
//
// FollowBrowser makes the panel follow a web view: shown after every
// completed load of a page other than the start page (or one of its
// commands) while the browser page shows, hidden as soon as a load of the
// start page begins.
//
// Main thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <functional>
#include <string>

#include "ui/desktop/desktop_form.h"
#include "ui/main/store/quick_project.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWebEngineView;

namespace vt::ui {

inline constexpr int kBrowserPanelWidth = 748;
inline constexpr int kBrowserPanelHeight = 127;
// The colour of the panel's pictures that lets the page show through.
inline constexpr QRgb kPanelTransparentColour = 0xFFFF66FF;

struct TBrowserPanelParts {
  // Quick Download and Wizard (the window's btnAllClick and tbnWizardClick).
  std::function<void()> QuickDownload;
  std::function<void()> Wizard;
  // Whether the address box holds an address a project can be made of
  // (empty: any).
  std::function<bool()> AddressUsable;
  // The height of the main window's status bar, which the panel sits on.
  std::function<int()> StatusBarHeight;
  // FollowBrowser: the program's temporary folder (with the trailing "/"),
  // and whether the browser page is shown.
  std::function<std::string()> TempFolder;
  std::function<bool()> BrowserPageShown;
};

class TBrowserPnl : public TDesktopForm {
  Q_OBJECT

 public:
  // A child of `window` (the main window), hidden until ShowPanel.
  TBrowserPnl(QWidget& window, TBrowserPanelParts parts);
  ~TBrowserPnl() override;

  // PanelVisible: whether the window has the panel up over the browser
  // page. ShowPanel sets it and shows the panel (applying the language and
  // the captions) while the browser page shows; HidePanel clears it.
  void ShowPanel();
  void HidePanel();
  bool PanelVisible() const { return panelVisible_; }
  // The notebook changed page: on the project page the panel is out of
  // sight; back on the browser page it returns when PanelVisible.
  void BrowserPageChanged(bool browserPageShown);
  // Puts the panel at the bottom centre of the window.
  void Place();
  void FollowBrowser(QWebEngineView* view);

  // --- handlers
  void FormShow();
  void CheckBoxClick();
  // Quick Download's state anew (the address box changed).
  void UpdateQuickDownload();
  void btnQDownClick();
  void btnWizardClick();

  TQuickKinds Kinds() const;
  int32_t ProcessId() const { return processId_; }
  QCheckBox* cbxImages() const { return images_; }
  QCheckBox* cbxFlash() const { return flash_; }
  QCheckBox* cbxAudio() const { return audio_; }
  QCheckBox* cbxPrgs() const { return programs_; }
  QCheckBox* cbxVideo() const { return video_; }
  QCheckBox* cbxDocs() const { return documents_; }
  QPushButton* btnQDown() const { return quickDownload_; }
  QPushButton* btnWizard() const { return wizard_; }
  // The panel's background as drawn, transparent colour included.
  const QPixmap& Background() const { return background_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 public:
  // Escape does not close the panel.
  void reject() override {}

 private:
  void BuildControls();
  void DrawBackground();
  bool IsStartPageAddress(const QUrl& url) const;

  QWidget& window_;
  TBrowserPanelParts parts_;
  QPixmap background_;
  bool panelVisible_ = false;
  int32_t processId_ = 0;
  QCheckBox *images_ = nullptr, *flash_ = nullptr, *audio_ = nullptr, *programs_ = nullptr, *video_ = nullptr,
            *documents_ = nullptr;
  QPushButton *quickDownload_ = nullptr, *wizard_ = nullptr;
  QLabel *label2_ = nullptr, *label3_ = nullptr, *label5_ = nullptr, *label6_ = nullptr;
  QPointer<QWebEngineView> view_;
};

}  // namespace vt::ui
