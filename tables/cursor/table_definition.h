// What a new table is made of: its fields, its indexes and the values of
// its data header, as a cursor checks them and creates the table's files;
// the requests of the cursor's whole-table operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/base/key_bounds.h"  // kTextIndexKeySize
#include "tables/base/language_lists.h"
#include "tables/base/text_index_words.h"
#include "tables/expr/field_definition.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

inline constexpr uint16_t REQUEST_CREATETABLE = 48;
inline constexpr uint16_t REQUEST_RESTRUCTURETABLE = 49;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 52;
inline constexpr uint16_t REQUEST_DELETETABLE = 53;
inline constexpr uint16_t REQUEST_RENAMETABLE = 54;
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 120;

inline constexpr size_t kMaxFieldNameLength = 30;
inline constexpr uint16_t kMinBlobBlockSize = 64;
inline constexpr size_t kMaxPasswordLength = 15;
inline constexpr std::string_view kPrimaryIndexName = "Primary";

// The indexes of a table: the primary index (without key fields the records
// are keyed internally), the secondary indexes in slot order (1-30) and the
// text index (slot 32; no key fields: none).
struct TTableIndexes {
  TIndexDefinition primary;
  std::vector<TIndexDefinition> secondaries;
  TIndexDefinition text;
};

struct TTableDefinition {
  uint16_t languageId = 0;
  uint16_t sortId = 0;
  uint16_t userMajorVersion = 0;
  uint16_t userMinorVersion = 0;
  bool encrypted = false;
  std::string password;
  std::string description;
  uint16_t blobBlockSize = 512;
  std::vector<TFieldDefinition> fields;
  TTableIndexes indexes;
  // A primary index without key fields (or whose key fields end at an
  // unknown number) keys the records internally.
  bool allowDefaultPrimary = true;
};

// Why a restructure would lose data, as its data-loss callback is told.
enum TDataLossCause : int {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// A table's new structure. The fields are matched with the table's by
// FieldNumber: a new field with an old field's number takes its values; an
// old field whose number no new field carries is dropped.
struct TRestructureRequest {
  TTableDefinition definition;
  // -1 keeps the table's value.
  int32_t lastAutoInc = -1;
  // Null keeps the table's stop words; an empty set keeps its characters.
  const TLanguageStringList* stopWords = nullptr;
  TCharSet spaceChars;
  TCharSet includeChars;
  // Without a backup the old files are deleted once the new ones are in;
  // with one they stay as ".DBK", ".IBK" and ".BBK".
  bool noBackup = false;
  bool progressWanted = false;
  bool dataLossQuestions = false;
};

// The longest prefix of `text` of at most `maxBytes` bytes that does not
// end inside a UTF-8 character.
std::string_view CutAtCharBoundary(std::string_view text, size_t maxBytes);

class TDataSession;

// The part that the create and restructure requests share, from the locale
// to the text-index parameters (those only for servers of version 3.04 or
// later): locale, user versions, encryption and password, description, BLOB
// block size, the fields, the secondary index count, the primary and
// secondary index definitions, then the text index, the stop words (their
// count, -1 for none, and each word) and the space and include characters.
void AddTableDefinitionParams(TDataSession& session, const TTableDefinition& definition,
                              const TLanguageStringList* stopWords, const TCharSet& space, const TCharSet& include);

}  // namespace vt::tables
