// The feed model: one news feed in memory, a channel and its items, the same
// classes for RSS 0.9x/2.0, RSS 1.0/RDF and Atom.
//
// Every object creates its sub-objects when it is built and owns them, so a
// reader never meets a missing image, cloud or date; `Include` flags tell
// whether the feed had the element. Texts are 8-bit (UTF-8). Plain
// properties are public members; those with a rule (placeholders, clamps)
// go through Get/Set. Nothing here raises. A model belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vt::script {

// Failures of the feed reader itself: an unknown root, a required element
// or attribute that is missing.
class TFeedReaderException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The "Required Field Missing. Field: ..." messages of one parse, in
// document order. A missing required element does not end the parse: its
// message is kept here, the element keeps its placeholder, and the rest of
// the feed is read.
using TFeedMessages = std::vector<std::string>;

// A value of the feed that cannot be converted: a number that is no
// integer, an attribute that is absent where its value is needed.
class EFeedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The format the loader recognised by the root element.
enum TXMLType { xtRDF, xtRSS, xtAtom };

// The language codes a channel may name, in table order; langX for any other text.
enum TLanguages : uint8_t {
  langAF,
  langSQ,
  langEU,
  langBE,
  langBG,
  langCA,
  langZH_CN,
  langZH_TW,
  langHR,
  langCS,
  langDA,
  langNL,
  langNL_BE,
  langNL_NL,
  langEN,
  langEN_AU,
  langEN_BZ,
  langEN_CA,
  langEN_IE,
  langEN_JM,
  langEN_NZ,
  langEN_PH,
  langEN_ZA,
  langEN_TT,
  langEN_GB,
  langEN_US,
  langEN_ZW,
  langET,
  langFO,
  langFI,
  langFR,
  langFR_BE,
  langFR_CA,
  langFR_FR,
  langFR_LU,
  langFR_MC,
  langFR_CH,
  langGL,
  langGD,
  langDE,
  langDE_AT,
  langDE_DE,
  langDE_LI,
  langDE_LU,
  langDE_CH,
  langEL,
  langHAW,
  langHU,
  langIS,
  langIN,
  langGA,
  langIT,
  langIT_IT,
  langIT_CH,
  langJA,
  langKO,
  langMK,
  langNO,
  langPL,
  langPT,
  langPT_BR,
  langPT_PT,
  langRO,
  langRO_MO,
  langRO_RP,
  langRU,
  langRU_MO,
  langRU_RU,
  langSR,
  langSK,
  langSL,
  langES,
  langES_AR,
  langES_BO,
  langES_CL,
  langES_CO,
  langES_CR,
  langES_DO,
  langES_EC,
  langES_SV,
  langES_GT,
  langES_HN,
  langES_MX,
  langES_NI,
  langES_PA,
  langES_PY,
  langES_PE,
  langES_PR,
  langES_ES,
  langES_UY,
  langES_VE,
  langSV,
  langSV_FI,
  langSV_SE,
  langTR,
  langUK,
  langX
};

// The value whose code equals `code` exactly (case-sensitive, untrimmed);
// langX when none does.
TLanguages LanguageFromCode(std::string_view code);
// The code of a value; "" for langX.
std::string_view LanguageCode(TLanguages language);

// One date of a feed.
class TRFC822DateTime {
 public:
  // DateTime starts as the current local date and time.
  TRFC822DateTime();

  // The ISO form ("2003-12-13T18:30:02Z"): year, month, day, hour, minute
  // and seconds, each piece read as a decimal integer (0 when it is not
  // one); text left after the seconds becomes TimeZone, which is not
  // applied. Parts that make no valid date give the current date and time.
  void ParseISODate(std::string_view text);
  // The RFC 822 form ("Sat, 13 Dec 2003 18:30:02 GMT"); the zone is ignored
  // and TimeZone left as it is. A text that is no such date gives the zero
  // date-time; one whose parts make no valid date the current date and time.
  void ParseRFC822Date(std::string_view text);

  double DateTime;
  std::string TimeZone = "GMT";
};

// The channel's three required texts. A getter returns the stored text as it
// is unless it is blank (after trimming blanks and control characters),
// when it returns the placeholder, so a reader never gets an empty one.
class TRSSChannelReq {
 public:
  std::string GetTitle() const;
  std::string GetLink() const;
  std::string GetDesc() const;
  void SetTitle(std::string value) { title_ = std::move(value); }
  void SetLink(std::string value) { link_ = std::move(value); }
  void SetDesc(std::string value) { desc_ = std::move(value); }

 private:
  std::string title_;
  std::string link_;
  std::string desc_;
};

class TRSSChannelCategory {
 public:
  std::string Category;
  std::string Domain;
};

class TRSSItemCategory {
 public:
  std::string Title;
  std::string Domain;
};

// An ordered collection that owns its elements; references stay valid while
// the collection lives.
template <typename T>
class TOwnedCollection {
 public:
  // Appends a new, empty element and returns it.
  T& Add() { return *items_.emplace_back(std::make_unique<T>()); }
  int Count() const { return static_cast<int>(items_.size()); }
  // Element `index` (from 0); requires 0 <= index < Count().
  T& GetItem(int index) { return *items_.at(index); }
  const T& GetItem(int index) const { return *items_.at(index); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

using TRSSChannelCategories = TOwnedCollection<TRSSChannelCategory>;
using TRSSItemCategories = TOwnedCollection<TRSSItemCategory>;

class TRSSCloud {
 public:
  int GetPort() const { return port_; }
  // Stores the value, but at least 1.
  void SetPort(int value) { port_ = value < 1 ? 1 : value; }

  std::string Domain;
  std::string Path;
  std::string RegisterProcedure;
  std::string Protocol;
  bool Include = false;

 private:
  int port_ = 0;
};

class TRSSImageReq {
 public:
  std::string GetURL() const;
  std::string GetTitle() const;
  std::string GetLink() const;
  void SetURL(std::string value) { url_ = std::move(value); }
  void SetTitle(std::string value) { title_ = std::move(value); }
  void SetLink(std::string value) { link_ = std::move(value); }

 private:
  std::string url_;
  std::string title_;
  std::string link_;
};

class TRSSImageOpt {
 public:
  static constexpr int kMaxWidth = 144;
  static constexpr int kMaxHeight = 400;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  // Clamped to 0 .. kMaxWidth and 0 .. kMaxHeight.
  void SetWidth(int value);
  void SetHeight(int value);

  std::string Description;

 private:
  int width_ = 0;
  int height_ = 0;
};

class TRSSImage {
 public:
  bool Include = false;
  TRSSImageReq Required;
  TRSSImageOpt Optional;
};

class TRSSTextInput {
 public:
  std::string Title;
  std::string Description;
  std::string TextInputName;
  std::string Link;
  bool Include = false;
};

class TRSSChannelSkipHours {
 public:
  // The flag of hour 0 to 23 (h00 .. h23).
  bool& Hour(int hour);
  bool Hour(int hour) const { return const_cast<TRSSChannelSkipHours*>(this)->Hour(hour); }

  bool h01 = false, h02 = false, h03 = false, h04 = false, h05 = false, h06 = false, h07 = false, h08 = false,
       h09 = false, h10 = false, h11 = false, h12 = false, h13 = false, h14 = false, h15 = false, h16 = false,
       h17 = false, h18 = false, h19 = false, h20 = false, h21 = false, h22 = false, h23 = false, h00 = false;
};

class TRSSChannelSkipDays {
 public:
  // The flag named `day` ("Monday" .. "Sunday", exact); null for any other text.
  bool* Day(std::string_view day);

  bool Monday = false, Tuesday = false, Wednesday = false, Thursday = false, Friday = false, Saturday = false,
       Sunday = false;
};

class TRSSChannelOpt {
 public:
  static constexpr int kDefaultTTL = 60;
  static constexpr const char* kDefaultDocs = "https://cyber.harvard.edu/rss/rss.html";

  int GetTTL() const { return ttl_; }
  // Values of 0 or below store 0.
  void SetTTL(int value) { ttl_ = value <= 0 ? 0 : value; }

  TLanguages Language = langEN;
  std::string XLang;
  std::string Copyright;
  std::string ManagingEditor;
  std::string WebMaster;
  TRFC822DateTime PubDate;
  TRFC822DateTime LastBuildDate;
  TRSSChannelCategories Categories;
  std::string Generator;
  std::string Docs = kDefaultDocs;
  TRSSCloud Cloud;
  TRSSImage Image;
  std::string Rating;
  TRSSTextInput TextInput;
  TRSSChannelSkipHours SkipHours;
  TRSSChannelSkipDays SkipDays;

 private:
  int ttl_ = kDefaultTTL;
};

class TRSSChannel {
 public:
  TRSSChannelReq Required;
  TRSSChannelOpt Optional;
};

class TRSSAuthor {
 public:
  std::string Name;
  std::string EMail;
  std::string URL;
};

class TRSSItemEnclosure {
 public:
  std::string URL;
  int Length = 0;
  std::string EnclosureType;
  bool Include = false;
};

class TRSSItemGUID {
 public:
  std::string GUID;
  bool IsPermaLink = false;
  bool Include = false;
};

class TRSSItemSource {
 public:
  std::string Title;
  std::string URL;
  bool Include = false;
};

// One item (an RSS item or an Atom entry). Texts the feed lacks read as "".
class TRSSItem {
 public:
  std::string Title;
  std::string Link;
  std::string Description;
  TRSSAuthor Author;
  TRSSItemCategories Categories;
  std::string Comments;
  TRSSItemEnclosure Enclosure;
  TRSSItemGUID GUID;
  TRFC822DateTime PubDate;
  TRSSItemSource Source;
};

using TRSSItems = TOwnedCollection<TRSSItem>;

}  // namespace vt::script
