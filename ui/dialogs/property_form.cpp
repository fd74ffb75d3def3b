/*
 * Builds the properties box from stacked panels of fixed height and picks which of them show. The
 * constructor creates the panels and leaves their boxes empty; the layout flags must be set before
 * the form is shown, because FormShow reads them only then. Folder totals reach the size box along
 * a second path: FolderSizeProgress parses a posted text and hands the number to ShowFolderSize.
 */
#include "ui/dialogs/property_form.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "foundation/files/file_info.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"

namespace vt::ui {

namespace {

constexpr int kFormWidth = 340;
constexpr int kIconSize = 32;

// The fixed height matters: FormShow adds up the same height constants instead of measuring the
// panels, so a panel that could stretch would no longer match the form's height.
QWidget* NewPanel(QWidget* parent, const char* name, int height) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFixedHeight(height);
  return panel;
}

// Both widgets are children of the panel, which owns and deletes them; the returned pointer is
// only for filling the box later.
QLineEdit* AddRow(QFormLayout* layout, QWidget* panel, const char* label, const char* labelName, const char* edit) {
  auto* caption = new QLabel(QString::fromLatin1(label), panel);
  caption->setObjectName(QString::fromLatin1(labelName));
  auto* box = new QLineEdit(panel);
  box->setObjectName(QString::fromLatin1(edit));
  box->setReadOnly(true);
  layout->addRow(caption, box);
  return box;
}

QFormLayout* NewFormLayout(QWidget* panel) {
  auto* layout = new QFormLayout(panel);
  layout->setContentsMargins(8, 2, 8, 2);
  layout->setVerticalSpacing(4);
  return layout;
}

}  // namespace

TPropertyForm::TPropertyForm(QWidget* parent) : TDesktopForm(QStringLiteral("TPropertyForm"), parent) {
  setWindowTitle(tr("Properties:"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  KeyPreview = true;
  setFixedWidth(kFormWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnTitle_ = NewPanel(this, "pnTitle", kTitleHeight);
  auto* title = new QGridLayout(pnTitle_);
  image1_ = new QLabel(pnTitle_);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setFixedSize(kIconSize, kIconSize);
  // A picture of another size is scaled to 32 x 32 instead of being cut off.
  image1_->setScaledContents(true);
  edtFName_ = new QLineEdit(pnTitle_);
  edtFName_->setObjectName(QStringLiteral("edtFName"));
  auto* typeLabel = new QLabel(tr("Type:"), pnTitle_);
  typeLabel->setObjectName(QStringLiteral("lblType"));
  edtType_ = new QLineEdit(pnTitle_);
  edtType_->setObjectName(QStringLiteral("edtType"));
  edtType_->setReadOnly(true);
  title->addWidget(image1_, 0, 0);
  title->addWidget(edtFName_, 0, 1);
  title->addWidget(typeLabel, 1, 0);
  title->addWidget(edtType_, 1, 1);
  layout->addWidget(pnTitle_);

  pnInfo_ = new QWidget(this);
  pnInfo_->setObjectName(QStringLiteral("pnInfo"));
  auto* info = new QVBoxLayout(pnInfo_);
  info->setContentsMargins(0, 0, 0, 0);
  info->setSpacing(0);
  pnURL_ = NewPanel(pnInfo_, "pnURL", kUrlHeight);
  edtURL_ = AddRow(NewFormLayout(pnURL_), pnURL_, "URL:", "lblURL", "edtURL");
  pnCommon_ = NewPanel(pnInfo_, "pnCommon", kCommonHeight);
  QFormLayout* common = NewFormLayout(pnCommon_);
  edtDest_ = AddRow(common, pnCommon_, "Destination:", "lblDest", "edtDest");
  edtSize_ = AddRow(common, pnCommon_, "Size:", "lblSize", "edtSize");
  edtCDate_ = AddRow(common, pnCommon_, "Created:", "lblCreated", "edtCDate");
  edtODate_ = AddRow(common, pnCommon_, "Opened:", "lblOpened", "edtODate");
  edtMDate_ = AddRow(common, pnCommon_, "Modified:", "lblModified", "edtMDate");
  edtAttr_ = AddRow(common, pnCommon_, "Attributes:", "lblAttr", "edtAttr");
  pnDims_ = NewPanel(pnInfo_, "pnDims", kDimsHeight);
  QFormLayout* dims = NewFormLayout(pnDims_);
  edtHeight_ = AddRow(dims, pnDims_, "Height:", "lblHeight", "edtHeight");
  edtWidth_ = AddRow(dims, pnDims_, "Width:", "lblWidth", "edtWidth");
  info->addWidget(pnURL_);
  info->addWidget(pnCommon_);
  info->addWidget(pnDims_);
  layout->addWidget(pnInfo_);

  pnFooter_ = NewPanel(this, "pnFooter", kFooterHeight);
  auto* footer = new QHBoxLayout(pnFooter_);
  btnOk_ = new QPushButton(tr("OK"), pnFooter_);
  btnOk_->setObjectName(QStringLiteral("btnOk"));
  btnOk_->setDefault(true);
  btnCancel_ = new QPushButton(tr("Cancel"), pnFooter_);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  footer->addStretch();
  footer->addWidget(btnOk_);
  footer->addWidget(btnCancel_);
  layout->addWidget(pnFooter_);

  // Within the form this is the one place that clears Cancelled, so Cancel or closing the window
  // leaves it true.
  connect(btnOk_, &QPushButton::clicked, this, [this] { Cancelled = false; });
  SetButtonModalResult(btnOk_, mrOk);
  SetButtonModalResult(btnCancel_, mrCancel);
  OnShow = [this] { FormShow(); };
  OnMessage = [this](platform::TMessage& message) { FolderSizeProgress(message); };
}

// Heights come from constants: a picture gives 186 + 63 + 35 = 284 and a form of 95 + 284 + 41 =
// 420; a file gives 357, a folder 322. FileLayout starts as true, so a caller that wants the
// picture layout must clear it, or the second block hides the dimensions again. With no flag set
// the info panel keeps the height it has.
void TPropertyForm::FormShow() {
  // The flags in this order, so the last one set wins.
  int infoHeight = pnInfo_->height();
  if (PictureLayout) {
    pnURL_->show();
    pnDims_->show();
    infoHeight = kCommonHeight + kDimsHeight + kUrlHeight;
  }
  if (FileLayout) {
    pnDims_->hide();
    pnURL_->show();
    infoHeight = kCommonHeight + kUrlHeight;
  }
  if (FolderLayout) {
    pnDims_->hide();
    pnURL_->hide();
    infoHeight = kCommonHeight;
  }
  pnInfo_->setFixedHeight(infoHeight);
  setFixedHeight(kTitleHeight + infoHeight + kFooterHeight);
}

void TPropertyForm::ShowFolderSize(int64_t total) {
  edtSize_->setText(QString::fromStdU16String(foundation::FormatSizeText(static_cast<double>(total))));
}

// WParam is read only once Msg has matched, since its meaning depends on the message.
void TPropertyForm::FolderSizeProgress(platform::TMessage& message) {
  if (message.Msg != foundation::kFolderSizeMessage) return;
  const std::string text = foundation::TakeFolderSizeText(message.WParam);
  // The whole 64-bit total: a folder past 2 GiB is not shown as 0.
  int64_t total = 0;
  // The whole text must be a number. "12x" parses to 12 but stops before the x, so the total
  // becomes 0; an empty text or a value beyond 64 bits reports an error and also gives 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
  if (error != std::errc() || end != text.data() + text.size()) total = 0;
  ShowFolderSize(total);
}

}  // namespace vt::ui
