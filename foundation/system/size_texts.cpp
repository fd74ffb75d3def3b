/*
 * Turns byte counts and plain numbers into text for the user interface. A size picks its unit from
 * a table, then number and unit name are joined; the digits follow the user's format settings at
 * the time of the call.
 */
#include "foundation/system/size_texts.h"

#include "foundation/system/format_settings.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"

namespace vt::foundation {

namespace {

struct TSizeUnit {
  double bytes;
  int uiText;
};

// Largest first; below the last one sizes are shown in whole bytes.
constexpr TSizeUnit kSizeUnits[] = {
    {1099511627776.0, 191},  // TByte(s)
    {1073741824.0, 190},     // GByte(s)
    {1048576.0, 106},        // MByte(s)
    {1024.0, 60},            // KByte(s)
};
constexpr int kByteUnitText = 40;

}  // namespace

std::u16string FormatSizeText(double size) {
  if (size == 0) return u"0 " + UIText(kByteUnitText);
  // The first match wins, so the order of the table matters: 1536 fails the three larger units and
  // becomes 1536 / 1024 = 1.50.
  for (const TSizeUnit& unit : kSizeUnits) {
    if (size >= unit.bytes) {
      return Utf8ToWide(FormatGroupedNumber(size / unit.bytes, 2, UserFormatSettings())) + u" " + UIText(unit.uiText);
    }
  }
  return Utf8ToWide(FormatGroupedNumber(size, 0, UserFormatSettings())) + u" " + UIText(kByteUnitText);
}

std::u16string FormatNumberText(double value) {
  return Utf8ToWide(FormatGroupedNumber(value, 0, UserFormatSettings()));
}

}  // namespace vt::foundation
