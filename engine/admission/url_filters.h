// Project URL filters: whether a record's URL belongs to its project (its
// file-type group, skip list, logout links, site scripts, protocol, scope and
// the server, folder and file lists), with the reason of a refusal left in
// the record's LinkFlags.
//
// Threads: any thread. FilterUrl reads the project's published filter
// settings (TDClass::Settings), taken once per URL, and what is
// compiled from them is built once per published settings; the other
// routines use only their arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/project.h"

namespace vt::engine {

class TDClass;
class TGetRec;
struct TCompiledFilters;
struct TRunSettings;

// Reject codes of the filters, kept in TGetRec::LinkFlags.
enum TRejectCode : int32_t {
  kAdmitted = 0,
  kGroupNotTaken = 2,
  kOutsideScope = 3,
  kOtherServer = 4,
  kServerNotIncluded = 5,
  kServerExcluded = 6,
  kFolderOutside = 7,
  kFolderNotIncluded = 8,
  kFolderExcluded = 9,
  kFileNotStart = 10,
  kFileNotIncluded = 11,
  kFileExcluded = 12,
  kOnSkipList = 13,
  kUnknownScheme = 14,
  kProtocolRefused = 15,
  kLogoutLink = 16,
  kSiteScript = 18,
  kFilterFailed = 20,  // the filters failed on the URL (refused, never admitted)
  kLoopingPath = 21,   // the path repeats its folders as a link loop does
};

// Splits a URL into its server (without user part and default port), folder
// (with its trailing "/", "/" at least) and file name (the options'
// DefaultPage when empty).
void SplitServerDirFile(std::string_view url, std::string& server, std::string& dir, std::string& fileName);

// Where the parts of a URL lie as SplitServerDirFile reads them, found in one
// pass over the URL and then read by the filters, admission and naming
// instead of each searching the URL again. Positions hold in the text they
// were found in and in any text that differs from it in letter case alone
// (its lowered copy).
struct TUrlParts {
  static constexpr size_t npos = std::string_view::npos;
  size_t HostBegin = 0;  // after the scheme's ":" and the separators behind it
  size_t HostEnd = 0;    // at the path, query or fragment, or the end
  size_t Stop = 0;       // the first "?" or "#" behind the host, or the end
  size_t Name = npos;    // the file name: behind the last separator before Stop; npos: none
  // The file name up to its query or fragment (`url` the text the parts were
  // found in); the default page stands in for a missing one, as in
  // SplitServerDirFile's file name.
  std::string_view BareName(std::string_view url) const;
  // The extension of BareName ("." for none), in `url`'s case.
  std::string_view Extension(std::string_view url) const;
};
TUrlParts FindUrlParts(std::string_view url);
// FindUrlParts for a caller that knows whether the URL holds a "?" or a "#"
// at all: without either the path runs to the end unsearched.
TUrlParts FindUrlParts(std::string_view url, bool mayHoldQueryOrFragment);

// The file name part alone of SplitServerDirFile.
void FileNameOfUrl(std::string_view url, std::string& fileName);
// The same from the parts of `url`.
void FileNameOfUrl(std::string_view url, const TUrlParts& parts, std::string& fileName);

// The server part alone of SplitServerDirFile.
std::string ServerOfUrl(std::string_view url);
// ServerOfUrl of the lower-case form of `url`.
std::string LowerServerOfUrl(std::string_view url);
// The same, as a view into `room` (valid while `room` is unchanged): the
// caller's buffer spares a copy per link.
std::string_view LowerServerOfUrl(std::string_view url, std::string& room);

// The entries of a filter source list that its flag line switches on.
std::vector<std::string> SwitchedOnEntries(const std::vector<std::string>& source);

// 0 when `extension` is in none of the group's extensions; otherwise the
// record's PFT becomes the group and the answer is 2 when the group or the
// extension's flag is switched off, else 1. By the published settings.
int32_t GroupOfExtension(TDClass& project, TGetRec& record, int32_t group, std::string_view extension);
// Reads a group's extension text into `out` (sorted, each extension with
// the number of its first line; the flag line, a line starting with a
// blank, when no extension follows it; lines starting below "!" are no
// extensions).
void ReadExtensionLines(std::string_view exts, TCompiledFilters::TExtensionLines& out);
// Builds settings.Compiled.ExtensionIndex from the groups and their
// extension lines (read first).
void IndexExtensionGroups(TRunSettings& settings);

enum class TFilterLevel { kPlain, kFolder, kFile };
struct TFilterContext {
  TFilterLevel Level = TFilterLevel::kPlain;
  std::string_view Server;
  std::string_view Dir;
  std::string_view LinkText;  // the link's text, lower case (file level)
};

// Walks the (lower-cased) entries in order; the first match answers True for
// an include list and False for an exclude list. Without a match: False for
// a non-empty include list, else True.
bool MatchFilterList(const std::vector<std::string>& list, std::string_view text, bool isInclude,
                     const TFilterContext& context);

// True when `server` is a start server, or lies under one's domain (the part
// after the first "." of a name with two or more dots, the whole name
// otherwise). A match ends at a label boundary. True without start servers.
bool DomainMatch(const TCompiledFilters& filters, std::string_view server);
// True when `dir` begins with a start folder.
bool UnderStartFolder(const TCompiledFilters& filters, std::string_view dir);
// True when `host` is a start server or a subdomain of one.
bool IsStartHostOrSubdomain(const TCompiledFilters& filters, std::string_view host);

// The start servers, prefixes, folders and files of `settings` (built from
// the project's start text once per settings).
const TCompiledFilters& CompileFilterLists(const TRunSettings& settings, TDClass& project);
// Whether the server of `url` is one of the project's start servers (each
// with its "www." twin): the hosts that may receive the project's
// credentials.
bool IsStartServerUrl(TDClass& project, std::string_view url);
// Mask list `list` of `settings` (0 to 5: RSrvsIn, RSrvsEx, RPathIn,
// RPathEx, RFileIn, RFileEx): its switched-on entries, each expanded by the
// start-URL macros (list mode), lower case; built once per settings.
const std::vector<std::string>& CompiledMask(const TRunSettings& settings, TDClass& project, size_t list);

// Decides whether the record's URL belongs to its project (see the file
// comment). Sets PFT, maybe Lev, NewLev and ForeignServer, and LinkFlags on a
// refusal.
bool FilterUrl(TDClass& project, TGetRec& record);
// The same with the parts of record.URL found already.
bool FilterUrl(TDClass& project, TGetRec& record, const TUrlParts& parts);
// The same under `settings`, the project's published settings the caller
// holds for this URL.
bool FilterUrl(TDClass& project, const TRunSettings& settings, TGetRec& record, const TUrlParts& parts);

}  // namespace vt::engine
