// The about box and the text viewer it opens.
//
// TdlgAbout (444 x 351, white): the product's name and version (VerLabel),
// copyright to the current year, a description, the web address and the
// mail address as links, and the buttons Release Notes, License and Close
// (Esc closes too). The web link opens "WebSite.url" from the program
// folder when it is there, else the web address; the mail link opens
// "mailto:" with the version as the subject, its blanks written "%20". Both
// go through Prompt()'s ShellOpen.
//
// TdlgOffer (450 x 428): a read-only HTML viewer (QTextBrowser) showing
// Document; in viewer mode the caption is the pressed button's and the only
// button reads Close. Links in the document are not followed.
//
// Main thread only.
#pragma once

#include <string>

#include "ui/desktop/desktop_form.h"

class QLabel;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace vt::ui {

inline constexpr char kProductNameText[] = "Quorvane Vistrel ";
inline constexpr char kMakerWebAddress[] = "https://vistrel.quorvane.example/";
inline constexpr char kMakerInfoAddress[] = "info@quorvane.example";
inline constexpr char kWebSiteShortcut[] = "WebSite.url";

// The product's licence agreement and release notes, as HTML.
const char* LicenceDocument();
const char* ReleaseNotesDocument();

// The copyright line, its last year `year`.
std::string CopyrightText(int year);

// Opens the maker's web site through Prompt()'s ShellOpen: the file
// "WebSite.url" of `programFolder` (with trailing separator) when it is
// there, else the web address.
void OpenMakerWebSite(const std::string& programFolder);

// The mail link's target for a version label.
std::string MailLinkTarget(const std::string& versionLabel);

class TdlgOffer : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TdlgOffer(QWidget* parent = nullptr);

  bool ViewerMode = false;
  // The HTML document shown in viewer mode.
  std::string Document;
  // The viewer's plain text once shown.
  std::string PlainText() const;

  QTextBrowser* reOffer() const { return reOffer_; }
  QPushButton* btnOK() const { return btnOK_; }
  QPushButton* btnCancel() const { return btnCancel_; }
  QWidget* Panel2() const { return panel2_; }

 private:
  void FormShow();

  QLabel* image2_ = nullptr;
  QLabel* image3_ = nullptr;
  QWidget* panel2_ = nullptr;
  QTextBrowser* reOffer_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

class TdlgAbout : public TDesktopForm {
  Q_OBJECT

 public:
  // `versionText`: major.minor.build, a blank and the version's comment.
  // `programFolder` (with trailing separator) is where "WebSite.url" may lie.
  TdlgAbout(const std::string& versionText, const std::string& programFolder, QWidget* parent = nullptr);

  QLabel* VerLabel() const { return verLabel_; }
  QLabel* lblVCopyright() const { return copyright_; }
  QLabel* lblDescr() const { return descr_; }
  QLabel* Label2() const { return webLink_; }
  QLabel* Label5() const { return mailLink_; }
  QPushButton* btnReleaseNotes() const { return releaseNotes_; }
  QPushButton* btnLicense() const { return licence_; }
  QPushButton* btnClose() const { return close_; }

  // The links and buttons, as their clicks run them.
  void Label2Click();
  void Label5Click();
  void btnLicenseClick();
  void btnReleaseNotesClick();

  // Esc closes the box as Close does.
  void reject() override;

 private:
  void FormShow();
  void ShowDocument(QPushButton* button, const char* document);

  std::string programFolder_;
  QLabel* verLabel_ = nullptr;
  QLabel* copyright_ = nullptr;
  QLabel* descr_ = nullptr;
  QLabel* siteInfo_ = nullptr;
  QLabel* webLink_ = nullptr;
  QLabel* mailLink_ = nullptr;
  QPushButton* releaseNotes_ = nullptr;
  QPushButton* licence_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace vt::ui
