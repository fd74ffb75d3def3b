// URL to local file name: where a downloaded URL is stored below the
// project's download folder (the stored path) and the same name in the form
// written into rewritten pages (the link form: "/" separators, percent
// escapes a web client decodes back to the stored characters), with their
// inverse and the link helpers of page rewriting.
//
// A local name is the scheme folder ("ftp@", "https@", ...; none for http),
// the host, "_3A" and the port when it is not the default, the path, and "@"
// and the query. Characters a file name cannot hold become "_" and two
// hexadecimal digits; a name over 210 characters ends in a FileNameHash of its
// tail; local files and network shares live under "Local Files".
//
// What must hold for names from outside: a stored path never leaves the
// download folder, has no "." or ".." component (such a component is written
// "_2E" or "_2E_2E" in both forms) and no component over 255 bytes (it keeps
// 245 bytes and the FileNameHash of the rest, in both forms). For an http URL
// the link form, resolved against its page's name, names the stored file.
//
// Thread rule: plain functions over their arguments; they read the engine
// options (default page name) and RenameComFolders, which do not change while
// downloads run. Positions in this interface are 0-based.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

class TDClass;
class TGetRec;
using TSubstitutionRules = std::vector<std::string>;

// The engine option that writes a ".com/" folder as ".co_/" (off by default).
extern bool RenameComFolders;

// The addresses of the two shop sites whose "BV_SessionID=" and
// "BV_EngineID=" parameters are removed before naming (placeholders on
// reserved names: they name outside sites, so they stand here as
// configuration).
inline constexpr std::array<std::string_view, 4> kShopSiteAddresses = {
    "http://www.shop-one.invalid", "https://www.shop-one.invalid", "http://www.shop-two.invalid",
    "https://www.shop-two.invalid"};

// The URL table as naming needs it: StoreUrlRow(file name, URL) bound to one
// table handle, answering as the table's StoreUrlRow does (false: the pair is
// recorded or known, so the name can be read back; true: it cannot). An
// empty hook, or no hooks at all, is a nil handle: true.
struct TUrlTableHooks {
  std::function<bool(const std::string& fileName, const std::string& url)> StoreUrlRow;
};

// The shop-site session parameters removed from link-form names, kept for
// putting back into the page's links (each set only while empty).
struct TSiteSessionIds {
  std::string SessionId;
  std::string EngineId;
};

// What link translation knows of the page being rewritten. It borrows: the
// names it views outlive it (a page asks for many links, none copies them).
struct TLocalLinkPage {
  TDClass* Project = nullptr;                  // not owned; null: none
  const TSubstitutionRules* Substs = nullptr;  // the document's rule list
  std::string_view PageLocalName;              // link form of the page's URL
  std::string_view AltLocalName;               // link form of its referer
  bool UseAltLocalName = false;
  // LocalFolderEnd of the two names when the page has worked them out once;
  // npos (or any value past its name): each link works it out again.
  size_t PageFolderEnd = std::string_view::npos;
  size_t AltFolderEnd = std::string_view::npos;
};

// One past the last separator of the link form `name`, 0 when it has none:
// where the name's folder ends.
size_t LocalFolderEnd(std::string_view name);

// `name` holds a URL on entry and its local name on return (empty stays
// empty). With `asPath` the name is joined to `dir` (the platform separator,
// the default page name for a name ending in a separator); otherwise it is
// the name below the folder. `substs` (may be null) rewrite it first with the
// rules marked for local names; with them `sepCount` receives the number of
// separators of the name (else it is left as given). `noUnderscoreEscape`
// keeps "_" followed by an escape's digits as written; `limitLength` applies
// the 210-character rule. Never fails.
void UrlToLocalPath(const TDClass* project, std::string& name, bool asPath, const std::string& dir, int32_t& sepCount,
                    const TSubstitutionRules* substs, bool noUnderscoreEscape, bool limitLength);

// The link form of `url` into `fileName` (empty for an empty URL). `rec` (may
// be null) gives the project: with one a blank stays a blank, without one it
// is written "%20". `stored` is set (never cleared) when the name cannot be
// read back by rule and the URL table did not record it. `tagKind` 3 (applet
// code bases) gets no default page name; `isScript` keeps "%3f", "%3d" and a
// query's "\" as written; `shortenWithoutProject` applies the length rule to
// a record without a project. `urlTable` and `siteIds` may be null.
void UrlToFileName(const TGetRec* rec, const std::string& url, std::string& fileName, bool& stored, int32_t tagKind,
                   const TSubstitutionRules* substs, const TUrlTableHooks* urlTable, bool substTwice, bool isScript,
                   bool shortenWithoutProject, TSiteSessionIds* siteIds = nullptr);

// Undoes the name escapes of a relative link found in a page that may itself
// be a rewritten copy ("pic@id=3.jpg" becomes "pic?id=3.jpg").
void LocalNameToUrl(std::string& s);

// The relative link from the page (its PageLocalName, or AltLocalName when
// UseAltLocalName is set and that is not empty) to `target`, both link forms.
// Names are compared byte for byte: this file system tells "A" from "a".
void RelativeLocalLink(const std::string& target, const TLocalLinkPage& page, std::string& link);

// The full local path of the absolute link `link` (its fragment cut off), to
// test whether the target exists; below the project's download folder when
// the page has a project.
void LinkToLocalPath(const std::string& link, const TLocalLinkPage& page, std::string& path);

// The parts of a page URL: for http://host/a/b.htm?x, dir "host/a/", scheme
// "http://", host "host" and server "http://host". Empty for an empty URL.
void SplitUrl(const std::string& url, std::string& dir, std::string& scheme, std::string& host, std::string& server);

// Removes the first ";jsessionid=", "?sessionid=" (after its "?") and
// "PHPSESSID=" parameter (case as written).
void RemoveSessionIds(std::string& s);

// Removes the parameter starting at `from` (< s.size()) up to its stop
// character ("." or, for a parameter starting with ";", "?", else "&"): a "."
// or "?" stop stays, an "&" stop goes with it; with no stop the parameter and
// the "&", "-" or "?" before it go. `removed` receives the parameter text.
void RemoveUrlParam(std::string& s, size_t from, std::string& removed);

// Whether the "%20" at `pos` stands in a segment of blanks only: back from it
// to the nearest "/" or "\" (false without one), then forward over blanks and
// "%20" to a "/" or "\".
bool IsBlankSegment(std::string_view s, size_t pos);

// "%20", "%26", "%28", "%29", "%5B" and "%5D" (upper-case hex only) decoded.
std::string UnescapeNameChars(std::string_view s);

// Whether `path` is `dir` followed by a relative name whose components
// (split at "/" and "\") are neither empty, "." nor "..", have at most 255
// bytes and hold no NUL byte. What every stored path must satisfy.
bool IsContainedLocalPath(std::string_view dir, std::string_view path);

}  // namespace vt::engine
