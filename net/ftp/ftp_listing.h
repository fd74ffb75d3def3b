// Reading the text an FTP server sends for LIST.
//
// Two layouts are understood, one line per entry, fields separated by runs of
// blanks:
//   Unix  "drwxr-xr-x   2 owner group  4096 Mar 05  2004 name"
//         (the owner or the group column may be missing; the last date field
//          is a time "12:30" or a year "2004"; a link ends "name -> target")
//   DOS   "01-31-03  10:15AM       <DIR>          name"
//         "01-31-03  10:15AM              1234    name"
// Lines end with CR, LF or both. Other lines ("total 12") are not entries.
//
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net {

// `GetLengthFromListing` result when the file is not modified since the
// request's If-Modified-Since date.
inline constexpr int64_t kListingNotModified = -1973;

// True when `field` can begin a listing line: 8 or 10 characters, the first
// "-", a digit, "d", "f" or "l", every further one "-", a digit, "r", "s",
// "w" or "x" (Unix permissions; a DOS date such as 01-31-03 passes too).
bool IsListingFirstField(std::string_view field);

// True for "hh:mm" or a year from 1980 to 2099 ("[12][90][8901][0-9]").
bool IsTimeOrYear(std::string_view field);

// Converts one chunk of a directory listing into HTML in place: every entry
// name becomes an anchor (a folder's target ends in "/"), "<DIR>" becomes
// "[DIR]", and the first chunk of a transfer (`firstChunk`) gets
// "<HTML><PRE>\r\n" in front. Only the text up to the chunk's last line end
// is converted; the rest (the whole chunk when it holds no line end) is left
// unconverted at the end of `chunk`, and its length is the result: the caller
// keeps those bytes and puts the next read behind them.
//
// A name is written into the anchor's target with the characters that would
// change what a relative reference means ("/", "\", ":", "?", "#", "%", the
// quotation mark, "<", ">") percent-escaped, so that no entry a server names
// can lead outside the listed folder; the entries "." and ".." get no anchor.
// The visible text escapes "<", ">" and "&".
size_t ListingToHtml(std::string& chunk, bool firstChunk);

// A folder entry's name as the target of an anchor in a listing page, with
// the characters percent-escaped that would let it reach outside the folder
// ("/", "\", ":", "?", "#", "%", the quotation mark, "<", ">", controls).
std::string ListingHref(std::string_view name);
// The name as anchor text: "<", ">" and "&" escaped.
std::string ListingText(std::string_view name);

// What a LIST of one file's name tells about that file.
struct TListingLength {
  // The file's length; -1 when the listing does not tell;
  // kListingNotModified when its date equals the If-Modified-Since date.
  int64_t Length = -1;
  // A "Last-Modified: " header line (with CR LF) made from a Unix line's
  // date, else empty.
  std::string ExtraHeaders;
  // More than one non-empty line was counted up to the match (or without a
  // match): the name may be a folder.
  bool ManyEntries = false;
};

// Finds the line of the file that `path` names (the text after its last "/"
// or "\", in FTP argument form, compared in lower case) in `listing` and reads
// its length and date. `requestText` is searched for an "if-modified-since:"
// header; `currentYear` completes Unix dates given with a time.
TListingLength GetLengthFromListing(std::string_view listing, std::string_view path, std::string_view requestText,
                                    int currentYear);

}  // namespace vt::net
