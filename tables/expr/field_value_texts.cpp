/*
 * Decides whether a text can stand as a value of a field type, and rewrites texts in regional
 * formats into the engine's own. Validation parses integers and checks their range, and for other
 * types tries the engine's reader and takes its EConvertError as a no. The upgrade reads dates and
 * times by the regional settings and writes them back in engine form; for floats and BCD it swaps
 * the decimal separator first. An empty text is accepted by the one and returned unchanged by the
 * other.
 */
#include "tables/expr/field_value_texts.h"

#include <functional>

#include "tables/base/format_settings.h"
#include "tables/base/value_text.h"
#include "tables/expr/field_conversion.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {
namespace {

constexpr std::string_view kNotAFloat = "'%s' is not a valid floating point value";

// Folds just `text`, and just the ASCII letters a to z, so `word` has to be given in capitals to
// match.
bool SameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

bool Converts(const std::function<void()>& convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

bool IntegerWithin(std::string_view text, int64_t low, int64_t high) {
  int64_t value;
  // The parse has to come first in this chain: `value` is not initialised and may be read only
  // after a success.
  return TryDecimalTextToInt64(text, value) && value >= low && value <= high;
}

// A number in the regional form: the locale's decimal separator in place of
// the engine's ".". Raises EConvertError when it is not one.
std::string RegionalToEngineNumber(std::string_view text, const TFormatSettings& regional) {
  std::string number(text);
  const std::string& separator = regional.decimalSeparator;
  if (!separator.empty() && separator != ".") {
    // With another separator in force a point is refused, not guessed at: under a comma locale
    // "1.5" raises instead of passing as one and a half.
    if (number.find('.') != std::string::npos) RaiseConvertError(kNotAFloat, text);
    size_t at = number.find(separator);
    // The separator may be longer than one byte, hence its size in the replace. A second one stays
    // in the text for the engine's reader to judge: "1,2,3" becomes "1.2,3".
    if (at != std::string::npos) number.replace(at, separator.size(), 1, '.');
  }
  return number;
}

}  // namespace

bool IsValidValueText(std::string_view text, uint8_t fieldType) {
  if (text.empty()) return true;
  switch (fieldType) {
    case kFieldTypeDate:
      return SameWord(text, kCurrentDateKeyword) || Converts([&] { SqlTextToDate(text); });
    case kFieldTypeBoolean:
      return Converts([&] { TextToBool(text); });
    case kFieldTypeSmallInt:
      return IntegerWithin(text, INT16_MIN, INT16_MAX);
    case kFieldTypeInteger:
      return IntegerWithin(text, INT32_MIN, INT32_MAX);
    case kFieldTypeFloat:
      return Converts([&] { SqlTextToFloat(text); });
    case kFieldTypeBcd:
      return Converts([&] { SqlTextToCurrency(text); });
    case kFieldTypeTime:
      return SameWord(text, kCurrentTimeKeyword) || Converts([&] { SqlTextToTime(text); });
    case kFieldTypeTimestamp:
      // A timestamp field also takes a date or a time alone, so the three keywords and three
      // readers are tried in turn until one fits.
      return SameWord(text, kCurrentTimestampKeyword) || SameWord(text, kCurrentDateKeyword) ||
             SameWord(text, kCurrentTimeKeyword) || Converts([&] { SqlTextToDate(text); }) ||
             Converts([&] { SqlTextToDateTime(text); }) || Converts([&] { SqlTextToTime(text); });
    case kFieldTypeWord:
      return IntegerWithin(text, 0, UINT16_MAX);
    case kFieldTypeLargeInt:
      return IntegerWithin(text, INT64_MIN, INT64_MAX);
    default:
      return true;
  }
}

std::string UpgradeValueText(std::string_view text, uint8_t fieldType) {
  return UpgradeValueText(text, fieldType, UserFormatSettings());
}

std::string UpgradeValueText(std::string_view text, uint8_t fieldType, const TFormatSettings& regional) {
  std::string result(text);
  if (text.empty()) return result;
  TDateTime value;
  switch (fieldType) {
    case kFieldTypeDate:
      if (SameWord(text, "DATE")) return std::string(kCurrentDateKeyword);
      if (LocalTextToDate(text, regional, value)) return DateToSqlText(value);
      return result;
    case kFieldTypeFloat:
      // Unlike the date and time cases, nothing is caught or tested here: a text that is not a
      // number leaves as EConvertError.
      return FloatToSqlText(SqlTextToFloat(RegionalToEngineNumber(text, regional)));
    case kFieldTypeBcd:
      // The way through currency rounds to four decimals, so "1.23456" comes back as "1.2346".
      return CurrencyToSqlText(SqlTextToCurrency(RegionalToEngineNumber(text, regional)));
    case kFieldTypeTime:
      if (SameWord(text, "TIME")) return std::string(kCurrentTimeKeyword);
      if (LocalTextToTime(text, regional, value)) return TimeToSqlText(true, value);
      return result;
    case kFieldTypeTimestamp:
      if (SameWord(text, "NOW")) return std::string(kCurrentTimestampKeyword);
      if (SameWord(text, "DATE")) return std::string(kCurrentDateKeyword);
      if (SameWord(text, "TIME")) return std::string(kCurrentTimeKeyword);
      // The date-and-time reader also takes a date or a time alone; those
      // keep their shorter forms.
      if (LocalTextToDate(text, regional, value)) return DateToSqlText(value);
      if (LocalTextToTime(text, regional, value)) return TimeToSqlText(true, value);
      if (LocalTextToDateTime(text, regional, value)) return DateTimeToSqlText(true, value);
      return result;
    default:
      return result;
  }
}

}  // namespace vt::tables
