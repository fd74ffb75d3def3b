// The layout of the results tables: the file map's fields and indexes, the
// path cache's, and how a path or URL longer than an indexed field is kept.
//
// File map fields, in order (none required):
//   URLField     string 250  the URL's first 250 bytes (ByURL)
//   PathField    string 250  the path's stored key (ByPath), see below
//   MIMEField    string 20   MIME type
//   SizeField    64-bit      file size in bytes
//   HeightField  32-bit      picture or movie height
//   WidthField   32-bit      picture or movie width
//   ThumbField   BLOB        thumbnail, a bitmap file image
//   Scale        float       viewer zoom, 1.0 = 100 %
//   RotateAngle  float       viewer rotation in degrees
//   LongPathField memo       the whole path when PathField holds a key
//   LongURLField  memo       the whole URL when it is longer than URLField
// Indexes ByURL (URLField) and ByPath (PathField), neither unique. The
// older layout has a 32-bit SizeField and ends at RotateAngle.
//
// Path cache fields: Path (string 250, the folder's stored key; index
// "Index"), Name (string 250, cut), Parent (64-bit node handle).
//
// The stored key of a path is the path itself when it fits 250 bytes and
// does not begin with "~". Any other path is stored as "~", the 32 hex
// digits of the MD5 digest of the whole path, and as much of the path's end
// as fills 250 bytes (cut at a character boundary of UTF-8). No path of the
// first kind begins with "~", so a key never equals a path stored as
// itself, and two paths alike in their first and last bytes have different
// keys.
#pragma once

#include <string>

namespace vt::tables {
class TVTDBTable;
}

namespace vt::ui {

// Bytes of an indexed string field (the engine's limit).
inline constexpr size_t kIndexedTextSize = 250;

// The stored key of `path` (see above).
std::string StoredPathKey(const std::string& path);
// Whether `path` is stored under a key other than itself.
inline bool PathNeedsKey(const std::string& path) {
  return path.size() > kIndexedTextSize || (!path.empty() && path[0] == '~');
}
// The first bytes of `text` that fit `size`, never ending inside a UTF-8
// character.
std::string CutToField(const std::string& text, size_t size = kIndexedTextSize);
// The whole path of a row: its LongPathField when PathField holds a key.
std::string RowPath(const std::string& pathField, const std::string& longPathField);
// The whole URL of a row: its LongURLField when one is stored.
std::string RowURL(const std::string& urlField, const std::string& longURLField);

// Fills the closed `table`'s field and index definitions with the current
// file map layout / the path cache's layout.
void DefineFileMap(tables::TVTDBTable& table);
void DefinePathCache(tables::TVTDBTable& table);
// Whether the open `table` has the current file map layout / the older one
// (every field of it, of its type, and no other).
bool HasCurrentFileMapLayout(tables::TVTDBTable& table);
bool HasOlderFileMapLayout(tables::TVTDBTable& table);
// Brings the closed table of the older layout to the current one: fields
// keep their values (SizeField widened), the memo fields start empty.
void AlterToCurrentFileMapLayout(tables::TVTDBTable& table);

}  // namespace vt::ui
