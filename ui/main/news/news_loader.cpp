/*
 * Fetches news packs, zip files with an HTML fragment and pictures, and turns one into markup for
 * the start page. Start shows a stored pack while the last update is recent enough; otherwise it
 * writes and shows a drawn default pack and asks the server for a list. One HTTP client serves the
 * list and then the packs, with phase_ telling its events which of the two they belong to.
 * ClientDone moves the chain on until Finish frees the client and calls OnFinished.
 */
#include "ui/main/news/news_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/files/wide_files.h"
#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "net/client/http_client.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/registry.h"
#include "platform/whole_file.h"
#include "platform/zip_archive.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

using platform::TRegRoot;

// The maker's news server when none is given, and the folder of its packs.
constexpr char kNewsHost[] = "www.quorvane.com";
constexpr char kPackFolderPath[] = "/download/packs/";
constexpr char kListPath[] = "/qv/getnews.asp?id=";
constexpr char kUpdateDateValue[] = "RecentUpdateDate";
constexpr char kCodeMember[] = "code.html";
// What a shown pack may unpack to in all.
constexpr int64_t kUnpackLimit = int64_t{64} << 20;

std::string Lower(std::string_view text) {
  return foundation::LowerAscii(std::string(text));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

bool IsWebAddress(std::string_view text) {
  return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

// A member name or file name that names a file right in its folder.
bool IsBareName(std::string_view name) {
  // Names are joined to a folder by plain concatenation, so a separator, a colon or ".." could
  // make the result point outside it.
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32; });
}

// Returns at most `limit` bytes, so a longer file is cut there; one that can't be opened gives "".
// The buffer starts at the full limit and shrinks to what was read.
std::string ReadWholeFile(const std::string& path, int64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  text.resize(static_cast<size_t>(limit));
  in.read(text.data(), limit);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Deletes every file right in `folder`.
void DeleteFilesIn(const std::string& folder) {
  std::vector<platform::TFileInfo> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::TFileInfo& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    platform::DeleteFile(folder + entry.name);
  }
}

bool HasZipExtension(std::string_view name) {
  return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".zip";
}

// --- the sanitiser -----------------------------------------------------------

struct TAttribute {
  std::string Name;  // lower case
  std::string Value;
  bool HasValue = false;
};

// Elements whose content is text up to their end tag, never markup.
const std::set<std::string>& RawTextElements() {
  static const std::set<std::string> names{"script", "style",   "textarea", "title",    "xmp",
                                           "iframe", "noembed", "noframes", "noscript", "plaintext"};
  return names;
}
// Elements dropped with everything up to their end tag.
const std::set<std::string>& ContentDropped() {
  static const std::set<std::string> names{"script", "style",  "iframe",   "frameset", "object",   "applet",
                                           "form",   "select", "textarea", "noscript", "noframes", "noembed",
                                           "svg",    "math",   "template", "title",    "xml"};
  return names;
}
// Elements dropped alone.
const std::set<std::string>& TagDropped() {
  static const std::set<std::string> names{"embed",  "frame",   "input",  "button", "base", "meta", "link", "param",
                                           "keygen", "isindex", "option", "portal", "html", "head", "body"};
  return names;
}
// Attributes that hold an address.
const std::set<std::string>& AddressAttributes() {
  static const std::set<std::string> names{
      "href",   "src",      "action",   "formaction", "background", "lowsrc",  "dynsrc",
      "data",   "codebase", "cite",     "poster",     "longdesc",   "usemap",  "xlink:href",
      "srcset", "ping",     "manifest", "profile",    "classid",    "archive", "imagesrcset"};
  return names;
}
// Address attributes that may name a picture of the pack.
bool TakesPackPicture(const std::string& name) {
  return name == "src" || name == "background" || name == "lowsrc" || name == "poster";
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.';
}

bool KeepStyle(const std::string& value) {
  const std::string lower = Lower(value);
  // A backslash or "&" is refused because CSS escapes and HTML entities could spell one of the
  // other words in a form this plain search doesn't see. One match costs the whole attribute.
  for (const char* bad : {"url(", "expression", "javascript", "@import", "behavior", "binding", "\\", "&"}) {
    if (lower.find(bad) != std::string::npos) return false;
  }
  return true;
}

// Leaves "&" alone: ReadAttributes keeps entities as written, so escaping the sign again would
// change the value the browser sees.
std::string QuoteValue(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads the attributes of a tag from `p` (after its name) to its ">";
// returns the position after it (the text's end when there is none).
size_t ReadAttributes(std::string_view html, size_t p, std::vector<TAttribute>& attributes, bool& selfClosing) {
  const size_t n = html.size();
  selfClosing = false;
  while (p < n) {
    while (p < n && (std::isspace(static_cast<unsigned char>(html[p])) != 0 || html[p] == '/')) {
      // Set anew for each blank or slash, so it stays true only when the slash stands right before
      // the closing bracket; a blank after the slash turns it off again.
      selfClosing = html[p] == '/';
      ++p;
    }
    if (p >= n) break;
    if (html[p] == '>') return p + 1;
    selfClosing = false;
    TAttribute attribute;
    const size_t nameStart = p;
    // The name may hold quotes or other odd characters; SanitizeNewsHtml drops such attributes
    // later. A stray "=" gives an empty name, which is read past together with its value.
    while (p < n && html[p] != '>' && html[p] != '=' && html[p] != '/' &&
           std::isspace(static_cast<unsigned char>(html[p])) == 0) {
      ++p;
    }
    attribute.Name = Lower(html.substr(nameStart, p - nameStart));
    while (p < n && std::isspace(static_cast<unsigned char>(html[p])) != 0) ++p;
    if (p < n && html[p] == '=') {
      ++p;
      while (p < n && std::isspace(static_cast<unsigned char>(html[p])) != 0) ++p;
      attribute.HasValue = true;
      if (p < n && (html[p] == '"' || html[p] == '\'')) {
        const char quote = html[p++];
        const size_t end = html.find(quote, p);
        const size_t stop = end == std::string_view::npos ? n : end;
        attribute.Value = std::string(html.substr(p, stop - p));
        p = end == std::string_view::npos ? n : end + 1;
      } else {
        const size_t start = p;
        while (p < n && html[p] != '>' && std::isspace(static_cast<unsigned char>(html[p])) == 0) ++p;
        attribute.Value = std::string(html.substr(start, p - start));
      }
    }
    if (!attribute.Name.empty()) attributes.push_back(std::move(attribute));
  }
  return n;
}

}  // namespace

// Cuts the scheme first so that its slashes don't count, then the query and the fragment, which
// may hold slashes of their own. "host/a/b.zip?x=1" gives "b.zip"; "host" alone has no slash and
// gives "".
std::string FileNameFromURL(std::string_view text) {
  const size_t scheme = text.find("//");
  if (scheme != std::string_view::npos) text.remove_prefix(scheme + 2);
  text = text.substr(0, text.find('?'));
  text = text.substr(0, text.find('#'));
  const size_t last = text.find_last_of("/\\");
  if (last == std::string_view::npos) return {};
  return std::string(text.substr(last + 1));
}

bool IsGuidFileName(std::string_view name) {
  if (!IsBareName(name)) return false;
  const size_t dot = name.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  // Checks the shape only: at least 36 characters before the last dot, and hyphens where a GUID's
  // 8-4-4-4-12 groups have them. The other characters need not be hex digits.
  return base.size() >= 36 && base[8] == '-' && base[13] == '-' && base[18] == '-' && base[23] == '-';
}

// Widens the day with its sign and fills 16 digits from the right, so 45000 becomes
// 000000000000AFC8. HexToDay reads a negative day back as 0.
std::string DayToHex(int32_t day) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(day));
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

int32_t HexToDay(std::string_view text) {
  text = foundation::TrimBlanks(text);
  // Sixteen digits fill the 64 bits exactly, so the shift below can't lose any. Text that is no
  // valid day gives 0, which NewsUpdateDue takes as no update yet.
  if (text.empty() || text.size() > 16) return 0;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                      : (c >= 'a' && c <= 'f')                         ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                         ? c - 'A' + 10
                                                                       : -1;
    if (digit < 0) return 0;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(value);
}

// A last day ahead of today, as after the clock was set back, counts as due; otherwise the wait
// could last past that day. With an interval of 6 and last day 45000, day 45005 is not due and
// 45006 is.
bool NewsUpdateDue(int32_t lastUpdateDay, int32_t today, int32_t interval) {
  if (lastUpdateDay <= 0) return true;
  const int64_t days = static_cast<int64_t>(today) - lastUpdateDay;
  return days < 0 || days >= interval;
}

// Reads one pack per line, a reference with an optional "=number", in the server's order. The body
// ends at its first zero byte. CR and LF both end a line, so CRLF just adds an empty one, which is
// skipped. "x.zip=3" gives Number 3 and the URL packFolderUrl + "x.zip".
std::vector<TNewsListEntry> ParseNewsList(std::string_view body, const std::string& packFolderUrl) {
  body = body.substr(0, body.find('\0'));
  std::vector<TNewsListEntry> entries;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = foundation::TrimBlanks(body.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    TNewsListEntry entry;
    const size_t equals = line.find('=');
    std::string reference(line.substr(0, equals));
    if (equals != std::string_view::npos) {
      const std::string number(foundation::TrimBlanks(line.substr(equals + 1)));
      // Nine digits at most keep std::stoi within int; a longer, empty or non-numeric number
      // becomes 9.
      const bool digits = !number.empty() && number.size() <= 9 &&
                          std::all_of(number.begin(), number.end(),
                                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
      entry.Number = digits ? std::stoi(number) : 9;
    }
    if (reference.empty()) continue;
    if (!IsWebAddress(reference) && !StartsWithNoCase(reference, "ftp://")) reference = packFolderUrl + reference;
    entry.URL = std::move(reference);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Goes through the text once and writes kept tags anew from their parsed name and attributes
// instead of copying them. While `skipping` names an element, its content is read but not written.
// `isPackPicture` may be empty, and then no bare picture name passes.
std::string SanitizeNewsHtml(std::string_view html, const std::function<bool(const std::string& name)>& isPackPicture) {
  std::string out;
  out.reserve(html.size());
  const size_t n = html.size();
  size_t i = 0;
  std::string skipping;  // the element whose content is being dropped
  int depth = 0;
  while (i < n) {
    const char c = html[i];
    if (c != '<') {
      if (skipping.empty()) out += c == '>' ? std::string("&gt;") : std::string(1, c);
      ++i;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      const size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    const bool closing = i + 1 < n && html[i + 1] == '/';
    size_t p = i + 1 + (closing ? 1 : 0);
    const size_t nameStart = p;
    while (p < n && IsNameChar(html[p])) ++p;
    // A "<" with no letter after it, as in "a < b", is text. Going on by one character lets what
    // follows be read normally.
    if (p == nameStart || std::isalpha(static_cast<unsigned char>(html[nameStart])) == 0) {
      if (skipping.empty()) out += "&lt;";
      ++i;
      continue;
    }
    const std::string name = Lower(html.substr(nameStart, p - nameStart));
    std::vector<TAttribute> attributes;
    bool selfClosing = false;
    i = ReadAttributes(html, p, attributes, selfClosing);
    if (!skipping.empty()) {
      if (name == skipping) {
        // Counts nested elements of the same name: with one object inside another, the inner start
        // tag makes depth 1, the inner end tag brings it back to 0, and the outer end tag finds 0
        // and ends the skipping.
        if (!closing && !selfClosing) ++depth;
        if (closing && depth-- == 0) skipping.clear();
      }
      continue;
    }
    if (!closing && RawTextElements().count(name) != 0) {
      // Its content ends at the first end tag of its name, whatever it holds.
      const size_t end = Lower(html.substr(i)).find("</" + name);
      const size_t close = end == std::string::npos ? std::string_view::npos : html.find('>', i + end);
      i = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    if (ContentDropped().count(name) != 0) {
      if (!closing && !selfClosing) {
        skipping = name;
        depth = 0;
      }
      continue;
    }
    if (TagDropped().count(name) != 0 || name.find(':') != std::string::npos) continue;
    out += '<';
    if (closing) out += '/';
    out += name;
    if (!closing) {
      for (TAttribute& attribute : attributes) {
        const std::string& key = attribute.Name;
        // The first test refuses names with characters such as quotes, which would break the tag
        // being written; the second refuses event handlers such as onclick.
        if (!std::all_of(key.begin(), key.end(), IsNameChar) || key.rfind("on", 0) == 0) continue;
        if (AddressAttributes().count(key) != 0) {
          attribute.Value = std::string(foundation::TrimBlanks(attribute.Value));
          // A picture may go without a scheme only if the pack holds a member of that name;
          // RewriteSrcLinks later gives a src its full address.
          const bool picture =
              TakesPackPicture(key) && IsBareName(attribute.Value) && isPackPicture && isPackPicture(attribute.Value);
          if (key == "srcset" || key == "imagesrcset" || key == "ping" || key == "manifest" || key == "classid" ||
              key == "codebase" || key == "archive" || key == "data" || key == "action" || key == "formaction") {
            continue;
          }
          // The element stays without the attribute: a link to "page.html" just loses its href.
          if (!picture && !IsWebAddress(attribute.Value)) continue;
        }
        if (key == "style" && !KeepStyle(attribute.Value)) continue;
        out += ' ';
        out += key;
        if (attribute.HasValue) out += "=\"" + QuoteValue(attribute.Value) + "\"";
      }
      if (selfClosing) out += " /";
    }
    out += '>';
  }
  return out;
}

std::string RewriteSrcLinks(std::string_view html, const std::string& folder) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    const size_t at = Lower(html.substr(i)).find("src=\"");
    if (at == std::string::npos) break;
    const size_t valueStart = i + at + 5;
    const size_t valueEnd = html.find('"', valueStart);
    // The search also hits the end of longer names such as lowsrc; a blank or "<" before it shows
    // that the name is src itself.
    const bool attribute =
        i + at == 0 || std::isspace(static_cast<unsigned char>(html[i + at - 1])) != 0 || html[i + at - 1] == '<';
    if (valueEnd == std::string_view::npos) break;
    out.append(html.substr(i, valueStart - i));
    const std::string_view value = html.substr(valueStart, valueEnd - valueStart);
    if (!attribute || IsWebAddress(value)) {
      out.append(value);
    } else {
      const size_t cut = value.find_last_of("/\\:");
      const std::string name(cut == std::string_view::npos ? value : value.substr(cut + 1));
      const std::string url =
          QUrl::fromLocalFile(QString::fromStdString(folder + name)).toString(QUrl::FullyEncoded).toStdString();
      for (char c : url) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    }
    i = valueEnd;
  }
  out.append(html.substr(std::min(i, html.size())));
  return out;
}

// Builds the files in a side folder, adds them to the zip and clears the folder again whether that
// worked or not. After a failure `ok` keeps later files from being added, and Commit is reached
// only if all went well.
bool WriteDefaultNewsPack(const std::string& path) {
  // Three pictures of 300 x 180 in the start page's colours: gradients with
  // a few plain shapes.
  struct TPicture {
    const char* Name;
    QColor Top, Bottom, Shape;
    const char* Link;
  };
  const TPicture pictures[] = {
      {"ad-crawl.png", QColor(0x2d, 0x6c, 0xb5), QColor(0x9c, 0xc7, 0xf0), QColor(0xff, 0xd2, 0x4a),
       "http://www.quorvane.com/vistrel/"},
      {"ad-gallery.png", QColor(0x3b, 0x8c, 0x4a), QColor(0xc3, 0xe8, 0xb0), QColor(0xff, 0xff, 0xff),
       "http://www.quorvane.com/gallery/"},
      {"ad-player.png", QColor(0x8a, 0x3b, 0x9c), QColor(0xe6, 0xc0, 0xf0), QColor(0x30, 0x30, 0x40),
       "http://www.quorvane.com/player/"},
  };
  const std::string parts = path + ".parts" + platform::kPathDelim;
  foundation::WideForceDirectories(foundation::Utf8ToWide(parts));
  std::string html = "<div id=\"ads\">\r\n<div id=\"container\">\r\n";
  platform::TZipWriter writer(path);
  bool ok = true;
  std::string error;
  int index = 0;
  for (const TPicture& picture : pictures) {
    QImage image(300, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 180);
    gradient.setColorAt(0, picture.Top);
    gradient.setColorAt(1, picture.Bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(picture.Shape);
    for (int k = 0; k < 4; ++k) painter.drawEllipse(30 + k * 64 + index * 8, 60 + (k % 2) * 30 - index * 6, 44, 44);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawRoundedRect(20, 130, 260, 30, 8, 8);
    painter.end();
    ++index;
    const std::string file = parts + picture.Name;
    ok = ok && image.save(QString::fromStdString(file), "PNG") && writer.AddFile(picture.Name, file, &error);
    // The picture goes by its bare member name, the form SanitizeNewsHtml accepts from a pack.
    html += std::string("<a class=\"ad\" target=\"_blank\" href=\"") + picture.Link + "\"><img src=\"" + picture.Name +
            "\" width=\"300\" height=\"180\" alt=\"\"></a>\r\n";
  }
  html += "</div>\r\n</div>\r\n";
  ok = ok && platform::WriteFileWhole(parts + kCodeMember, html) &&
       writer.AddFile(kCodeMember, parts + kCodeMember, &error);
  ok = ok && writer.Commit(&error);
  if (!ok) LogFailure("WriteDefaultPack: Cannot write " + path + (error.empty() ? "" : ": " + error));
  DeleteFilesIn(parts);
  platform::RemoveDirectory(parts.substr(0, parts.size() - 1));
  return ok;
}

// ----------------------------------------------------------------------------
// TNewsLoader

TNewsLoader::TNewsLoader() : RegistryKey(foundation::kSettingsKey), NewsHost(kNewsHost) {}

// The events are cleared first, so nothing done here calls an owner that is itself being
// destroyed. The client goes before the pack file, so no data can arrive for a closed descriptor.
TNewsLoader::~TNewsLoader() {
  OnMessage = nullptr;
  OnStarted = nullptr;
  OnFinished = nullptr;
  OnNewsReady = nullptr;
  FreeClient();
  ClosePackFile(false);
}

// The handlers hold `this`, so they are cleared before the client is destroyed. Without a client
// this does nothing.
void TNewsLoader::FreeClient() {
  if (client_ == nullptr) return;
  client_->OnHeaders = nullptr;
  client_->OnData = nullptr;
  client_->OnDone = nullptr;
  client_->OnLog = nullptr;
  client_->QuietDestroy = true;
  client_.reset();
}

std::string TNewsLoader::TempFolder() const {
  return NewsFolder + "Temp" + platform::kPathDelim;
}

std::string TNewsLoader::NewsKey() const {
  return RegistryKey + "\\News";
}

int32_t TNewsLoader::CurrentDay() const {
  return Today ? Today() : CurrentDateDayNumber();
}

std::string TNewsLoader::ListURL() const {
  if (!NewsListURL.empty()) return NewsListURL;
  return "http://" + NewsHost + kListPath + std::to_string(ProductId);
}

std::string TNewsLoader::PackFolderURL() const {
  return "http://" + NewsHost + kPackFolderPath;
}

void TNewsLoader::Log(const std::string& line) {
  LogFailure("News: " + line);
  if (OnMessage) OnMessage(*this, line, net::kLogInfo, 0);
}

// A day set in this run wins over the stored one. A missing value, or one that is no string, gives
// 0, so Start takes an update as due.
int32_t TNewsLoader::GetRecentUpdateDate() const {
  if (updateDate_ > 0) return updateDate_;
  platform::TRegValue value;
  if (!platform::RegQueryValue(TRegRoot::kCurrentUser, NewsKey(), kUpdateDateValue, &value)) return 0;
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return 0;
  return HexToDay(value.Text());
}

// Rebuilds localPacks_ from the folder, so the entry WriteDefaultPack added stays only if its file
// passes the name test. The order matters because Start shows the front entry.
bool TNewsLoader::ScanLocalPacks() {
  localPacks_.clear();
  std::vector<platform::TFileInfo> entries;
  platform::ListFolder(NewsFolder, &entries);
  // The pack written last first: the one an update fetched last.
  std::sort(entries.begin(), entries.end(), [](const platform::TFileInfo& a, const platform::TFileInfo& b) {
    return a.lastWriteUnixNanos != b.lastWriteUnixNanos ? a.lastWriteUnixNanos > b.lastWriteUnixNanos : a.name < b.name;
  });
  for (const platform::TFileInfo& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    if (!HasZipExtension(entry.name) || !IsGuidFileName(entry.name)) continue;
    localPacks_.push_back({entry.name, 1});
  }
  return !localPacks_.empty();
}

// On success updateDate_ goes back to 0, so GetRecentUpdateDate reads the registry again; on
// failure list and date stay unchanged.
bool TNewsLoader::WriteDefaultPack() {
  foundation::WideForceDirectories(foundation::Utf8ToWide(NewsFolder));
  if (!WriteDefaultNewsPack(NewsFolder + kDefaultNewsPack)) return false;
  localPacks_.push_back({kDefaultNewsPack, 9});
  updateDate_ = 0;
  return true;
}

void TNewsLoader::Start() {
  if (client_ != nullptr) return;
  // The folder is scanned here only when no update is due. A recent update with no pack left still
  // goes on to fetch.
  if (!NewsUpdateDue(GetRecentUpdateDate(), CurrentDay(), UpdateInterval) && ScanLocalPacks()) {
    ShowPack(localPacks_.front().Name);
    return;
  }
  WriteDefaultPack();
  ScanLocalPacks();
  // Gives the page something to show during the download. The packs scanned just before become
  // oldPacks_ once the list arrives.
  ShowPack(kDefaultNewsPack);
  RequestNewsList();
}

// Unpacks a pack into the Temp folder, builds newsPageText_ from its page and reports it with
// OnNewsReady. The name is taken by value, so a caller may pass one from the loader's own lists. A
// pack that can't be opened still becomes the current one, with empty markup.
void TNewsLoader::ShowPack(std::string packName) {
  currentPack_.clear();
  const std::string pack = NewsFolder + packName;
  // A pack that is gone leaves the banner and its pictures as they are.
  if (!IsBareName(packName) || !foundation::IsExistingFile(foundation::Utf8ToWide(pack))) return;
  platform::TFileInfo file;
  if (!platform::GetFileInfo(pack, &file)) file.size = -1;
  // The same path, size and write time mean that the unpacked files and the markup still match, so
  // there is no unpacking and no OnNewsReady.
  if (file.size >= 0 && pack == shownPack_ && file.size == shownPackSize_ &&
      file.lastWriteUnixNanos == shownPackWritten_) {
    currentPack_ = pack;
    return;
  }
  shownPack_.clear();
  const std::string temp = TempFolder();
  DeleteFilesIn(temp);
  foundation::WideForceDirectories(foundation::Utf8ToWide(temp));
  std::set<std::string> unpacked;
  std::string error;
  std::unique_ptr<platform::TZipReader> reader =
      platform::TZipReader::Open(pack, &error, platform::TZipNames::kMayRepeat);
  if (reader == nullptr) {
    Log("Cannot unpack " + pack + ": " + error);
  } else {
    int64_t total = 0;
    for (size_t i = 0; i < reader->Count(); ++i) {
      const std::string name = reader->Name(i);
      if (!IsBareName(name)) {
        if (!name.empty() && name.back() != '/')
          Log("Member " + name + " of " + pack + " is no bare file name; skipped");
        continue;
      }
      const int64_t size = reader->Size(i);
      // The limit is on the sum: with 60 MiB counted, a member of 5 MiB is skipped, but a later
      // one of 3 MiB still fits in 64.
      if (size < 0 || total + size > kUnpackLimit) {
        Log("Member " + name + " of " + pack + " is too large; skipped");
        continue;
      }
      total += size;
      if (reader->Extract(i, temp + name, &error, platform::TZipReader::TFlush::kCallerSyncs)) {
        unpacked.insert(name);
      } else {
        Log("Cannot unpack " + name + " of " + pack + ": " + error);
      }
    }
  }
  const std::string code = unpacked.count(kCodeMember) != 0 ? ReadWholeFile(temp + kCodeMember, kNewsListLimit) : "";
  const auto isPackPicture = [&unpacked](const std::string& name) {
    return name != kCodeMember && unpacked.count(name) != 0;
  };
  // The sanitiser lets bare picture names pass but no file URLs, so rewriting the links first
  // would cost the pack its pictures.
  newsPageText_ = RewriteSrcLinks(SanitizeNewsHtml(code, isPackPicture), temp);
  currentPack_ = pack;
  if (reader != nullptr && file.size >= 0) {
    shownPack_ = pack;
    shownPackSize_ = file.size;
    shownPackWritten_ = file.lastWriteUnixNanos;
  }
  if (OnNewsReady) OnNewsReady(*this);
}

// Sets up the one client that also fetches the packs. OnStarted follows only a request that could
// be started, so OnFinished may come without it.
void TNewsLoader::RequestNewsList() {
  client_ = std::make_unique<net::THTTPClient>();
  net::THTTPClient& client = *client_;
  client.OnHeaders = [this](net::THTTPClient& sender, bool& handled) {
    handled = false;
    ClientHeaders(sender);
  };
  client.OnData = [this](net::THTTPClient& sender, const char* buffer, bool& stop, int32_t count) {
    ClientData(sender, buffer, count, stop);
  };
  client.OnDone = [this](net::THTTPClient&, int32_t code, uint8_t) { ClientDone(code); };
  client.OnLog = [this](net::THTTPClient&, const std::string& text, int32_t flags, int32_t kind) {
    if (kind != net::kLogProtocol && OnMessage) OnMessage(*this, text, kind, flags);
  };
  client.SetUser("");
  client.SetPassword("");
  ApplyEngineProxy(client);
  phase_ = TPhase::kList;
  listBuffer_.clear();
  listOk_ = false;
  client.AcceptLanguage = Language;
  client.SizeLimitKB = kNewsListLimit / 1024;
  client.SetURL(ListURL());
  if (!client.Start(false)) {
    Log("The news list request to " + ListURL() + " could not be started");
    // Finish frees the client, so `client` must not be used after this.
    Finish(false);
    return;
  }
  if (OnStarted) OnStarted(*this);
}

void TNewsLoader::ProcessNewsList(std::string_view text) {
  serverEntries_ = ParseNewsList(text, PackFolderURL());
}

// Starts at most one request; ClientDone calls again for the next. The loop just passes over
// entries without a pack name. An exhausted list ends the update as completed, even if packs were
// skipped, while a request that can't start ends it as not completed.
void TNewsLoader::RequestNextPack() {
  while (!serverEntries_.empty()) {
    const TNewsListEntry& entry = serverEntries_.front();
    const std::string name = FileNameFromURL(entry.URL);
    if (!IsGuidFileName(name) || !HasZipExtension(name)) {
      Log("The pack " + entry.URL + " has no pack name; skipped");
      serverEntries_.erase(serverEntries_.begin());
      continue;
    }
    packPath_ = NewsFolder + name;
    packTempPath_.clear();
    packOk_ = false;
    client_->SizeLimitKB = kNewsPackLimit / 1024;
    client_->SetURL(entry.URL);
    if (!client_->Start(false)) {
      Log("The pack request to " + entry.URL + " could not be started");
      Finish(false);
    }
    return;
  }
  Finish(true);
}

// Called after each stored pack, but the first call empties oldPacks_, so later ones do nothing.
// With A and B from before and A just fetched again, B is deleted and A stays.
void TNewsLoader::DropOldPacks() {
  for (const std::string& name : oldPacks_) {
    if (fetched_.count(name) != 0) continue;
    platform::DeleteFile(NewsFolder + name);
    localPacks_.erase(std::remove_if(localPacks_.begin(), localPacks_.end(),
                                     [&name](const TNewsPack& pack) { return pack.Name == name; }),
                      localPacks_.end());
  }
  oldPacks_.clear();
}

void TNewsLoader::SaveUpdateState() {
  // This is a bare name, while ShowPack stores a full path, so an OnFinished handler has to take
  // the name part.
  if (!localPacks_.empty()) currentPack_ = localPacks_.front().Name;
  if (updateDate_ > 0) {
    platform::RegSetString(TRegRoot::kCurrentUser, NewsKey(), kUpdateDateValue, DayToHex(updateDate_));
  }
}

// Only a completed update moves the date on and stores it; after a failure the earlier date
// stands. The client is already gone when OnFinished runs, so Start would not take an update to be
// still running.
void TNewsLoader::Finish(bool completed) {
  if (completed) {
    updateDate_ = CurrentDay();
    SaveUpdateState();
  }
  // Freed from inside its own completion event, which the client allows.
  FreeClient();
  if (OnFinished) OnFinished(*this);
}

void TNewsLoader::ClientHeaders(net::THTTPClient& client) {
  if (phase_ == TPhase::kList) {
    listOk_ = client.StatusCode == 200;
    listBuffer_.clear();
    const int64_t announced = client.GetTotalSize();
    // Reserves the announced size up to 10000 bytes: 500 gives 500, while 0 or 2000000 gives
    // 10000. ClientData sets the real limit.
    listBuffer_.reserve(static_cast<size_t>(std::clamp<int64_t>(announced > 0 ? announced : 10000, 0, 10000)));
    return;
  }
  ClosePackFile(false);
  if (client.StatusCode != 200) return;
  // The body goes to a ".part" file, which ScanLocalPacks passes over for its extension, so an
  // interrupted download isn't taken for a pack.
  packTempPath_ = packPath_ + ".part";
  packFd_ = ::open(packTempPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (packFd_ < 0) {
    Log("Cannot create " + packTempPath_);
    packTempPath_.clear();
    return;
  }
  packOk_ = true;
}

void TNewsLoader::ClientData(net::THTTPClient& client, const char* buffer, int32_t count, bool& stop) {
  if (phase_ == TPhase::kList) {
    // Only the announced length is kept, and never past the limit.
    const int64_t announced = client.GetTotalSize();
    // With 500 bytes announced and 480 held, 20 of a 50-byte piece are kept.
    const int64_t room =
        std::min(announced > 0 ? announced : kNewsListLimit, kNewsListLimit) - static_cast<int64_t>(listBuffer_.size());
    if (room <= 0) {
      // Bytes past an announced length are ignored; with none announced, going past the limit
      // makes the list fail.
      if (announced <= 0) listOk_ = false, stop = true;
      return;
    }
    listBuffer_.append(buffer, static_cast<size_t>(std::min<int64_t>(room, count)));
    return;
  }
  if (!packOk_ || packFd_ < 0) {
    stop = true;
    return;
  }
  // The body begins with the zip signature, however it is cut into pieces.
  static constexpr char kSignature[] = "PK\3\4";
  // `packReceived_ + k` is the place in the whole body: if the first piece is just "PK", the next
  // is compared from the third signature byte. A body under four bytes passes here and is refused
  // in ClosePackFile.
  for (int32_t k = 0; k < count && packReceived_ + k < 4; ++k) {
    if (buffer[k] != kSignature[packReceived_ + k]) {
      Log("The pack " + client.GetURL() + " is no zip archive; skipped");
      packOk_ = false;
      stop = true;
      return;
    }
  }
  packReceived_ += count;
  // Tested before the write, so the file never grows past the limit.
  if (packReceived_ > kNewsPackLimit) {
    Log("The pack " + client.GetURL() + " is larger than " + std::to_string(kNewsPackLimit >> 20) + " MiB; skipped");
    packOk_ = false;
    stop = true;
    return;
  }
  size_t done = 0;
  while (done < static_cast<size_t>(count)) {
    const ssize_t written = ::write(packFd_, buffer + done, static_cast<size_t>(count) - done);
    if (written <= 0) {
      Log("Cannot write " + packTempPath_);
      packOk_ = false;
      stop = true;
      return;
    }
    done += static_cast<size_t>(written);
  }
}

// Closes the download and, with `keep`, checks it and moves it to packPath_; returns whether it
// got there. Otherwise the temporary file is deleted. The state is reset for the next pack, and a
// call with nothing open does no harm.
bool TNewsLoader::ClosePackFile(bool keep) {
  if (packFd_ >= 0) {
    // Puts the data on disk before the move gives it the pack's name; if that fails, the file
    // isn't kept.
    if (keep && ::fsync(packFd_) != 0) keep = false;
    ::close(packFd_);
    packFd_ = -1;
  }
  bool placed = false;
  if (!packTempPath_.empty()) {
    if (keep && packReceived_ < 4) {
      Log("The pack " + packPath_ + " is no zip archive; skipped");
    } else if (keep) {
      std::string error;
      // Opening the file tests for a broken archive before it can take the place of an older pack
      // of the same name.
      if (platform::TZipReader::Open(packTempPath_, &error, platform::TZipNames::kMayRepeat) == nullptr) {
        Log("The pack " + packPath_ + " is damaged: " + error);
      } else {
        placed = platform::MoveFile(packTempPath_, packPath_, true);
        if (!placed) Log("Cannot store the pack " + packPath_);
      }
    }
    if (!placed) platform::DeleteFile(packTempPath_);
    packTempPath_.clear();
  }
  packOk_ = false;
  packReceived_ = 0;
  return placed;
}

void TNewsLoader::ClientDone(int32_t code) {
  // kDoneClosed counts as complete too; a pack must still open as a zip in ClosePackFile.
  const bool complete = code == net::kDoneComplete || code == net::kDoneClosed;
  if (phase_ == TPhase::kList) {
    const std::string body = std::move(listBuffer_);
    listBuffer_.clear();
    if (!complete || !listOk_) {
      Log("The news list could not be read from " + ListURL());
      Finish(false);
      return;
    }
    ProcessNewsList(body);
    // An empty list is a completed update: the date moves on and the local packs stay.
    if (serverEntries_.empty()) {
      Finish(true);
      return;
    }
    phase_ = TPhase::kPacks;
    oldPacks_.clear();
    fetched_.clear();
    for (const TNewsPack& pack : localPacks_) oldPacks_.push_back(pack.Name);
    RequestNextPack();
    return;
  }
  const bool stored = ClosePackFile(complete && packOk_);
  // A copy, since the element is erased next but its URL and number are needed below.
  const TNewsListEntry entry = serverEntries_.front();
  serverEntries_.erase(serverEntries_.begin());
  if (stored) {
    const std::string name = FileNameFromURL(entry.URL);
    fetched_.insert(name);
    localPacks_.erase(std::remove_if(localPacks_.begin(), localPacks_.end(),
                                     [&name](const TNewsPack& pack) { return pack.Name == name; }),
                      localPacks_.end());
    // The pack stored last stands first, and SaveUpdateState makes it the current one: from a list
    // of A and B, both fetched, B is shown.
    localPacks_.insert(localPacks_.begin(), {name, entry.Number});
    // The packs of the old list go once the new one has a pack to show.
    DropOldPacks();
  } else {
    Log("The pack " + entry.URL + " could not be fetched; skipped");
  }
  // Has to come last, since it may free the client and run OnFinished.
  RequestNextPack();
}

}  // namespace vt::ui
