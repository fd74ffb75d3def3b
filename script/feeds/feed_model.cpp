/*
 * Turns language codes and date texts into model values and applies the model's rules for
 * placeholders, image sizes and skip flags. Placeholders are worked out at each read and never
 * stored, while sizes are clamped when they are set. Both date parsers overwrite DateTime on every
 * path, so the time set by the constructor does not survive a parse. The only shared state is
 * constant tables.
 */
#include "script/feeds/feed_model.h"

#include <array>

#include "script/feeds/feed_dates.h"

namespace vt::script {

namespace {

// Entry i holds the code of enum value i, so this table and TLanguages must change together. One
// code too many does not compile, but a missing one leaves an empty entry at the end, which
// LanguageFromCode("") would find instead of giving langX.
constexpr std::array<std::string_view, langX> kLanguageCodes = {
    "af",    "sq",    "eu",    "be",    "bg",    "ca",    "zh-cn", "zh-tw", "hr",    "cs",    "da",    "nl",
    "nl-be", "nl-nl", "en",    "en-au", "en-bz", "en-ca", "en-ie", "en-jm", "en-nz", "en-ph", "en-za", "en-tt",
    "en-gb", "en-us", "en-zw", "et",    "fo",    "fi",    "fr",    "fr-be", "fr-ca", "fr-fr", "fr-lu", "fr-mc",
    "fr-ch", "gl",    "gd",    "de",    "de-at", "de-de", "de-li", "de-lu", "de-ch", "el",    "haw",   "hu",
    "is",    "in",    "ga",    "it",    "it-it", "it-ch", "ja",    "ko",    "mk",    "no",    "pl",    "pt",
    "pt-br", "pt-pt", "ro",    "ro-mo", "ro-rp", "ru",    "ru-mo", "ru-ru", "sr",    "sk",    "sl",    "es",
    "es-ar", "es-bo", "es-cl", "es-co", "es-cr", "es-do", "es-ec", "es-sv", "es-gt", "es-hn", "es-mx", "es-ni",
    "es-pa", "es-py", "es-pe", "es-pr", "es-es", "es-uy", "es-ve", "sv",    "sv-fi", "sv-se", "tr",    "uk"};

// Blanks and control characters are what a trim removes.
bool IsBlankText(std::string_view text) {
  // Read as unsigned: where char is signed, the bytes of a non-ASCII UTF-8 letter would be
  // negative and count as blank.
  for (unsigned char c : text) {
    if (c > ' ') return false;
  }
  return true;
}

std::string OrPlaceholder(const std::string& value, const char* placeholder) {
  return IsBlankText(value) ? std::string(placeholder) : value;
}

}  // namespace

TLanguages LanguageFromCode(std::string_view code) {
  for (size_t i = 0; i < kLanguageCodes.size(); ++i) {
    if (kLanguageCodes[i] == code) return static_cast<TLanguages>(i);
  }
  return langX;
}

std::string_view LanguageCode(TLanguages language) {
  // langX equals the table size, so it must never serve as an index.
  return language < langX ? kLanguageCodes[language] : std::string_view();
}

// --- dates ------------------------------------------------------------------

TRFC822DateTime::TRFC822DateTime() : DateTime(NowLocalDateTime()) {}

// Cuts pieces off the left of `rest`. For "2003-12-13T18:30:02+01:00" the loop takes 2003, 12, 13,
// 18 and 30 and leaves "02+01:00", which the seconds step splits into 2 and the zone "+01:00".
void TRFC822DateTime::ParseISODate(std::string_view text) {
  std::string_view rest = text;
  // The text before the first `separator`, removed with it; the whole rest
  // when the separator is absent.
  auto takeUpTo = [&rest](char separator) {
    const size_t at = rest.find(separator);
    const std::string_view piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return piece;
  };
  auto number = [](std::string_view piece) {
    int32_t value = 0;
    return ReadDecimalInteger(piece, value) ? value : 0;
  };

  int parts[5] = {0, 0, 0, 0, 0};  // year, month, day, hour, minute
  static constexpr char kSeparators[5] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    // A text that ends early leaves the other parts at 0: a missing time means midnight, but a
    // month or day of 0 makes no date and leads to the fallback below.
    if (i > 0 && rest.empty()) break;
    parts[i] = number(takeUpTo(kSeparators[i]));
  }
  int seconds = 0;
  if (!rest.empty()) {
    seconds = number(rest.substr(0, 2));
    rest.remove_prefix(rest.size() < 2 ? rest.size() : 2);
  }
  if (!rest.empty()) TimeZone = std::string(rest);
  if (!TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], seconds, DateTime)) {
    DateTime = NowLocalDateTime();
  }
}

void TRFC822DateTime::ParseRFC822Date(std::string_view text) {
  double value = 0;
  // The two failures differ: "not a date" gives 0, which is 30 December 1899, while 31 Feb 2003
  // has the form of a date but names no real day and gives the current time.
  switch (ReadInternetDate(text, value)) {
    case TInternetDateResult::kRead:
      DateTime = value;
      break;
    case TInternetDateResult::kUnreadable:
      DateTime = 0;
      break;
    case TInternetDateResult::kInvalid:
      DateTime = NowLocalDateTime();
      break;
  }
}

// --- placeholders and clamps ------------------------------------------------

std::string TRSSChannelReq::GetTitle() const {
  return OrPlaceholder(title_, "Title Required");
}
std::string TRSSChannelReq::GetLink() const {
  return OrPlaceholder(link_, "Link Required");
}
std::string TRSSChannelReq::GetDesc() const {
  return OrPlaceholder(desc_, "Description Required");
}

std::string TRSSImageReq::GetURL() const {
  return OrPlaceholder(url_, "URL Required");
}
std::string TRSSImageReq::GetTitle() const {
  return OrPlaceholder(title_, "Title Required");
}
std::string TRSSImageReq::GetLink() const {
  return OrPlaceholder(link_, "Link Required");
}

void TRSSImageOpt::SetWidth(int value) {
  width_ = value < 0 ? 0 : (value > kMaxWidth ? kMaxWidth : value);
}

void TRSSImageOpt::SetHeight(int value) {
  height_ = value < 0 ? 0 : (value > kMaxHeight ? kMaxHeight : value);
}

// --- skip flags -------------------------------------------------------------

bool& TRSSChannelSkipHours::Hour(int hour) {
  // h00 is declared last in the class, so this table, not the member order, ties an index to its
  // flag. The index is not checked; callers must keep to 0 to 23.
  static constexpr bool TRSSChannelSkipHours::*kHours[24] = {
      &TRSSChannelSkipHours::h00, &TRSSChannelSkipHours::h01, &TRSSChannelSkipHours::h02, &TRSSChannelSkipHours::h03,
      &TRSSChannelSkipHours::h04, &TRSSChannelSkipHours::h05, &TRSSChannelSkipHours::h06, &TRSSChannelSkipHours::h07,
      &TRSSChannelSkipHours::h08, &TRSSChannelSkipHours::h09, &TRSSChannelSkipHours::h10, &TRSSChannelSkipHours::h11,
      &TRSSChannelSkipHours::h12, &TRSSChannelSkipHours::h13, &TRSSChannelSkipHours::h14, &TRSSChannelSkipHours::h15,
      &TRSSChannelSkipHours::h16, &TRSSChannelSkipHours::h17, &TRSSChannelSkipHours::h18, &TRSSChannelSkipHours::h19,
      &TRSSChannelSkipHours::h20, &TRSSChannelSkipHours::h21, &TRSSChannelSkipHours::h22, &TRSSChannelSkipHours::h23};
  return this->*kHours[hour];
}

bool* TRSSChannelSkipDays::Day(std::string_view day) {
  static constexpr struct {
    std::string_view name;
    bool TRSSChannelSkipDays::*flag;
  } kDays[] = {{"Monday", &TRSSChannelSkipDays::Monday},       {"Tuesday", &TRSSChannelSkipDays::Tuesday},
               {"Wednesday", &TRSSChannelSkipDays::Wednesday}, {"Thursday", &TRSSChannelSkipDays::Thursday},
               {"Friday", &TRSSChannelSkipDays::Friday},       {"Saturday", &TRSSChannelSkipDays::Saturday},
               {"Sunday", &TRSSChannelSkipDays::Sunday}};
  for (const auto& entry : kDays) {
    // The pointer leads into this object, so writing through it sets the flag itself, and it is
    // valid only while the object lives.
    if (entry.name == day) return &(this->*entry.flag);
  }
  return nullptr;
}

}  // namespace vt::script
