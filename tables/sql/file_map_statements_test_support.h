// The statements the main window sends to its file map (one table per
// project, named in brackets) and to its path cache ("Cache"), word for word,
// built from the table name, paths and numbers. Plain text only: nothing
// here knows the engine, so the window and the SQL tests build the same
// texts.
//
// A path stands in a statement as a string literal: a single quote, the text
// with every single quote in it doubled, a single quote. Texts are 8-bit in
// the system code page.
#pragma once

#include <cstdint>
#include <string>

namespace vt::sql::testing {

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

// The file map's statements for the table `tableName`.
class TFileMapStatements {
 public:
  explicit TFileMapStatements(std::string tableName) : table_("[" + std::move(tableName) + "]") {}

  // The rows of a path: whether the entry is inserted or updated.
  std::string SelectEntry(const std::string& path) const { return Select("*", path); }
  // Parameters by position: URL, Path, MIME (strings), Size, Width, Height
  // (integers), Scale, RotateAngle (floats), Thumb (BLOB, null when none).
  std::string InsertEntry() const {
    return "insert into " + table_ +
           " (URLField, PathField, MIMEField, SizeField, WidthField, HeightField, Scale, RotateAngle, ThumbField) "
           "values (:URL,:Path,:M,:S,:W,:H,:Sc,:RA,:Thumb)";
  }
  // Parameters by name, those of the clauses written.
  std::string UpdateEntry(const TFileMapEntryPresence& present, const std::string& path) const {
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
    return text + " where PathField = " + SqlStringLiteral(path);
  }

  std::string SelectThumb(const std::string& path) const { return Select("ThumbField", path); }
  std::string SelectDimensions(const std::string& path) const { return Select("WidthField, HeightField", path); }
  std::string UpdateDimensions(const std::string& path, int32_t width, int32_t height) const {
    return "update " + table_ + " set WidthField = " + std::to_string(width) +
           ", HeightField = " + std::to_string(height) + " where PathField = " + SqlStringLiteral(path);
  }
  std::string SelectMime(const std::string& path) const { return Select("MIMEField", path); }
  std::string SelectSize(const std::string& path) const { return Select("SizeField", path); }
  std::string SelectUrl(const std::string& path) const { return Select("URLField", path); }
  // Parameter U: the URL.
  std::string UpdateUrl(const std::string& path) const { return Update("URLField = :U", path); }
  std::string SelectScale(const std::string& path) const { return Select("Scale", path); }
  // Parameter Sc: the scale.
  std::string UpdateScale(const std::string& path) const { return Update("Scale = :Sc", path); }
  std::string SelectRotateAngle(const std::string& path) const { return Select("RotateAngle", path); }
  // Parameter RA: the angle.
  std::string UpdateRotateAngle(const std::string& path) const { return Update("RotateAngle = :RA", path); }
  // Parameter P: the new path.
  std::string UpdatePath(const std::string& oldPath) const { return Update("PathField = :P", oldPath); }
  std::string DeleteEntry(const std::string& path) const {
    return "delete from " + table_ + " where PathField = " + SqlStringLiteral(path);
  }
  std::string SelectPath(const std::string& path) const { return Select("PathField", path); }
  // Every row in path order, for renaming the paths under a folder.
  std::string SelectAllByPath() const { return "select * from " + table_ + " order by PathField"; }

 private:
  std::string Select(const std::string& columns, const std::string& path) const {
    return "select " + columns + " from " + table_ + " where PathField = " + SqlStringLiteral(path);
  }
  std::string Update(const std::string& assignment, const std::string& path) const {
    return "update " + table_ + " set " + assignment + " where PathField = " + SqlStringLiteral(path);
  }

  std::string table_;
};

// The path cache's statements.
struct TPathCacheStatements {
  static std::string Insert(const std::string& folder, const std::string& name, int64_t parent) {
    return "insert into Cache (Path, Name, Parent) values (" + SqlStringLiteral(folder) + "," + SqlStringLiteral(name) +
           "," + std::to_string(parent) + ")";
  }
  static std::string SelectParent(const std::string& folder) {
    return "select distinct Parent from Cache where Path = " + SqlStringLiteral(folder);
  }
  static std::string Delete(const std::string& folder) {
    return "delete from Cache where Path = " + SqlStringLiteral(folder);
  }
  // The old folder's condition is an equality with "%" appended to the
  // folder: it selects no row of an ordinary folder path.
  static std::string Update(const std::string& oldFolder, const std::string& newFolder, int64_t parent,
                            const std::string& name) {
    return "update Cache set Path = " + SqlStringLiteral(newFolder) + ", Name = " + SqlStringLiteral(name) +
           ", Parent = " + std::to_string(parent) + " where Path = " + SqlStringLiteral(oldFolder + "%");
  }
};

}  // namespace vt::sql::testing
