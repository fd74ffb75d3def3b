/*
 * Two modal forms that leave their answers in public fields for the caller to read after closing.
 * The first only mirrors its check box into a flag. In the second the radio buttons show or hide
 * the name panel, and that panel's visibility steers the rest: Arrange refills the name box while
 * it is hidden, and CheckName judges the name only while it is shown. OkClick turns the final
 * state into Choice and NewName before it closes the form.
 */
#include "ui/dialogs/small_dialogs.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/text/text_helpers.h"

namespace vt::ui {

namespace {

constexpr int kInfoWidth = 363;
constexpr int kInfoHeight = 117;
constexpr int kRestoreWidth = 326;
constexpr int kQuestionWidth = 302;
// The "%s" is found and replaced as plain text by SetQuestion; it is not a printf format.
constexpr char kQuestionText[] = "The Project named %s already exists. Do you want to:";

}  // namespace

// ----------------------------------------------------------------------------
// TdlgInfo

TdlgInfo::TdlgInfo(QWidget* parent) : TDesktopForm(QStringLiteral("TdlgInfo"), parent) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(kInfoWidth, kInfoHeight);
  auto* layout = new QVBoxLayout(this);
  lblInfo1_ = new QLabel(this);
  lblInfo1_->setObjectName(QStringLiteral("lblInfo1"));
  lblInfo2_ = new QLabel(this);
  lblInfo2_->setObjectName(QStringLiteral("lblInfo2"));
  cbxNotShowAgain_ = new QCheckBox(tr("Do not show again"), this);
  cbxNotShowAgain_->setObjectName(QStringLiteral("cbxNotShowAgain"));
  btnOK_ = new QPushButton(tr("OK"), this);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  btnOK_->setDefault(true);
  layout->addWidget(lblInfo1_);
  layout->addWidget(lblInfo2_, 0, Qt::AlignHCenter);
  layout->addWidget(cbxNotShowAgain_, 0, Qt::AlignHCenter);
  layout->addWidget(btnOK_, 0, Qt::AlignHCenter);
  connect(cbxNotShowAgain_, &QCheckBox::toggled, this, [this](bool checked) { NotShowAgain = checked; });
  SetButtonModalResult(btnOK_, mrOk);
  OnShow = [this] { Arrange(); };
}

void TdlgInfo::Arrange() {
  // The box is as wide as its first line and some margin.
  lblInfo1_->adjustSize();
  setMinimumWidth(lblInfo1_->sizeHint().width() + 32);
  adjustSize();
}

// ----------------------------------------------------------------------------
// TdlgRestoreProject

bool ProjectNameAcceptable(const std::string& name, const std::string& oldName) {
  // An empty name would restore the project as ".vtp": no project at all.
  if (!ProjectNameProblem(name).empty()) return false;
  // Both sides are lowered, so "Demo" is refused beside "DEMO": names differing only in case would
  // count as the same project.
  return foundation::LowerAscii(name) != foundation::LowerAscii(oldName);
}

TdlgRestoreProject::TdlgRestoreProject(QWidget* parent) : TDesktopForm(QStringLiteral("TdlgRestoreProject"), parent) {
  setWindowTitle(tr("Project already exists"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedWidth(kRestoreWidth);
  auto* layout = new QVBoxLayout(this);
  lblQuestion_ = new QLabel(this);
  lblQuestion_->setObjectName(QStringLiteral("lblQuestion"));
  lblQuestion_->setWordWrap(true);
  lblQuestion_->setFixedWidth(kQuestionWidth);
  // Keeps the raw "%s" off the screen until the caller sets the real name.
  SetQuestion("");

  auto* radioPanel = new QWidget(this);
  radioPanel->setObjectName(QStringLiteral("RadioPanel"));
  auto* radioLayout = new QVBoxLayout(radioPanel);
  rbtOverwrite_ = new QRadioButton(tr("Owerwrite"), radioPanel);
  rbtOverwrite_->setObjectName(QStringLiteral("rbtOverwrite"));
  rbtOverwrite_->setChecked(true);
  rbtRename_ = new QRadioButton(tr("Rename"), radioPanel);
  rbtRename_->setObjectName(QStringLiteral("rbtRename"));
  radioLayout->addWidget(rbtOverwrite_);
  radioLayout->addWidget(rbtRename_);

  namePanel_ = new QWidget(this);
  namePanel_->setObjectName(QStringLiteral("NamePanel"));
  auto* nameLayout = new QHBoxLayout(namePanel_);
  auto* nameLabel = new QLabel(tr("New Project name:"), namePanel_);
  nameLabel->setObjectName(QStringLiteral("lblNewName"));
  edtNewName_ = new QLineEdit(namePanel_);
  edtNewName_->setObjectName(QStringLiteral("edtNewName"));
  nameLayout->addWidget(nameLabel);
  nameLayout->addWidget(edtNewName_);
  namePanel_->hide();

  auto* buttonPanel = new QWidget(this);
  buttonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  auto* buttonLayout = new QHBoxLayout(buttonPanel);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  btnOk_ = new QPushButton(tr("OK"), buttonPanel);
  btnOk_->setObjectName(QStringLiteral("btnOk"));
  btnOk_->setDefault(true);
  btnCancel_ = new QPushButton(tr("Cancel"), buttonPanel);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  buttonLayout->addStretch();
  buttonLayout->addWidget(btnOk_);
  buttonLayout->addStretch();
  buttonLayout->addWidget(btnCancel_);

  layout->addWidget(lblQuestion_);
  layout->addWidget(radioPanel);
  layout->addWidget(namePanel_);
  layout->addWidget(line);
  layout->addWidget(buttonPanel);

  // The panel must be shown first, since CheckName returns at once while it is hidden. The box
  // still holds the old project name at the first click, so OK goes grey until the user changes
  // it.
  connect(rbtRename_, &QRadioButton::clicked, this, [this] {
    namePanel_->show();
    Arrange();
    CheckName();
  });
  // Hiding the panel first makes Arrange put the old name back, dropping what was typed. OK is
  // enabled by hand because CheckName does nothing for a hidden panel, and a refused name would
  // otherwise leave it disabled.
  connect(rbtOverwrite_, &QRadioButton::clicked, this, [this] {
    namePanel_->hide();
    Arrange();
    btnOk_->setEnabled(true);
  });
  connect(edtNewName_, &QLineEdit::textChanged, this, [this] { CheckName(); });
  // OK gets a handler where Cancel gets a plain modal result, because Choice and NewName have to
  // be stored before the form closes.
  connect(btnOk_, &QPushButton::clicked, this, [this] { OkClick(); });
  SetButtonModalResult(btnCancel_, mrCancel);
  OnShow = [this] { Arrange(); };
}

// Starts from the constant each time, so it can be called again with another name.
void TdlgRestoreProject::SetQuestion(const std::string& fileName) {
  QString text = QString::fromLatin1(kQuestionText);
  text.replace(QStringLiteral("%s"), QString::fromStdString(fileName));
  lblQuestion_->setText(text);
}

// isVisibleTo asks whether the panel would show once the form does; isVisible would be false for
// any panel while the form itself is still hidden.
void TdlgRestoreProject::Arrange() {
  // With the name hidden the box starts again from the project's name.
  if (!namePanel_->isVisibleTo(this)) {
    // Refilling the box is not typing, so textChanged is held back from CheckName.
    const QSignalBlocker quiet(edtNewName_);
    edtNewName_->setText(QString::fromStdString(ProjectName));
  }
  adjustSize();
}

// NewName follows the box even when the name is refused, so after a cancel it may hold a
// half-typed name; Choice tells whether it counts.
void TdlgRestoreProject::CheckName() {
  if (!namePanel_->isVisibleTo(this)) return;
  NewName = edtNewName_->text().toStdString();
  btnOk_->setEnabled(ProjectNameAcceptable(NewName, ProjectName));
}

void TdlgRestoreProject::OkClick() {
  if (rbtRename_->isChecked()) {
    Choice = 1;
    NewName = edtNewName_->text().toStdString();
  } else {
    // CheckName may have stored a name earlier. Typing "Demo2", going back to overwrite and
    // clicking OK gives Choice 0 and an empty NewName.
    Choice = 0;
    NewName.clear();
  }
  SetModalResult(mrOk);
}

}  // namespace vt::ui
