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

// A caption names a file when it has an extension that is not a domain
// suffix; a caption without one, or ending in a host's suffix ("example.com",
// "bbc.co.UK"), names a folder.
// Newer audio and video formats (MP4, Matroska, WebM, FLAC ...) outside the
// audio and video tables, which the media player plays all the same.
bool IsNewerMediaExtension(std::string_view name);
bool CaptionNamesFile(std::string_view caption);

// The local path of a "file:///" address: the part after the first "///"
// (the text from its second character when it holds none), keeping the
// path's leading separator, with every "%20" turned into a blank. No other
// decoding.
std::string FileURLToPath(std::string_view text);

// The kinds ShowMapNode previews, in the order they are tried.
enum class TFileKind { kPicture, kAudio, kVideo, kFlash, kFlv, kDocument, kArchive, kProgram, kUnknown };
// The kind of a file name, by the name tests above and the thumbnail list's
// kind tests (Flash and FLV regardless of a player being there).
TFileKind FileKindOfName(std::string_view name);
// The kind of a file that is no picture, audio, video or movie: document,
// archive, program or unknown.
TFileKind PlaceholderKindOfName(std::string_view name);

}  // namespace vt::ui
