// TPropertyForm: the facts of a saved file or folder of the results. At the
// top the file's icon, its name (the one editable box) and its type; then
// the URL it came from, its folder, size, dates and attributes, and for a
// picture its height and width; OK and Cancel at the foot.
//
// Three layouts, chosen before the form is shown (the last flag set among
// picture, file, folder wins): a picture shows every panel, a file hides
// the dimensions, a folder hides the dimensions and the URL. The form is as
// high as its visible panels.
//
// While a folder's size is summed, the running totals arrive as
// kFolderSizeMessage posts (foundation/files/file_info.h); each is shown in
// the size box as a 64-bit number, so folders past 2 GiB show their size.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "ui/desktop/desktop_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vt::ui {

class TPropertyForm : public TDesktopForm {
  Q_OBJECT

 public:
  // Panel heights.
  static constexpr int kTitleHeight = 95;
  static constexpr int kUrlHeight = 35;
  static constexpr int kCommonHeight = 186;
  static constexpr int kDimsHeight = 63;
  static constexpr int kFooterHeight = 41;

  explicit TPropertyForm(QWidget* parent = nullptr);

  // True until OK is clicked.
  bool Cancelled = true;
  bool PictureLayout = false;
  bool FileLayout = true;
  bool FolderLayout = false;

  // Shows a running total of a folder's size (bytes) in the size box.
  void ShowFolderSize(int64_t total);

  QLabel* Image1() const { return image1_; }
  QLineEdit* edtFName() const { return edtFName_; }
  QLineEdit* edtType() const { return edtType_; }
  QLineEdit* edtURL() const { return edtURL_; }
  QLineEdit* edtDest() const { return edtDest_; }
  QLineEdit* edtSize() const { return edtSize_; }
  QLineEdit* edtCDate() const { return edtCDate_; }
  QLineEdit* edtODate() const { return edtODate_; }
  QLineEdit* edtMDate() const { return edtMDate_; }
  QLineEdit* edtAttr() const { return edtAttr_; }
  QLineEdit* edtHeight() const { return edtHeight_; }
  QLineEdit* edtWidth() const { return edtWidth_; }
  QWidget* pnTitle() const { return pnTitle_; }
  QWidget* pnInfo() const { return pnInfo_; }
  QWidget* pnURL() const { return pnURL_; }
  QWidget* pnCommon() const { return pnCommon_; }
  QWidget* pnDims() const { return pnDims_; }
  QWidget* pnFooter() const { return pnFooter_; }
  QPushButton* btnOk() const { return btnOk_; }
  QPushButton* btnCancel() const { return btnCancel_; }

 private:
  void FormShow();
  void FolderSizeProgress(platform::TMessage& message);

  QLabel* image1_ = nullptr;
  QLineEdit* edtFName_ = nullptr;
  QLineEdit* edtType_ = nullptr;
  QLineEdit* edtURL_ = nullptr;
  QLineEdit* edtDest_ = nullptr;
  QLineEdit* edtSize_ = nullptr;
  QLineEdit* edtCDate_ = nullptr;
  QLineEdit* edtODate_ = nullptr;
  QLineEdit* edtMDate_ = nullptr;
  QLineEdit* edtAttr_ = nullptr;
  QLineEdit* edtHeight_ = nullptr;
  QLineEdit* edtWidth_ = nullptr;
  QWidget* pnTitle_ = nullptr;
  QWidget* pnInfo_ = nullptr;
  QWidget* pnURL_ = nullptr;
  QWidget* pnCommon_ = nullptr;
  QWidget* pnDims_ = nullptr;
  QWidget* pnFooter_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace vt::ui
