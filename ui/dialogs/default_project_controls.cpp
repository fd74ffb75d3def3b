/*
 * Moves the stored defaults for new projects into a form's controls and back. Both directions walk
 * the same two tables, kLimits and kKinds, which tie a setting's name to a control, and treat the
 * mask, start place, depth and other kinds one by one. Unchecked choices are stored as marker
 * values (empty text, 0 or -1) that the reader turns back into unchecked boxes.
 */
#include "ui/dialogs/default_project_controls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <limits>
#include <string>

#include "ui/dialogs/wizard/up_down.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

constexpr int32_t kLoadFromServerOnly = 1;
constexpr int32_t kLoadFromURL = 2;
constexpr int32_t kDepthNoLimit = -1;
// Given as the default for "DefaultDepth", so that a value never stored can be told from a stored
// -1.
constexpr int32_t kDepthMissing = -2;

// Pointers to members let one table serve any filled TDefaultProjectControls. A new limit takes a
// row in kLimits and no change to the loops.
struct TLimitValue {
  const char* Name;
  TDefaultLimitControls TDefaultProjectControls::*Controls;
  int64_t Fallback;  // shown while the limit is off
};

constexpr TLimitValue kLimits[] = {
    {"DefaultMinSize", &TDefaultProjectControls::MinSize, 20},
    {"DefaultMaxSize", &TDefaultProjectControls::MaxSize, 500},
    {"DefaultMinHeight", &TDefaultProjectControls::MinHeight, 100},
    {"DefaultMaxHeight", &TDefaultProjectControls::MaxHeight, 1024},
    {"DefaultMinWidth", &TDefaultProjectControls::MinWidth, 100},
    {"DefaultMaxWidth", &TDefaultProjectControls::MaxWidth, 1280},
};

struct TKindValue {
  const char* Name;
  QCheckBox* TDefaultProjectControls::*Box;
  int32_t Default;
};

constexpr TKindValue kKinds[] = {
    {"DefaultSubDir", &TDefaultProjectControls::SubDir, 1},
    {"DefaultGraphics", &TDefaultProjectControls::Graphics, 1},
    {"DefaultVideo", &TDefaultProjectControls::Video, 0},
    {"DefaultAudio", &TDefaultProjectControls::Audio, 0},
    {"DefaultBanners", &TDefaultProjectControls::Banners, 0},
};

// The edit's text as a 32-bit integer in plain decimal form, else `fallback`.
int32_t IntegerOr(const QLineEdit* edit, int32_t fallback) {
  const QString text = edit->text();
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // Comparing with the number written out again rejects text that toLongLong accepts but that
  // isn't in plain form: "007" parses as 7, and "7" differs from "007". "3000000000" passes that
  // test but exceeds the 32-bit range. Both give `fallback`, as does an empty edit.
  if (!ok || QString::number(value) != text || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

void ReadDefaultProjectValues(const TDefaultProjectControls& c) {
  const QString mask = QString::fromStdString(ReadSettingText("DefaultMask", kDefaultProjectMask)).trimmed();
  if (!mask.isEmpty()) {
    c.Mask->setChecked(true);
    c.MaskEdit->setText(mask);
  } else {
    c.Structure->setChecked(true);
    c.MaskEdit->clear();
  }
  const int32_t loadFrom = ReadSettingDWord("DefaultLoadFrom", 0);
  if (loadFrom == 0 || loadFrom == kLoadFromServerOnly) {
    c.StartServer->setChecked(true);
  } else if (loadFrom == kLoadFromURL) {
    c.StartURL->setChecked(true);
  }
  const int32_t depth = ReadSettingDWord("DefaultDepth", kDepthMissing);
  // A missing depth (-2) counts as checked and is shown as 0; only -1 unchecks the box.
  c.Depth->setChecked(depth != kDepthNoLimit);
  const int32_t shownDepth = depth == kDepthMissing || depth == kDepthNoLimit ? 0 : depth;
  c.DepthUpDown->SetPosition(shownDepth);
  c.DepthEdit->setText(QString::number(shownDepth));
  for (const TKindValue& kind : kKinds) (c.*kind.Box)->setChecked(ReadSettingDWord(kind.Name, kind.Default) == 1);
  const QString other = QString::fromStdString(ReadSettingText("DefaultOther", "")).trimmed();
  c.OtherEdit->setText(other);
  c.Other->setChecked(!other.isEmpty());
  for (const TLimitValue& limit : kLimits) {
    const TDefaultLimitControls& controls = c.*limit.Controls;
    const int32_t value = ReadSettingDWord(limit.Name, 0);
    // A stored 0 for "DefaultMinSize" shows 20 with the box off, while 35 shows 35 with the box
    // on. Negative values count as off too.
    const int64_t shown = value < 1 ? limit.Fallback : value;
    controls.Box->setChecked(value >= 1);
    if (controls.UpDown != nullptr) controls.UpDown->SetPosition(shown);
    // Written after the spin button is set, so the edit ends up with this text in either case.
    controls.Edit->setText(QString::number(shown));
  }
}

void StoreDefaultProjectValues(const TDefaultProjectControls& c, TSettingsBatch& batch) {
  // Written even when Mask is unchecked, because a missing value would read back as
  // kDefaultProjectMask and check Mask again.
  batch.Text("DefaultMask", c.Mask->isChecked() ? c.MaskEdit->text().toStdString() : std::string());
  batch.DWord("DefaultLoadFrom", c.StartServer->isChecked() ? kLoadFromServerOnly : kLoadFromURL);
  const int32_t depth = c.Depth->isChecked() ? IntegerOr(c.DepthEdit, 0) : kDepthNoLimit;
  batch.DWord("DefaultDepth", static_cast<uint32_t>(depth));
  for (const TKindValue& kind : kKinds) batch.DWord(kind.Name, (c.*kind.Box)->isChecked() ? 1 : 0);
  batch.Text("DefaultOther", c.Other->isChecked() ? c.OtherEdit->text().toStdString() : std::string());
  for (const TLimitValue& limit : kLimits) {
    const TDefaultLimitControls& controls = c.*limit.Controls;
    // A number typed beside an unchecked box is not kept: 300 is stored as 0, and the next read
    // shows the table's fallback. A checked box with 0 or no integer also reads back as off.
    const int32_t value = controls.Box->isChecked() ? IntegerOr(controls.Edit, 0) : 0;
    batch.DWord(limit.Name, static_cast<uint32_t>(value));
  }
}

}  // namespace vt::ui
