/*
 * Keeps one process-wide set of month and day names and turns dates into macro text and ISO week
 * numbers. The set starts from the user's locale laid over English names; loading a locale or
 * setting month names changes it under a lock. Formatting works on a copy of the set, so the lock
 * is not held while text is built. Week numbers use only the date arithmetic, not the names.
 */
#include "engine/macros/date_names.h"

#include <cmath>
#include <mutex>

#include "platform/locale.h"

namespace vt::engine {

namespace {

constexpr std::array<const char*, 12> kEnglishLongMonths = {"January",   "February", "March",    "April",
                                                            "May",       "June",     "July",     "August",
                                                            "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kEnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};

// A local static is built on first use, so the lock is ready even when other static initialisers
// need it.
std::mutex& NamesLock() {
  static std::mutex lock;
  return lock;
}

TDateNames EnglishNames() {
  TDateNames names;
  for (size_t i = 0; i < 12; ++i) {
    names.LongMonths[i] = kEnglishLongMonths[i];
    // The English short names are the first three letters: "September" gives "Sep".
    names.ShortMonths[i] = names.LongMonths[i].substr(0, 3);
  }
  for (size_t i = 0; i < 7; ++i) {
    names.LongDays[i] = kEnglishLongDays[i];
    names.ShortDays[i] = names.LongDays[i].substr(0, 3);
  }
  return names;
}

TDateNames LocaleNames(uint32_t localeId) {
  // Starting from English means a failed read, a short list or an empty entry still leaves a
  // usable name in every slot.
  TDateNames names = EnglishNames();
  platform::TLocaleFormatData data;
  if (!platform::ReadLocaleFormatData(localeId, data)) return names;
  auto take = [](auto& target, const std::vector<std::string>& source) {
    for (size_t i = 0; i < target.size() && i < source.size(); ++i) {
      if (!source[i].empty()) target[i] = source[i];
    }
  };
  take(names.ShortMonths, data.shortMonthNames);
  take(names.LongMonths, data.longMonthNames);
  take(names.ShortDays, data.shortDayNames);
  take(names.LongDays, data.longDayNames);
  return names;
}

// The names in force; callers hold NamesLock.
TDateNames& Names() {
  static TDateNames names = LocaleNames(platform::UserLocaleId());
  return names;
}

void SetMonthNames(std::string_view text, bool longNames) {
  std::array<std::string, 12> months;
  size_t count = 0;
  // The loop stops at eleven names, so the twelfth takes the whole remaining text, commas
  // included. "Jan,Feb" stores "Jan" in the loop and "Feb" after it, and the other ten months keep
  // their names.
  while (count < 11) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    months[count++] = std::string(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  // A trailing comma adds no name, so "Jan," changes January alone. An empty item before a comma
  // does count: ",Feb" makes January's name empty.
  if (!text.empty()) months[count++] = std::string(text);
  std::lock_guard lock(NamesLock());
  auto& target = longNames ? Names().LongMonths : Names().ShortMonths;
  for (size_t i = 0; i < count; ++i) target[i] = months[i];
}

std::string Padded(int value, bool twoDigits) {
  std::string text = std::to_string(value);
  if (twoDigits && text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// 0 Sunday to 6 Saturday; day 0 (30 December 1899) was a Saturday.
int DayOfWeek(platform::TDateTime date) {
  const auto day = static_cast<int64_t>(std::floor(date));
  // Day 0 gives 6 and day 1 gives 0, a Sunday. In C++ the remainder of a negative number is not
  // positive, hence the second step: day -8 gives -2, then 5, a Friday.
  return static_cast<int>(((day + 6) % 7 + 7) % 7);
}

}  // namespace

TDateNames CurrentDateNames() {
  std::lock_guard lock(NamesLock());
  return Names();
}

void LoadDateNames(uint32_t localeId) {
  // The locale is read before the lock is taken, so other threads wait only for the swap.
  TDateNames names = LocaleNames(localeId);
  std::lock_guard lock(NamesLock());
  Names() = std::move(names);
}

void SetLongMonthNames(std::string_view text) {
  SetMonthNames(text, true);
}

void SetShortMonthNames(std::string_view text) {
  SetMonthNames(text, false);
}

std::string FormatMacroDate(std::string_view format, platform::TDateTime date) {
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(date, parts)) return {};
  const bool two = format.size() == 2;
  // The first letter picks the field and the length its form. For 45000.5, noon on 15 March 2023,
  // "m" gives "3", "mm" gives "03" and "hh" gives "12". An empty format is mapped to a space,
  // which ends in the default case without reading format[0].
  switch (format.empty() ? ' ' : format[0]) {
    case 'd':
      if (format.size() <= 2) return Padded(parts.Day, two);
      {
        const TDateNames names = CurrentDateNames();
        const auto day = static_cast<size_t>(DayOfWeek(date));
        return format.size() == 3 ? names.ShortDays[day] : names.LongDays[day];
      }
    case 'm':
      if (format.size() <= 2) return Padded(parts.Month, two);
      {
        const TDateNames names = CurrentDateNames();
        const auto month = static_cast<size_t>(parts.Month - 1);
        return format.size() == 3 ? names.ShortMonths[month] : names.LongMonths[month];
      }
    case 'y':
      return format.size() == 2 ? Padded(parts.Year % 100, true) : std::to_string(parts.Year);
    case 'h':
      return Padded(parts.Hour, two);
    case 'n':
      return Padded(parts.Minute, two);
    case 's':
      return Padded(parts.Second, two);
    default:
      return {};
  }
}

int IsoWeekOf(platform::TDateTime date) {
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(date, parts)) return 0;
  // ISO weeks run from Monday to Sunday, so Sunday counts as 7 and belongs to the week before it.
  const int isoDay = DayOfWeek(date) == 0 ? 7 : DayOfWeek(date);
  // The week belongs to the year of its Thursday.
  const double thursday = std::floor(date) - isoDay + 4;
  platform::TDateTimeParts thursdayParts;
  if (!platform::DecodeDateTime(thursday, thursdayParts)) return 0;
  platform::TDateTimeParts firstDay;
  firstDay.Year = thursdayParts.Year;
  firstDay.Month = 1;
  firstDay.Day = 1;
  platform::TDateTime january1 = 0;
  if (!platform::EncodeDateTime(firstDay, january1)) return 0;
  // Whole weeks between 1 January and the Thursday, plus one. For day 45000, a Wednesday, the
  // Thursday is 45001 and 1 January 2023 is 44927: 74 / 7 truncates to 10, so the week is 11.
  return static_cast<int>((thursday - january1) / 7) + 1;
}

}  // namespace vt::engine
