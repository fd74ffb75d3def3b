// Link scanners for documents that are not HTML but name other files in
// text form: style sheets, table-of-contents files, playlists of one URL per
// line, authoring-tool map files, PDF documents, project lists and QuickTime
// reference movies.
//
// Each finds its link values with a few fixed patterns in LowText (so every
// pattern is lower case) and hands each value to the attribute-value
// scanner, which makes it absolute, passes it to found-link processing and
// writes its local translation in its place; the page writer writes what is
// left after ScanPos. The tag entry in force (TagIndex) decides what kind of
// link a value is. An unset TextEnd means the end of the text while a
// scanner runs. No scanner reports errors: a pattern without a usable value
// is passed over.
#pragma once

#include <string_view>

namespace vt::engine {

struct TDocParseState;

// "url(" values and quoted "@import" names of a style sheet, a style block
// or a style attribute (up to TextEnd).
void ScanStyleSheet(TDocParseState& state);
// The arguments of "-t" options; ".toc" names are frame links, others
// hyperlinks.
void ScanTocFile(TDocParseState& state);
// One value per line; lines shorter than 2 bytes and "#" comments are
// copied. A text led by the bytes 237 171 is copied unscanned.
void ScanLineList(TDocParseState& state);
// The third field of "seg" and "bin" lines.
void ScanAuthorwareMap(TDocParseState& state);
// Parenthesised ".pdf" names after file keys and the targets of URI actions;
// 0 bytes of the document are passed over.
void ScanPdfLinks(TDocParseState& state);
// File names with a three-letter extension before "::" or two bytes 255.
void ScanProjectFile(TDocParseState& state);
// The length-prefixed ".mov" references of a reference movie (bytes 4-7
// "moov", 12-15 "rmra") in `movie`, added directly as found links, relative
// ones against the page's folder. Nothing is written.
void ScanQuickTimeRef(TDocParseState& state, std::string_view movie);

}  // namespace vt::engine
