// The grammar of the statements that define and remove tables and indexes,
// their shared table options, and the transaction statements. Every error
// is VTDB_SQLPARSE through the statement's parser.
#include <algorithm>
#include <initializer_list>

#include "tables/base/text_helpers.h"
#include "tables/base/text_index_words.h"
#include "tables/sql/data_query.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

// These texts stop after an opening quote, because RaiseWithToken completes them with the token
// that was found.
constexpr std::string_view kCreateTableName = "Table name expected after CREATE TABLE keywords, instead found '";
constexpr std::string_view kAlterTableName = "Table name expected after ALTER TABLE keywords, instead found '";
constexpr std::string_view kDropTableName = "Table name expected after DROP TABLE keywords, instead found '";
constexpr std::string_view kOnTableName = "Table name expected after ON keyword, instead found '";
constexpr std::string_view kDropIndexName = "Table name expected after DROP INDEX keywords, instead found '";
constexpr std::string_view kNotAfterIf = "NOT keyword expected after IF keyword, instead found '";
constexpr std::string_view kExistsAfterNot = "EXISTS keyword expected after NOT keyword, instead found '";
constexpr std::string_view kExistsAfterIf = "EXISTS keyword expected after IF keyword, instead found '";
constexpr std::string_view kLeftColumns = "Left parentheses expected before list of table columns, instead found '";
constexpr std::string_view kRightCreate = "Right parentheses expected after CREATE TABLE statement, instead found '";
constexpr std::string_view kNullAfterNot = "NULL keyword expected after NOT keyword, instead found '";
constexpr std::string_view kDefaultValue = "Default expression expected after DEFAULT keyword, instead found '";
constexpr std::string_view kMinValue = "Minimum expression expected after MIN or MINIMUM keyword, instead found '";
constexpr std::string_view kMaxValue = "Maximum expression expected after MAX or MAXIMUM keyword, instead found '";
constexpr std::string_view kCharCase =
    "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '";
constexpr std::string_view kPrimaryExpected = "PRIMARY keyword expected, instead found '";
constexpr std::string_view kKeyAfterPrimary = "KEY keyword expected after PRIMARY keyword, instead found '";
constexpr std::string_view kLeftIndexColumns = "Left parentheses expected, instead found '";
constexpr std::string_view kRightIndexColumns = "Right parentheses expected, instead found '";
constexpr std::string_view kCompression =
    "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '";
constexpr std::string_view kIndexExpected = "INDEX keyword expected, instead found '";
constexpr std::string_view kIndexNameExpected = "Index name expected after INDEX keyword, instead found '";
constexpr std::string_view kOnExpected = "ON keyword expected after index name, instead found '";
constexpr std::string_view kIndexAfterText = "INDEX keyword expected after TEXT keyword, instead found '";
constexpr std::string_view kLeftTextIndex = "Left parentheses expected after TEXTINDEX keyword, instead found '";
constexpr std::string_view kRightTextIndex = "Right parentheses expected after TEXT INDEX clause, instead found '";
constexpr std::string_view kWordsAfterStop = "WORDS keyword expected after STOP keyword, instead found '";
constexpr std::string_view kCharsAfterSpace = "CHARS keyword expected after SPACE keyword, instead found '";
constexpr std::string_view kCharsAfterInclude = "CHARS keyword expected after INCLUDE keyword, instead found '";
constexpr std::string_view kBlockAfterBlob = "BLOCK keyword expected after BLOB keyword, instead found '";
constexpr std::string_view kSizeAfterBlock = "SIZE keyword expected after BLOCK keyword, instead found '";
constexpr std::string_view kIntegerAfterSize = "Integer value expected after SIZE keyword, instead found '";
constexpr std::string_view kMajorOrMinor = "MAJOR or MINOR keyword expected after USER keyword, instead found '";
constexpr std::string_view kVersionAfterMajor = "VERSION keyword expected after MAJOR keyword, instead found '";
constexpr std::string_view kVersionAfterMinor = "VERSION keyword expected after MINOR keyword, instead found '";
constexpr std::string_view kIntegerAfterVersion = "Integer value expected after VERSION keyword, instead found '";
constexpr std::string_view kAutoIncAfterLast = "AUTOINC keyword expected after LAST keyword, instead found '";
constexpr std::string_view kIntegerAfterAt = "Integer value expected after AT keyword, instead found '";

// The engine keeps names in 30 characters and value texts in 50: a longer
// one would be cut, and two columns could end up with one name.
constexpr size_t kNameMax = 30;
constexpr size_t kValueMax = 50;
// AT positions beyond the largest column count all mean "the last place".
constexpr int32_t kPositionBeyond = 1025;

// Words that can begin a primary key clause. The index options are among them because they are
// written before PRIMARY, as in UNIQUE DESC PRIMARY KEY (A).
const std::initializer_list<std::string_view> kKeyWords = {"CONSTRAINT", "PRIMARY", "UNIQUE",     "ASC",
                                                           "ASCENDING",  "DESC",    "DESCENDING", "NOCASE"};
// After a comma the next word may begin a key clause or a table option instead of another column.
// In (A INTEGER, PRIMARY KEY (A)) the comma is already read when PRIMARY stops the column loop.
const std::initializer_list<std::string_view> kColumnListEnd = {
    "CONSTRAINT", "PRIMARY", "UNIQUE",      "ASC",  "ASCENDING", "DESC",      "DESCENDING",
    "NOCASE",     "TEXT",    "DESCRIPTION", "BLOB", "LANGUAGE",  "ENCRYPTED", "USER"};
// In REDEFINE, one of these after the column means that its attributes begin; another word there
// still belongs to the column itself.
const std::initializer_list<std::string_view> kRedefineAttributes = {
    "AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"};

// Looks at the current token without moving on, so the caller still has to read the word.
bool IsAnyKeyword(const TExpressionParser& parser, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return parser.IsKeyword(word); });
}

}  // namespace

// Each branch parses its whole statement up to its end. COMMIT is the default, the kind left when
// the others are ruled out.
void TDataQuery::ParseDefinitionKind() {
  switch (Kind) {
    case kKindCreateTable:
      return ParseCreateTable();
    case kKindCreateIndex:
      return ParseCreateIndex();
    case kKindAlterTable:
      return ParseAlterTable();
    case kKindDropTable:
      return ParseDropTable();
    case kKindDropIndex:
      return ParseDropIndex();
    case kKindStartTransaction:
      return ParseStartTransaction();
    case kKindRollback:
      return ParseRollback();
    default:
      return ParseCommitStatement();
  }
}

// Reads an optional MEMORY, then a name, optionally followed by a backslash and a second name.
// `missing` is the error text of the calling statement, used at each place where a name is needed.
void TDataQuery::ParseTargetTable(std::string_view missing) {
  TExpressionParser& parser = Parser();
  if (!parser.IsNameToken()) RaiseWithToken(missing);
  // The word is taken as the database marker whatever follows, so a name has to come after it and
  // the test is made again below.
  if (parser.IsKeyword("MEMORY")) {
    InMemory = true;
    parser.NextToken();
  }
  if (!parser.IsNameToken()) RaiseWithToken(missing);
  std::string name = parser.GetTokenText();
  parser.NextToken();
  if (parser.IsToken('\\')) {
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(missing);
    // The two parts are joined again into one text, folder\table, which is split when the
    // statement runs.
    name += "\\" + parser.GetTokenText();
    parser.NextToken();
  }
  TableName = name;
}

// Without IF nothing is read and the flag stays as it was. Once IF is read, both NOT and EXISTS
// must follow.
void TDataQuery::ParseIfNotExists() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("IF")) return;
  parser.NextToken();
  if (!parser.IsKeyword("NOT")) RaiseWithToken(kNotAfterIf);
  parser.NextToken();
  if (!parser.IsKeyword("EXISTS")) RaiseWithToken(kExistsAfterNot);
  parser.NextToken();
  IfNotExists = true;
}

// The counterpart for the DROP statements: IF alone commits the parser to EXISTS.
void TDataQuery::ParseIfExists() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("IF")) return;
  parser.NextToken();
  if (!parser.IsKeyword("EXISTS")) RaiseWithToken(kExistsAfterIf);
  parser.NextToken();
  IfExists = true;
}

// The column's names and value texts must fit the engine's definition.
static void CheckColumnLengths(const TExpressionParser& parser, const TCreateField& field) {
  // An empty NewName passes, since a column without a new name has nothing to check there. Exactly
  // 30 is allowed; 31 is refused.
  for (const std::string* name : {&field.Name, &field.NewName}) {
    if (name->size() > kNameMax) {
      parser.RaiseMessage("Column name '" + *name + "' is longer than 30 characters");
    }
  }
  // Errors about values name the column as it will be called, so a renamed one appears under its
  // new name.
  const std::string& column = field.NewName.empty() ? field.Name : field.NewName;
  struct TValue {
    const std::string* text;
    std::string_view word;
  };
  for (const TValue& value :
       {TValue{&field.DefaultValue, "DEFAULT"}, TValue{&field.MinValue, "MIN"}, TValue{&field.MaxValue, "MAX"}}) {
    if (value.text->size() > kValueMax) {
      parser.RaiseMessage(std::string(value.word) + " value of column '" + column + "' is longer than 50 characters");
    }
  }
}

// Everything is inside one pair of parentheses: the columns, then at most one key clause, then the
// table options in their fixed order. The closing parenthesis comes after the options, not after
// the columns.
void TDataQuery::ParseCreateTable() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  ParseIfNotExists();
  ParseTargetTable(kCreateTableName);
  if (!parser.IsToken('(')) RaiseWithToken(kLeftColumns);
  parser.NextToken();
  while (!parser.IsToken(')') && !IsAnyKeyword(parser, kColumnListEnd)) {
    auto field = std::make_unique<TCreateField>(this);
    TCreateField& column = *field;
    // The record is handed over before it is filled, so the statement owns it even if reading the
    // column raises an error. The reference stays good because the move passes on the pointer and
    // leaves the object in place.
    CreateFields.push_back(std::move(field));
    ReadTableColumn(column, true);
    column.FillFromToken(0);
    // The false keeps AT out of CREATE TABLE. In (A INTEGER AT 1) the word AT is left unread and
    // ends in the error about the right parenthesis.
    if (!parser.IsToken(',')) ParseColumnAttributes(column, false);
    CheckColumnLengths(parser, column);
    // No comma ends the columns. A key clause or table option may follow directly, as in (A
    // INTEGER TEXT INDEX (A)).
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
  if (IsAnyKeyword(parser, kKeyWords)) {
    auto index = std::make_unique<TCreateIndex>(this);
    TCreateIndex& key = *index;
    CreateIndexes.push_back(std::move(index));
    ParseKeyConstraint(key);
  }
  ParseCreateTableOptions();
  if (!parser.IsToken(')')) RaiseWithToken(kRightCreate);
  parser.NextToken();
  ParseStatementEnd();
}

// Called while the current token is still the keyword, such as DEFAULT, and steps past it first.
// The constant is returned as text and not evaluated: CURRENT_DATE stays that word in the column's
// definition.
std::string TDataQuery::ReadValueConstant(std::string_view missing) {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  const bool word =
      parser.IsKeyword("CURRENT_DATE") || parser.IsKeyword("CURRENT_TIME") || parser.IsKeyword("CURRENT_TIMESTAMP");
  if (!word && !parser.IsToken(kTokenSingleQuoted) && !parser.IsToken(kTokenInteger) && !parser.IsToken(kTokenNumber)) {
    RaiseWithToken(missing);
  }
  std::string text = parser.GetTokenText();
  parser.NextToken();
  return text;
}

// The attributes are optional but are tried once each in this order. One written out of order,
// such as NOT NULL after DEFAULT, is not read here and is left for the caller to meet. The Given
// flags record what was written, so that ALTER TABLE can keep the rest as the table has it.
void TDataQuery::ParseColumnAttributes(TCreateField& field, bool alter) {
  TExpressionParser& parser = Parser();
  if (alter && parser.IsKeyword("AT")) {
    parser.NextToken();
    if (!parser.IsToken(kTokenInteger)) RaiseWithToken(kIntegerAfterAt);
    int32_t position = 0;
    // Cut back after every digit, so a long number cannot overflow: 99999 runs 9, 99, 999, 1025,
    // 1025. The result also fits the 16-bit Position.
    for (char c : parser.GetTokenText()) position = std::min(position * 10 + (c - '0'), kPositionBeyond);
    field.Position = static_cast<int16_t>(position);
    parser.NextToken();
  }
  if (parser.IsKeyword("DESCRIPTION")) {
    parser.NextToken();
    field.Description = parser.GetTokenText();
    // Needed apart from the text because an empty description may be meant: with the flag set,
    // ALTER TABLE replaces the old text even by an empty one.
    field.DescriptionGiven = true;
    parser.NextToken();
  }
  if (parser.IsKeyword("NOT")) {
    parser.NextToken();
    if (!parser.IsKeyword("NULL")) RaiseWithToken(kNullAfterNot);
    parser.NextToken();
    // NOT NULL is the one form read here, so this clause can make a column required but has no
    // wording to undo that.
    field.Required = true;
    field.RequiredGiven = true;
  }
  if (parser.IsKeyword("DEFAULT")) {
    field.DefaultValue = ReadValueConstant(kDefaultValue);
    field.DefaultGiven = true;
  }
  if (parser.IsKeyword("MIN") || parser.IsKeyword("MINIMUM")) {
    field.MinValue = ReadValueConstant(kMinValue);
    field.MinGiven = true;
  }
  if (parser.IsKeyword("MAX") || parser.IsKeyword("MAXIMUM")) {
    field.MaxValue = ReadValueConstant(kMaxValue);
    field.MaxGiven = true;
  }
  if (parser.IsKeyword("CHARCASE")) {
    parser.NextToken();
    if (parser.IsKeyword("UPPER")) {
      field.CharCase = 2;
    } else if (parser.IsKeyword("LOWER")) {
      field.CharCase = 1;
    } else if (parser.IsKeyword("NOCHANGE")) {
      // Zero is a setting like the others. The flag below makes ALTER TABLE store it, which takes
      // an earlier UPPER or LOWER away.
      field.CharCase = 0;
    } else {
      RaiseWithToken(kCharCase);
    }
    field.CharCaseGiven = true;
    parser.NextToken();
  }
}

// Shared by CREATE TABLE and by ADD and REDEFINE in ALTER TABLE. The options come before PRIMARY
// KEY, the compression after the column list.
void TDataQuery::ParseKeyConstraint(TCreateIndex& index) {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("CONSTRAINT")) {
    // Skips the word CONSTRAINT and then the name after it. The name is not stored, so errors
    // about the key's columns show an empty index name.
    parser.NextToken();
    parser.NextToken();
  }
  ParseIndexOptions(index);
  if (!parser.IsKeyword("PRIMARY")) RaiseWithToken(kPrimaryExpected);
  parser.NextToken();
  if (!parser.IsKeyword("KEY")) RaiseWithToken(kKeyAfterPrimary);
  parser.NextToken();
  ParseIndexColumns(index, true);
  ParseCompression(index);
}

// Reads UNIQUE, then the direction, then NOCASE. Each may be left out but the order is fixed:
// after NOCASE, a following UNIQUE is no longer taken as an option.
void TDataQuery::ParseIndexOptions(TCreateIndex& index) {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("UNIQUE")) {
    index.Unique = true;
    parser.NextToken();
  }
  if (parser.IsKeyword("ASC") || parser.IsKeyword("ASCENDING")) {
    index.Descending = false;
    parser.NextToken();
  } else if (parser.IsKeyword("DESC") || parser.IsKeyword("DESCENDING")) {
    index.Descending = true;
    parser.NextToken();
  }
  if (parser.IsKeyword("NOCASE")) {
    index.NoCase = true;
    parser.NextToken();
  }
}

// Reads the parenthesised list for ordinary and text indexes. With `checkCorrelation` the left
// parenthesis is tested here and columns written with a table name are refused. A text index
// passes false, since its caller has already tested the parenthesis, and gets its own text for a
// missing right one.
void TDataQuery::ParseIndexColumns(TCreateIndex& index, bool checkCorrelation) {
  TExpressionParser& parser = Parser();
  if (checkCorrelation && !parser.IsToken('(')) RaiseWithToken(kLeftIndexColumns);
  parser.NextToken();
  for (;;) {
    ReadIndexColumn(index);
    if (checkCorrelation) {
      // The columns read so far hang together through Left, so the whole chain is walked again
      // after each new one. A column such as T.A carries a table name and is refused at once,
      // before the rest of the list is read.
      for (const TExpToken* node = index.Columns.get(); node != nullptr; node = node->Left) {
        if (node->Kind == kKindColumn && !node->TableName.empty()) {
          parser.RaiseMessage("Invalid use of table correlation name '" + node->TableName + "'" +
                              " specified in indexed columns");
        }
      }
    }
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
  if (!parser.IsToken(')')) RaiseWithToken(checkCorrelation ? kRightIndexColumns : kRightTextIndex);
  parser.NextToken();
  // Has to come after the last column. The names it builds are what the statement later matches
  // against the table's fields.
  index.BuildColumnNames();
}

// Without COMPRESS nothing is read and the record keeps the value it has. The numbers are the ones
// passed on to the engine in the index definition: 0 for none, 1 for DUPBYTE, 2 for TRAILBYTE and
// 3 for FULL.
void TDataQuery::ParseCompression(TCreateIndex& index) {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("COMPRESS")) return;
  parser.NextToken();
  if (parser.IsKeyword("FULL")) {
    index.Compression = 3;
  } else if (parser.IsKeyword("DUPBYTE")) {
    index.Compression = 1;
  } else if (parser.IsKeyword("TRAILBYTE")) {
    index.Compression = 2;
  } else if (parser.IsKeyword("NONE")) {
    index.Compression = 0;
  } else {
    RaiseWithToken(kCompression);
  }
  parser.NextToken();
}

// Entered on the word TEXT. The column list may be followed by STOP WORDS, SPACE CHARS and INCLUDE
// CHARS, each optional but in that order.
void TDataQuery::ParseTextIndex() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  // A record in TextIndex is also the sign for the later steps that the clause was written; when
  // it is null, ALTER TABLE keeps the table's own text index definition.
  TextIndex = std::make_unique<TCreateIndex>(this);
  if (!parser.IsKeyword("INDEX")) RaiseWithToken(kIndexAfterText);
  parser.NextToken();
  if (!parser.IsToken('(')) RaiseWithToken(kLeftTextIndex);
  ParseIndexColumns(*TextIndex, false);
  if (parser.IsKeyword("STOP")) {
    parser.NextToken();
    if (!parser.IsKeyword("WORDS")) RaiseWithToken(kWordsAfterStop);
    parser.NextToken();
    // Emptied first, so that the written words replace what the list held and are not added to it.
    StopWords.clear();
    SplitAtBlanks(ReadStopWords(), StopWords);
    // Tells a list written empty from no clause at all. Only with this flag does the engine get a
    // word list from the statement.
    StopWordsGiven = true;
  }
  if (parser.IsKeyword("SPACE")) {
    parser.NextToken();
    if (!parser.IsKeyword("CHARS")) RaiseWithToken(kCharsAfterSpace);
    parser.NextToken();
    // The written characters are stored as a set, and so are the INCLUDE CHARS below.
    SpaceChars = CharsToSet(ReadCharacterSet());
  }
  if (parser.IsKeyword("INCLUDE")) {
    parser.NextToken();
    if (!parser.IsKeyword("CHARS")) RaiseWithToken(kCharsAfterInclude);
    parser.NextToken();
    IncludeChars = CharsToSet(ReadCharacterSet());
  }
}

void TDataQuery::ParseDescription() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  Description = parser.GetTokenText();
  // ALTER TABLE looks at this flag and not at the text, so an empty description can replace the
  // old one.
  DescriptionGiven = true;
  parser.NextToken();
}

// Starts on the number itself, unlike ReadValueConstant, and leaves the parser after it. A token
// that is not an integer and one that is too large raise the same error text.
uint16_t TDataQuery::ReadUnsigned16(std::string_view missing) {
  TExpressionParser& parser = Parser();
  if (!parser.IsToken(kTokenInteger)) RaiseWithToken(missing);
  uint32_t value = 0;
  for (char c : parser.GetTokenText()) {
    // The test after each digit keeps the value at 65535 or below before the next step, so the
    // 32-bit sum cannot overflow. For 70000 it goes 7, 70, 700, 7000 and is refused at 70000.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // A value that does not fit is refused, never wrapped.
    if (value > UINT16_MAX) RaiseWithToken(missing);
  }
  parser.NextToken();
  return static_cast<uint16_t>(value);
}

// Entered on BLOB. The flag is set after the number has been read, and without the clause ALTER
// TABLE keeps the table's block size.
void TDataQuery::ParseBlobBlockSize() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsKeyword("BLOCK")) RaiseWithToken(kBlockAfterBlob);
  parser.NextToken();
  if (!parser.IsKeyword("SIZE")) RaiseWithToken(kSizeAfterBlock);
  parser.NextToken();
  BlobBlockSize = ReadUnsigned16(kIntegerAfterSize);
  BlobBlockSizeGiven = true;
}

// Reads one clause, MAJOR or MINOR, so a statement that sets both needs two calls. Each has its
// own flag, and altering one leaves the other as the table has it.
void TDataQuery::ParseUserVersion() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  // Kept in a variable because the parser moves on, and the word is needed later to choose the
  // error text and the target.
  const bool major = parser.IsKeyword("MAJOR");
  if (!major && !parser.IsKeyword("MINOR")) RaiseWithToken(kMajorOrMinor);
  parser.NextToken();
  if (!parser.IsKeyword("VERSION")) RaiseWithToken(major ? kVersionAfterMajor : kVersionAfterMinor);
  parser.NextToken();
  const uint16_t version = ReadUnsigned16(kIntegerAfterVersion);
  if (major) {
    UserMajorVersion = version;
    UserMajorGiven = true;
  } else {
    UserMinorVersion = version;
    UserMinorGiven = true;
  }
}

void TDataQuery::ParseLastAutoInc() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (!parser.IsKeyword("AUTOINC")) RaiseWithToken(kAutoIncAfterLast);
  parser.NextToken();
  // ALTER TABLE hands this number to the engine with the restructuring request.
  LastAutoInc = ReadAutoIncNumber();
}

void TDataQuery::ParseNoBackup() {
  // ALTER TABLE passes this on to the engine in its request; no other statement reads the word.
  NoBackup = true;
  Parser().NextToken();
}

// Options are tried in this order with no commas between them. One that comes too early or twice
// is not read, and the caller then meets it where it expects its closing token.
void TDataQuery::ParseCreateTableOptions() {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("TEXT")) ParseTextIndex();
  if (parser.IsKeyword("DESCRIPTION")) ParseDescription();
  if (parser.IsKeyword("BLOB")) ParseBlobBlockSize();
  if (parser.IsKeyword("LANGUAGE")) ParseLanguage();
  if (parser.IsKeyword("ENCRYPTED")) ParseEncrypted();
  if (parser.IsKeyword("USER")) ParseUserVersion();
  // The second call is for the other half of the version. MAJOR and MINOR may come in either
  // order; if the same one is written twice, the later number stays.
  if (parser.IsKeyword("USER")) ParseUserVersion();
  if (parser.IsKeyword("LAST")) ParseLastAutoInc();
}

// The options of CREATE TABLE with NOBACKUP after them, so NOBACKUP has to be the last word before
// the statement's end.
void TDataQuery::ParseAlterTableOptions() {
  ParseCreateTableOptions();
  if (Parser().IsKeyword("NOBACKUP")) ParseNoBackup();
}

// Unlike the other statements here it does not step over a keyword first: the current token may
// already be an option, as in CREATE UNIQUE DESC INDEX, or INDEX itself.
void TDataQuery::ParseCreateIndex() {
  TExpressionParser& parser = Parser();
  auto created = std::make_unique<TCreateIndex>(this);
  TCreateIndex& index = *created;
  CreateIndexes.push_back(std::move(created));
  ParseIndexOptions(index);
  if (!parser.IsKeyword("INDEX")) RaiseWithToken(kIndexExpected);
  parser.NextToken();
  ParseIfNotExists();
  if (!parser.IsNameToken()) RaiseWithToken(kIndexNameExpected);
  index.Name = parser.GetTokenText();
  // Tested before the rest is parsed, under the same limit as column names; 31 characters are
  // refused.
  if (index.Name.size() > kNameMax) {
    parser.RaiseMessage("Index name '" + index.Name + "' is longer than 30 characters");
  }
  parser.NextToken();
  if (!parser.IsKeyword("ON")) RaiseWithToken(kOnExpected);
  parser.NextToken();
  ParseTargetTable(kOnTableName);
  // The left parenthesis after the table name is tested in there, so there is no test for it here.
  ParseIndexColumns(index, true);
  ParseCompression(index);
  ParseStatementEnd();
}

// Reads a comma-separated list of ADD, REDEFINE and DROP, then the table options. Column changes
// and key changes go to separate lists. The order within each is kept, but the order between them
// is not: the statement runs all column changes before the keys.
void TDataQuery::ParseAlterTable() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  ParseTargetTable(kAlterTableName);
  while (parser.IsKeyword("ADD") || parser.IsKeyword("REDEFINE") || parser.IsKeyword("DROP")) {
    // Noted before the keyword is stepped over. When neither is true the word was DROP, as the
    // loop condition allows nothing else.
    const bool add = parser.IsKeyword("ADD");
    const bool redefine = parser.IsKeyword("REDEFINE");
    parser.NextToken();
    if (!add && !redefine) {
      // Dropping a key starts with CONSTRAINT or PRIMARY alone, not with the index options. After
      // DROP, a word such as UNIQUE is therefore read as a column name.
      if (parser.IsKeyword("CONSTRAINT") || parser.IsKeyword("PRIMARY")) {
        if (parser.IsKeyword("CONSTRAINT")) {
          parser.NextToken();
          parser.NextToken();
        }
        auto index = std::make_unique<TCreateIndex>(this);
        // A drop record carries no columns. It marks the place in the list of key changes, so that
        // an ADD written after it finds the key gone.
        index->IsDrop = true;
        CreateIndexes.push_back(std::move(index));
        if (!parser.IsKeyword("PRIMARY")) RaiseWithToken(kPrimaryExpected);
        parser.NextToken();
        if (!parser.IsKeyword("KEY")) RaiseWithToken(kKeyAfterPrimary);
        parser.NextToken();
      } else {
        // COLUMN may be written or left out, here and in the ADD and REDEFINE branch below.
        if (parser.IsKeyword("COLUMN")) parser.NextToken();
        auto field = std::make_unique<TCreateField>(this);
        TCreateField& column = *field;
        column.IsDrop = true;
        CreateFields.push_back(std::move(field));
        ReadTableColumn(column, false);
        column.FillFromToken(0);
      }
    } else if (IsAnyKeyword(parser, kKeyWords)) {
      auto index = std::make_unique<TCreateIndex>(this);
      TCreateIndex& key = *index;
      key.IsAdd = add;
      key.IsRedefine = redefine;
      CreateIndexes.push_back(std::move(index));
      ParseKeyConstraint(key);
    } else {
      if (parser.IsKeyword("COLUMN")) parser.NextToken();
      auto field = std::make_unique<TCreateField>(this);
      TCreateField& column = *field;
      column.IsAdd = add;
      column.IsRedefine = redefine;
      CreateFields.push_back(std::move(field));
      ReadTableColumn(column, add);
      // After REDEFINE and the column, a token that is no attribute, separator or end means there
      // is more to the column, such as the new name in REDEFINE B BB, so it is read on.
      if (redefine && !parser.GetTokenText().empty() && !IsAnyKeyword(parser, kRedefineAttributes) &&
          !parser.IsToken(';') && !parser.IsToken(',') && !parser.IsToken(kTokenEnd)) {
        ReadTableColumn(column, false);
      }
      column.FillFromToken(0);
      // The true admits AT, which gives the column's place. A comma directly after the column
      // means there are no attributes to look for.
      if (!parser.IsToken(',')) ParseColumnAttributes(column, true);
      CheckColumnLengths(parser, column);
    }
    // A further change needs a comma. Without one the table options come next, as they do when a
    // comma is followed by none of the three keywords.
    if (!parser.IsToken(',')) break;
    parser.NextToken();
  }
  ParseAlterTableOptions();
  ParseStatementEnd();
}

// The name is read in the same way as in CREATE TABLE, so MEMORY and a folder before the table
// work here too.
void TDataQuery::ParseDropTable() {
  Parser().NextToken();
  ParseIfExists();
  ParseTargetTable(kDropTableName);
  ParseStatementEnd();
}

// Table and index are written together as table.index, so ParseTargetTable cannot be used; MEMORY
// and the folder part are handled again here.
void TDataQuery::ParseDropIndex() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  ParseIfExists();
  if (!parser.IsNameToken()) RaiseWithToken(kDropIndexName);
  if (parser.IsKeyword("MEMORY")) {
    InMemory = true;
    parser.NextToken();
  }
  if (!parser.IsNameToken()) RaiseWithToken(kDropIndexName);
  std::string table;
  std::string index;
  // Reads up to two names joined by a dot. A single name lands in `index` and leaves `table`
  // empty, which matters for the folder case below.
  ReadIndexName(table, index);
  if (parser.IsToken('\\')) {
    // dir\table.index: the first part, read alone, is the directory.
    const std::string directory = table.empty() ? index : table + "." + index;
    parser.NextToken();
    if (!parser.IsNameToken()) RaiseWithToken(kDropIndexName);
    // Reads both variables anew, so the folder has to be saved before. For dir\T.ByB the first
    // reading gives "" and dir, the second T and ByB, and the table becomes dir\T.
    ReadIndexName(table, index);
    table = directory + "\\" + table;
  }
  TableName = table;
  IndexName = index;
  ParseStatementEnd();
}

void TDataQuery::ParseStartTransaction() {
  Parser().NextToken();
  ParseStatementEnd();
}

// WORK may be written but changes nothing; the same holds for COMMIT.
void TDataQuery::ParseRollback() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (parser.IsKeyword("WORK")) parser.NextToken();
  ParseStatementEnd();
}

void TDataQuery::ParseCommitStatement() {
  TExpressionParser& parser = Parser();
  parser.NextToken();
  if (parser.IsKeyword("WORK")) parser.NextToken();
  // FLUSH comes after the optional WORK. The flag is passed to the directory's Commit when the
  // statement runs.
  if (parser.IsKeyword("FLUSH")) {
    CommitFlush = true;
    parser.NextToken();
  }
  ParseStatementEnd();
}

}  // namespace vt::sql
