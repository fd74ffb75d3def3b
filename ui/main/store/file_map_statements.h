// The statements the main window sends to its file map (one table per
// project, named in brackets), built from the table name, stored keys and
// numbers. Plain text only: nothing here
// knows the engine.
//
// Every statement selects rows by the stored key of a path (see
// file_map_layout.h), never by a path longer than the indexed field. A key
// stands in a statement as a string literal: a single quote, the text with
// every single quote in it doubled, a single quote. Texts are 8-bit in the
// system code page.
#pragma once

#include <cstdint>
#include <string>

namespace vt::ui {

// `text` as an SQL string literal.
inline std::string SqlStringLiteral(const std::string& text) {
  std::string literal = "'";
  for (const char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

// Which values of a file-map entry are present, deciding the clauses of the
// entry's update: an update never clears a stored value, except
// RotateAngle, which it always writes.
struct TFileMapEntryPresence {
  bool url = false;     // URL not empty
  bool path = false;    // Path not empty
  bool mime = false;    // MIME not empty
  bool size = false;    // Size > 0
  bool width = false;   // Width > 0
  bool height = false;  // Height > 0
  bool scale = false;   // Scale > 0
  bool thumb = false;   // a thumbnail is given
};

// The file map's statements for the table `tableName`; `key` is always a
// stored key.
class TFileMapStatements {
 public:
  explicit TFileMapStatements(const std::string& tableName) : table_("[" + tableName + "]") {}

  // The rows of a path: whether the entry is inserted or updated.
  std::string SelectEntry(const std::string& key) const { return Select("*", key); }
  // Parameters by position: URL, Path, MIME (strings), Size (64-bit),
  // Width, Height (integers), Scale, RotateAngle (floats), Thumb (BLOB, null
  // when none).
  std::string InsertEntry() const {
    return "insert into " + table_ +
           " (URLField, PathField, MIMEField, SizeField, WidthField, HeightField, Scale, RotateAngle, ThumbField) "
           "values (:URL,:Path,:M,:S,:W,:H,:Sc,:RA,:Thumb)";
  }
  // Parameters by name, those of the clauses written.
  std::string UpdateEntry(const TFileMapEntryPresence& present, const std::string& key) const {
    std::string text = "update " + table_ + " set ";
    if (present.url) text += " URLField = :URL,";
    if (present.path) text += " PathField = :Path,";
    if (present.mime) text += " MIMEField = :M,";
    if (present.size) text += " SizeField = :S,";
    if (present.width) text += " WidthField = :W,";
    if (present.height) text += " HeightField = :H,";
    if (present.scale) text += " Scale = :Sc,";
    text += " RotateAngle = :RA,";
    if (present.thumb) text += " ThumbField = :Thumb,";
    text.pop_back();
    return text + " where PathField = " + SqlStringLiteral(key);
  }
  // The whole path (parameter LP) and/or the whole URL (parameter LU, null
  // when the URL fits its field) of a row whose path or URL is longer than
  // its indexed field.
  std::string UpdateLongValues(const std::string& key, bool path, bool url) const {
    std::string assignments = path ? "LongPathField = :LP" : "";
    if (url) assignments += path ? ", LongURLField = :LU" : "LongURLField = :LU";
    return Update(assignments, key);
  }

  std::string SelectThumb(const std::string& key, bool withLongPath) const {
    return Select(Columns("ThumbField", withLongPath), key);
  }
  std::string SelectDimensions(const std::string& key, bool withLongPath) const {
    return Select(Columns("WidthField, HeightField", withLongPath), key);
  }
  std::string UpdateDimensions(const std::string& key, int32_t width, int32_t height) const {
    return "update " + table_ + " set WidthField = " + std::to_string(width) +
           ", HeightField = " + std::to_string(height) + " where PathField = " + SqlStringLiteral(key);
  }
  std::string SelectMime(const std::string& key, bool withLongPath) const {
    return Select(Columns("MIMEField", withLongPath), key);
  }
  std::string SelectSize(const std::string& key, bool withLongPath) const {
    return Select(Columns("SizeField", withLongPath), key);
  }
  std::string SelectUrl(const std::string& key, bool withLongPath) const {
    return Select(Columns("URLField, LongURLField", withLongPath), key);
  }
  // Parameters U (the URL's indexed part) and LU (the whole, null when it
  // fits).
  std::string UpdateUrl(const std::string& key) const { return Update("URLField = :U, LongURLField = :LU", key); }
  std::string SelectScale(const std::string& key, bool withLongPath) const {
    return Select(Columns("Scale", withLongPath), key);
  }
  // Parameter Sc: the scale.
  std::string UpdateScale(const std::string& key) const { return Update("Scale = :Sc", key); }
  std::string SelectRotateAngle(const std::string& key, bool withLongPath) const {
    return Select(Columns("RotateAngle", withLongPath), key);
  }
  // Parameter RA: the angle.
  std::string UpdateRotateAngle(const std::string& key) const { return Update("RotateAngle = :RA", key); }
  // Parameters P (the new key) and LP (the new whole path, null when it is
  // its own key).
  std::string UpdatePath(const std::string& oldKey) const {
    return Update("PathField = :P, LongPathField = :LP", oldKey);
  }
  std::string DeleteEntry(const std::string& key) const {
    return "delete from " + table_ + " where PathField = " + SqlStringLiteral(key);
  }
  std::string SelectPath(const std::string& key, bool withLongPath) const {
    return Select(Columns("PathField", withLongPath), key);
  }
  // Every row in path order, for renaming the paths under a folder.
  std::string SelectAllByPath() const { return "select * from " + table_ + " order by PathField"; }

 private:
  static std::string Columns(const std::string& columns, bool withLongPath) {
    return withLongPath ? columns + ", LongPathField" : columns;
  }
  std::string Select(const std::string& columns, const std::string& key) const {
    return "select " + columns + " from " + table_ + " where PathField = " + SqlStringLiteral(key);
  }
  std::string Update(const std::string& assignment, const std::string& key) const {
    return "update " + table_ + " set " + assignment + " where PathField = " + SqlStringLiteral(key);
  }

  std::string table_;
};

}  // namespace vt::ui
