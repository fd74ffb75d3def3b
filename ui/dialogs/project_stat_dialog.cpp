/*
 * Builds a fixed-size box at hard-coded pixel positions, without a layout manager. One table
 * drives the rows: the constructor walks it and makes a caption and a value label per entry, both
 * findable by object name. Callers reach the labels through those names, so the names in the table
 * tie this form to the code that writes the numbers.
 */
#include "ui/dialogs/project_stat_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace vt::ui {

namespace {

constexpr int kClientWidth = 320;
constexpr int kClientHeight = 250;
constexpr int kCaptionX = 12;
constexpr int kValueX = 140;
constexpr int kFirstRowY = 12;
constexpr int kRowStep = 28;
// The seven rows just fit above the line: the last starts at 12 + 6 * 28 = 180 and is 24 high,
// ending at 204. Another row would run into the line and the OK button, so this and kClientHeight
// must grow with the table.
constexpr int kBevelY = 204;

struct TRow {
  const char* Caption;
  const char* Name;
};
constexpr TRow kRows[] = {{"Project:", "lblProject"},
                          {"Saved files:", "lblSavedFiles"},
                          {"Saved size:", "lblSavedSize"},
                          {"Downloaded files:", "lblDownloadedFiles"},
                          {"Downloaded size:", "lblDownloadedSize"},
                          {"Files in queue:", "lblQueueLen"},
                          {"Errors:", "lblErrors"}};

}  // namespace

TdlgProjStat::TdlgProjStat(QWidget* parent) : TDesktopForm(QStringLiteral("TdlgProjStat"), parent) {
  setWindowTitle(tr("Project statistics"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(kClientWidth, kClientHeight);
  int y = kFirstRowY;
  for (const TRow& row : kRows) {
    auto* caption = new QLabel(tr(row.Caption), this);
    caption->setObjectName(QString::fromLatin1(row.Name));
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    caption->setGeometry(kCaptionX, y, kValueX - kCaptionX - 4, kRowStep - 4);
    // "lblProject" holds its value in "lblProjectName", the others in "<name>Q".
    const QString valueName =
        QString::fromLatin1(row.Name) +
        (QString::fromLatin1(row.Name) == QStringLiteral("lblProject") ? QStringLiteral("Name") : QStringLiteral("Q"));
    auto* value = new QLabel(QStringLiteral("0"), this);
    value->setObjectName(valueName);
    value->setGeometry(kValueX, y, kClientWidth - kValueX - kCaptionX, kRowStep - 4);
    y += kRowStep;
  }
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(kCaptionX, kBevelY, kClientWidth - 2 * kCaptionX, 2);
  btnOK_ = new QPushButton(tr("OK"), this);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  btnOK_->setDefault(true);
  btnOK_->setGeometry((kClientWidth - 75) / 2, kBevelY + 12, 75, 25);
  SetButtonModalResult(btnOK_, mrOk);
}

// Null when no label bears the name, so a misspelt name gives no label to write to.
QLabel* TdlgProjStat::Label(const char* name) const {
  return findChild<QLabel*>(QString::fromLatin1(name));
}

}  // namespace vt::ui
