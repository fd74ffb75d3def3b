// The name tests of the results browser: which saved names are pictures,
// audio, video, documents, archives or programs, and which captions name a
// folder (no extension, or a host name's domain suffix). Pure text, no
// file-system calls; any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace vt::ui {

// The extension of `name` as the tables compare it: the text from the last
// "." after the last separator, trimmed, lower-cased, without its leading
// ".". Empty when the name has none (or ends in ".").
std::string NameExtension(std::string_view name);

// Whether the extension of `name` is one of the table's entries. An empty
// extension gives false.
bool IsPictureExtension(std::string_view name);
bool IsAudioExtension(std::string_view name);
bool IsVideoExtension(std::string_view name);
// The 14 generic suffixes and the 242 country codes of host names.
bool IsDomainSuffix(std::string_view name);

// Whether the extension occurs anywhere in `list` (a plain substring search
// of a comma-separated list, so "ar" matches "rar,"). An empty extension
// gives false.
bool ExtensionInList(std::string_view name, std::string_view list);
inline constexpr std::string_view kFlashList = "swf,flv,";
inline constexpr std::string_view kFlvList = "flv,";
inline constexpr std::string_view kDocumentList = "doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,";
inline constexpr std::string_view kArchiveList = "rar,zip,cab,jar,arj,7z,";
inline constexpr std::string_view kProgramList = "exe,rar,zip,cab,jar,com,arj,7z,";

// A caption names a file when it has an extension that is not a domain
// suffix; a caption without one, or ending in a host's suffix ("example.com",
// "bbc.co.UK"), names a folder.
bool CaptionNamesFile(std::string_view caption);

// The local path of a "file:///" address: the part after the first "///"
// (the text from its second character when it holds none), keeping the
// path's leading separator, with every "%20" turned into a blank. No other
// decoding.
std::string FileURLToPath(std::string_view text);

// The kinds ShowMapNode previews, in the order they are tried.
enum class TFileKind { kPicture, kAudio, kVideo, kFlash, kFlv, kDocument, kArchive, kProgram, kUnknown };
// The kind of a file name (Flash and FLV regardless of a player being there).
TFileKind FileKindOfName(std::string_view name);

}  // namespace vt::ui
