/*
 * Turns an engine error code plus the circumstances of a failure into a thrown exception with a
 * readable message. RaiseEngineError fills one process-wide context and throws. The exception's
 * constructor then formats the code's table text from that context and copies the context into its
 * own members, so handlers can read it after the lock is gone. The context is shared by all
 * threads, so the functions that touch it take one recursive lock, and a caller that needs several
 * steps to see the same context must hold that lock across them. The remaining functions map
 * codes, exceptions and remote request numbers to names or codes from constant tables and need no
 * lock.
 */
#include "tables/errors/engine_error.h"

#include <array>
#include <mutex>

#include "tables/base/os_errors.h"

namespace vt::tables {
namespace {

// Limit in bytes for each text stored in the context; ShortCopy applies it.
constexpr size_t kShortStringMax = 255;
// Applies to the formatted message text alone. The prefix, the decimal code and the space that the
// exception puts in front come on top of these 254 bytes.
constexpr size_t kMessageMax = 254;
constexpr char kUnknownErrorText[] = "An unknown error occurred";
constexpr char kMessagePrefix[] = "VTDB Engine Error # ";

// Indexes of GetEngineErrorContextText, used to say which context field
// fills each "%s" of a message.
enum TContextField : int8_t {
  // The values 0 to 7 are also the public index numbers that GetEngineErrorContextText accepts, so
  // renumbering them changes what outside callers get as well as how messages are filled.
  kRemote = 0,
  kUser = 1,
  kDatabase = 2,
  kTable = 3,
  kField = 4,
  kIndex = 5,
  kMessage = 6,
  kOsError = 7,
  // Marks an unused slot in a fill list. It is negative so that it can't collide with a real
  // index; 0 already means the remote name.
  kNoField = -1,
};

// One row per engine code. The rows hold plain numbers rather than the header's VTDB_ constants,
// so a new code needs both a constant there and a row here with the same value; without the row it
// has no name and gets the unknown-error text.
struct TErrorEntry {
  TErrorCode code;
  // Returned as is by GetEngineErrorName, also for rows whose text is null.
  const char* name;
  const char* text;  // null: the code has no text of its own
  // Three slots match the largest number of "%s" in a table text, as in 10023 with field, index
  // and table. Rows spell out kNoField for unused slots because slots left out of the initializer
  // would become 0, which is kRemote.
  std::array<TContextField, 3> fills;
};

// Sorted by code. Each "%s" of a text is filled, in order, from `fills`.
constexpr TErrorEntry kErrorTable[] = {
    {0, "VTDB_NONE", nullptr, {kNoField, kNoField, kNoField}},
    {8705, "VTDB_BOF", "Beginning of table '%s' unexpectedly encountered", {kTable, kNoField, kNoField}},
    {8706, "VTDB_EOF", "End of table '%s' unexpectedly encountered", {kTable, kNoField, kNoField}},
    {8708,
     "VTDB_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {kTable, kNoField, kNoField}},
    {8709, "VTDB_NOCURRREC", "No current record in the table '%s'", {kTable, kNoField, kNoField}},
    {8710, "VTDB_RECNOTFOUND", "Record not found in the table '%s'", {kTable, kNoField, kNoField}},
    {8711, "VTDB_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {kTable, kNoField, kNoField}},
    {8961, "VTDB_HEADERCORRUPT", "Header information corrupt in the table '%s'", {kTable, kNoField, kNoField}},
    {8962, "VTDB_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {kTable, kNoField, kNoField}},
    {8963, "VTDB_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {kTable, kNoField, kNoField}},
    {8965, "VTDB_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {kTable, kNoField, kNoField}},
    {9217, "VTDB_READERR", "Error reading from the table '%s'", {kTable, kNoField, kNoField}},
    {9218, "VTDB_WRITEERR", "Error writing to the table '%s'", {kTable, kNoField, kNoField}},
    {9220, "VTDB_FILEDELETEFAIL", "Cannot delete the table '%s'", {kTable, kNoField, kNoField}},
    {9221, "VTDB_FILENOACCESS", "Error accessing header information for the table '%s'", {kTable, kNoField, kNoField}},
    {9477, "VTDB_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {kTable, kNoField, kNoField}},
    {9479, "VTDB_TABLEFULL", "The table '%s' is full and cannot contain any more data", {kTable, kNoField, kNoField}},
    {9482, "VTDB_INTERNALLIMIT", "Too many filters defined for the table '%s'", {kTable, kNoField, kNoField}},
    {9487,
     "VTDB_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'",
     {kTable, kNoField, kNoField}},
    {9492,
     "VTDB_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table "
     "'%s'",
     {kTable, kNoField, kNoField}},
    {9494, "VTDB_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {kTable, kNoField, kNoField}},
    {9498,
     "VTDB_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     {kTable, kNoField, kNoField}},
    {9729, "VTDB_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {kIndex, kTable, kNoField}},
    {9730,
     "VTDB_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {kField, kTable, kNoField}},
    {9731,
     "VTDB_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {kField, kTable, kNoField}},
    {9732, "VTDB_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {kField, kTable, kNoField}},
    {9985,
     "VTDB_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {kField, kTable, kNoField}},
    {9993,
     "VTDB_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {kTable, kNoField, kNoField}},
    {9998, "VTDB_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", {kTable, kNoField, kNoField}},
    {10000,
     "VTDB_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {kField, kTable, kNoField}},
    {10006,
     "VTDB_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'",
     {kField, kTable, kNoField}},
    {10010,
     "VTDB_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {kTable, kNoField, kNoField}},
    {10015, "VTDB_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {kTable, kNoField, kNoField}},
    {10022,
     "VTDB_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {kIndex, kTable, kNoField}},
    {10023,
     "VTDB_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {kField, kIndex, kTable}},
    {10026,
     "VTDB_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {kIndex, kTable, kNoField}},
    {10027,
     "VTDB_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {kIndex, kTable, kNoField}},
    {10029, "VTDB_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {kTable, kNoField, kNoField}},
    {10030, "VTDB_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", {kTable, kNoField, kNoField}},
    {10031, "VTDB_TABLEOPEN", "The table '%s' is already in use", {kTable, kNoField, kNoField}},
    {10038,
     "VTDB_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {kField, kTable, kNoField}},
    {10050, "VTDB_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {kTable, kNoField, kNoField}},
    {10051, "VTDB_INVALIDFILTER", "Filter error for the table '%s' - %s", {kTable, kMessage, kNoField}},
    {10055,
     "VTDB_INVALIDINDEXDELETE",
     "The primary index cannot be removed from the table '%s'",
     {kTable, kNoField, kNoField}},
    {10241, "VTDB_LOCKED", "The table '%s' is already locked by another user", {kTable, kNoField, kNoField}},
    {10242, "VTDB_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {kTable, kNoField, kNoField}},
    {10249, "VTDB_LOCKTIMEOUT", "General lock failure with the table '%s'", {kTable, kNoField, kNoField}},
    {10253, "VTDB_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {kTable, kNoField, kNoField}},
    {10258, "VTDB_RECLOCKFAILED", "Record in the table '%s' is in use by another user", {kTable, kNoField, kNoField}},
    {10498,
     "VTDB_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {kTable, kNoField, kNoField}},
    {10753, "VTDB_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {kField, kTable, kNoField}},
    {10758, "VTDB_NOTINITIALIZED", "The database engine is not initialized", {kNoField, kNoField, kNoField}},
    {11010, "VTDB_OSENOENT", "Table '%s' does not exist", {kTable, kNoField, kNoField}},
    {11012,
     "VTDB_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {kTable, kNoField, kNoField}},
    {11013, "VTDB_OSEACCES", "Access denied to table '%s'", {kTable, kNoField, kNoField}},
    {11014, "VTDB_OSEBADF", "Invalid operating system file handle for the table '%s'", {kTable, kNoField, kNoField}},
    {11016,
     "VTDB_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {kNoField, kNoField, kNoField}},
    {11017, "VTDB_OSEINVMEM", "Invalid length for the in-memory table '%s'", {kTable, kNoField, kNoField}},
    {11023,
     "VTDB_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {kTable, kNoField, kNoField}},
    {11025, "VTDB_OSENOTSAM", "The table '%s' has been moved", {kTable, kNoField, kNoField}},
    {11047,
     "VTDB_OSUNKNOWN",
     "An unknown operating system error %s occurred with the table '%s'",
     {kOsError, kTable, kNoField}},
    {11276,
     "VTDB_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {kRemote, kNoField, kNoField}},
    {11279,
     "VTDB_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log",
     {kMessage, kRemote, kNoField}},
    {11280,
     "VTDB_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {kRemote, kNoField, kNoField}},
    {11281,
     "VTDB_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins",
     {kRemote, kNoField, kNoField}},
    {11282,
     "VTDB_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of connections has been "
     "reached",
     {kRemote, kNoField, kNoField}},
    {11283,
     "VTDB_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {kRemote, kNoField, kNoField}},
    {11284, "VTDB_REMOTECALLBACK", nullptr, {kNoField, kNoField, kNoField}},
    {11285,
     "VTDB_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {kRemote, kNoField, kNoField}},
    {11286,
     "VTDB_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {kRemote, kNoField, kNoField}},
    {11287,
     "VTDB_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid",
     {kRemote, kNoField, kNoField}},
    {11288,
     "VTDB_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'",
     {kUser, kDatabase, kRemote}},
    {11289,
     "VTDB_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {kUser, kRemote, kNoField}},
    {11290, "VTDB_REMOTEINVUSER", "The user name is either invalid or blank", {kNoField, kNoField, kNoField}},
    {11291,
     "VTDB_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {kUser, kRemote, kNoField}},
    {11292,
     "VTDB_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {kUser, kRemote, kNoField}},
    {11293,
     "VTDB_REMOTEINVDB",
     "The database name or directory is either invalid or blank",
     {kNoField, kNoField, kNoField}},
    {11294,
     "VTDB_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {kDatabase, kRemote, kNoField}},
    {11295,
     "VTDB_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {kDatabase, kRemote, kNoField}},
    {11296,
     "VTDB_REMOTEINVDBUSER",
     "The database user name is either invalid or blank",
     {kNoField, kNoField, kNoField}},
    {11297,
     "VTDB_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {kUser, kDatabase, kRemote}},
    {11298,
     "VTDB_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {kUser, kDatabase, kRemote}},
    {11299,
     "VTDB_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {kRemote, kNoField, kNoField}},
    {11300,
     "VTDB_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {kTable, kMessage, kNoField}},
    {11301,
     "VTDB_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {kTable, kMessage, kNoField}},
    {11949, "VTDB_SQLPARSE", "SQL error - %s", {kMessage, kNoField, kNoField}},
    {12035, "VTDB_OLDVERSION", "The table '%s' is not the correct version", {kTable, kNoField, kNoField}},
    {12292,
     "VTDB_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {kField, kIndex, kTable}},
    {13060, "VTDB_TABLEEXISTS", "The table '%s' already exists", {kTable, kNoField, kNoField}},
    {15001, "VTDB_COMPRESS", "Error compressing data", {kNoField, kNoField, kNoField}},
    {15002, "VTDB_UNCOMPRESS", "Error uncompressing data", {kNoField, kNoField, kNoField}},
    {15878,
     "VTDB_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     {kTable, kNoField, kNoField}},
};

// Request codes 0 to 116, then 120 to 138.
constexpr const char* kRemoteRequestNames[] = {
    "REQUEST_RECONNECT",
    "REQUEST_LOGIN",
    "REQUEST_LOGOUT",
    "REQUEST_SESSIONPARAMS",
    "REQUEST_GETTABLENAMES",
    "REQUEST_OPENDATADIR",
    "REQUEST_CLOSEDATADIR",
    "REQUEST_ADDPASSWORD",
    "REQUEST_DELPASSWORD",
    "REQUEST_DELALLPASSWORDS",
    "REQUEST_GETDBNAMES",
    "REQUEST_STARTTXN",
    "REQUEST_COMMITTXN",
    "REQUEST_ROLLBACKTXN",
    "REQUEST_CREATECURSOR",
    "REQUEST_OPENCURSOR",
    "REQUEST_CLOSECURSOR",
    "REQUEST_CLONECURSOR",
    "REQUEST_FREECURSOR",
    "REQUEST_SETINDEXNAME",
    "REQUEST_SETTOBEGIN",
    "REQUEST_SETTOEND",
    "REQUEST_SETTORECNO",
    "REQUEST_SETTOCURSOR",
    "REQUEST_GETCURRECORD",
    "REQUEST_CLONECURRECORD",
    "REQUEST_GETNEXTRECORD",
    "REQUEST_GETPRIORRECORD",
    "REQUEST_APPENDRECORD",
    "REQUEST_MODIFYRECORD",
    "REQUEST_DELETERECORD",
    "REQUEST_FLUSHBUFFERS",
    "REQUEST_FLUSHOSBUFFERS",
    "REQUEST_REFRESH",
    "REQUEST_SETTOBOOKMARK",
    "REQUEST_FIND",
    "REQUEST_SETRANGE",
    "REQUEST_RESETRANGE",
    "REQUEST_TABLEISLOCKED",
    "REQUEST_RECORDISLOCKED",
    "REQUEST_WRITELOCKTABLE",
    "REQUEST_WRITEUNLOCKTABLE",
    "REQUEST_WRITEUNLOCKRECORD",
    "REQUEST_LOCKSEMAPHORE",
    "REQUEST_UNLOCKSEMAPHORE",
    "REQUEST_GETDATAHEADER",
    "REQUEST_TABLEEXISTS",
    "REQUEST_PROGRESSCALLBACK",
    "REQUEST_CREATETABLE",
    "REQUEST_RESTRUCTURETABLE",
    "REQUEST_REPAIRTABLE",
    "REQUEST_UPGRADETABLE",
    "REQUEST_EMPTYTABLE",
    "REQUEST_DELETETABLE",
    "REQUEST_RENAMETABLE",
    "REQUEST_OPTIMIZETABLE",
    "REQUEST_COPYTABLE",
    "REQUEST_ADDPRIMARYINDEX",
    "REQUEST_ADDSECONDARYINDEX",
    "REQUEST_DELETEINDEX",
    "REQUEST_DELETEALLINDEXES",
    "REQUEST_SUPPRESSAUTOINC",
    "REQUEST_OPENBLOB",
    "REQUEST_FREEBLOB",
    "REQUEST_FREEALLBLOBS",
    "REQUEST_GETBLOB",
    "REQUEST_PUTBLOB",
    "REQUEST_TRUNCATEBLOB",
    "REQUEST_GETBLOBSIZE",
    "REQUEST_ADDEXPRFILTER",
    "REQUEST_ADDCALLBACKFILTER",
    "REQUEST_DROPFILTER",
    "REQUEST_ACTIVATEFILTER",
    "REQUEST_DEACTIVATEFILTER",
    "REQUEST_GETFILTEROPTIMIZELEVEL",
    "REQUEST_CALLBACKRESPONSE",
    "REQUEST_CREATESTMT",
    "REQUEST_PREPARESTMT",
    "REQUEST_SETSTMTPARAMS",
    "REQUEST_EXECUTESTMT",
    "REQUEST_FREESTMT",
    "REQUEST_SAVERESULT",
    "REQUEST_CONNECTPARAMS",
    "REQUEST_BEGINBUFFERLOAD",
    "REQUEST_ENDBUFFERLOAD",
    "REQUEST_BEGINBUFFERSAVE",
    "REQUEST_ENDBUFFERSAVE",
    "REQUEST_GETUSERNAMES",
    "REQUEST_ADDUSER",
    "REQUEST_MODIFYUSER",
    "REQUEST_DELETEUSER",
    "REQUEST_GETUSER",
    "REQUEST_ADDDB",
    "REQUEST_MODIFYDB",
    "REQUEST_DELETEDB",
    "REQUEST_GETDB",
    "REQUEST_GETDBUSERNAMES",
    "REQUEST_ADDDBUSER",
    "REQUEST_MODIFYDBUSER",
    "REQUEST_DELETEDBUSER",
    "REQUEST_GETDBUSER",
    "REQUEST_MODIFYCONFIG",
    "REQUEST_GETCONFIG",
    "REQUEST_GETLOG",
    "REQUEST_STARTSERVER",
    "REQUEST_STOPSERVER",
    "REQUEST_GETUPTIME",
    "REQUEST_GETMEMORYUSAGE",
    "REQUEST_GETMAINPORT",
    "REQUEST_GETADMINPORT",
    "REQUEST_GETSESSIONS",
    "REQUEST_GETCONNECTEDSESSIONS",
    "REQUEST_GETSESSIONINFO",
    "REQUEST_DISCONNECTSESSION",
    "REQUEST_REMOVESESSION",
    "REQUEST_IMPORTTABLE",
    "REQUEST_EXPORTTABLE",
    "REQUEST_TEXTINDEXPARAMS",
    "REQUEST_BACKUPTABLE",
    "REQUEST_RESTORETABLE",
    "REQUEST_READRECORDBLOCK",
    "REQUEST_CANCELRECORD",
    "REQUEST_GETMAINADDRESS",
    "REQUEST_GETADMINADDRESS",
    "REQUEST_GETSERVERNAME",
    "REQUEST_SETTORECBUF",
    "REQUEST_READNEXTRECORDBLOCK",
    "REQUEST_READPRIORRECORDBLOCK",
    "REQUEST_READFIRSTRECORDBLOCK",
    "REQUEST_READLASTRECORDBLOCK",
    "REQUEST_READABSOLUTERECORDBLOCK",
    "REQUEST_READBOOKMARKRECORDBLOCK",
    "REQUEST_REFRESHRECORDBLOCK",
    "REQUEST_ADDRECORDBLOCK",
    "REQUEST_UPDATERECORDBLOCK",
    "REQUEST_DELETERECORDBLOCK",
};
// First code without a name. As the names before the gap are numbered from 0, this is also the
// array index at which the names after the gap begin.
constexpr int kFirstGapCode = 117;
// First code after the gap; the distance to kFirstGapCode, 120 - 117 = 3, is the shift between
// code and array index from here on.
constexpr int kAfterGapCode = 120;
// Must move along with the array: code 138 maps to index 135, the last of the 136 names. Raising
// it without adding names would let GetRemoteRequestName read past the end.
constexpr int kLastRequestCode = 138;

// A function-local static is built on first use, and that construction is thread-safe, so the lock
// works even when an error is raised during static initialization. It is recursive because the
// calls nest: RaiseEngineError holds it while the exception's constructor, GetEngineErrorMessage
// and GetEngineErrorContextText each lock it again. With a plain mutex the second lock by the same
// thread would be undefined behaviour.
std::recursive_mutex& ErrorLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Hands out a reference to the single shared context, so callers must hold ErrorLock for as long
// as they use it. The public functions return copies, and no reference leaves this source.
TEngineErrorContext& Context() {
  static TEngineErrorContext context;
  return context;
}

// Scans from the start and doesn't rely on the sort order. The result points into the constant
// table, so it stays valid for the whole run and needs no lock; null means the code has no row.
const TErrorEntry* FindEntry(TErrorCode code) {
  for (const TErrorEntry& entry : kErrorTable) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// substr clamps the length to what is there, so a shorter or empty text is copied whole, while a
// text of 300 bytes keeps its first 255. The result owns its bytes, so the context doesn't depend
// on the caller's buffer.
std::string ShortCopy(std::string_view text) {
  return std::string(text.substr(0, kShortStringMax));
}

// Builds the message text while the caller holds the lock.
std::string FormatMessage(TErrorCode code) {
  const TErrorEntry* entry = FindEntry(code);
  // Two cases end here: a code without a row, and a row with a null text, such as 0 or 11284.
  if (entry == nullptr || entry->text == nullptr) return kUnknownErrorText;
  std::string out;
  std::string_view text = entry->text;
  size_t fillIndex = 0;
  // pos has no step in the loop header because the branches advance by different amounts: two
  // bytes for a placeholder, one for an ordinary character. Example: code 9729 with index "ByName"
  // and table "orders" gives "Duplicate key found in the index 'ByName' of the table 'orders'".
  for (size_t pos = 0; pos < text.size();) {
    // compare looks at no more than the characters left, so a lone "%" at the very end is simply
    // unequal and is copied as text.
    if (text.compare(pos, 2, "%s") == 0) {
      // The bound check keeps a text with more placeholders than slots from reading past the
      // array; a surplus "%s" is dropped from the output, just like one whose slot is kNoField.
      TContextField field = fillIndex < entry->fills.size() ? entry->fills[fillIndex] : kNoField;
      ++fillIndex;
      // The filled-in value goes straight to out and isn't scanned again, so a table name that
      // itself contains "%s" appears literally and doesn't use up a slot.
      if (field != kNoField) out += GetEngineErrorContextText(field);
      pos += 2;
    } else {
      out += text[pos++];
    }
  }
  // The cut comes after filling, since long context texts can push a short pattern past the limit.
  // Three texts of 255 bytes each are possible, so the end of the message, including later fields,
  // may be lost.
  if (out.size() > kMessageMax) out.resize(kMessageMax);
  return out;
}

}  // namespace

// Formats the message first and passes it to the private constructor, which needs the same text
// twice: for the base class and for messageText_. The narrowing keeps the low 16 bits, so 74501
// (0x12305) is treated as 8965 (0x2305).
EVTDBEngineError::EVTDBEngineError(uint32_t code)
    : EVTDBEngineError(code, GetEngineErrorMessage(static_cast<TErrorCode>(code))) {}

// The base class is initialized before any member, so the full text is put together from
// messageText before the move empties it; the move must stay in a member initializer. For code
// 8710 and table "orders" the base gets "VTDB Engine Error # 8710 Record not found in the table
// 'orders'".
EVTDBEngineError::EVTDBEngineError(uint32_t code, std::string messageText)
    : platform::EDatabaseError(kMessagePrefix + std::to_string(static_cast<TErrorCode>(code)) + " " + messageText),
      errorCode_(static_cast<TErrorCode>(code)),
      messageText_(std::move(messageText)) {
  // This lock covers only the copying below. The message was formatted earlier under a separate
  // lock, so message and copied fields are sure to describe the same failure only if the caller
  // holds the lock around the whole construction.
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  const TEngineErrorContext& context = Context();
  // From here on each value is copied, so a later raise on another thread can't change an
  // exception already in flight. ErrorNumber isn't copied, because errorCode_ comes from the
  // constructor's argument.
  osErrorCode_ = context.OsErrorCode;
  socketErrorCode_ = context.SocketErrorCode;
  contextServer_ = context.RemoteName;
  contextUser_ = context.UserName;
  contextDatabase_ = context.DatabaseName;
  contextTable_ = context.TableName;
  contextField_ = context.FieldName;
  contextIndex_ = context.IndexName;
  contextMessage_ = context.MessageText;
}

void RaiseEngineError(TErrorCode code, std::string_view remoteName, std::string_view userName,
                      std::string_view databaseName, std::string_view tableName, std::string_view fieldName,
                      std::string_view indexName, std::string_view messageText) {
  // Read the last errors before anything here can change them.
  int32_t osError = LastOSError();
  int32_t socketError = LastSocketError();
  // Held from filling the context until the throw leaves this function, so no other thread can
  // replace the context before the exception has its copies. Unwinding destroys the guard and
  // releases the lock before a handler in a caller runs.
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  ClearEngineErrorContext();
  SetEngineErrorContext(code, osError, socketError, remoteName, userName, databaseName, tableName, fieldName, indexName,
                        messageText);
  RaiseEngineException(code);
}

// Doesn't touch the context: the code comes from the argument, and the texts and the two system
// error codes are whatever was last recorded. Code that calls this directly should therefore call
// SetEngineErrorContext first, under the same hold of the lock.
void RaiseEngineException(TErrorCode code) {
  throw EVTDBEngineError(code);
}

// Uses the context as it is now, not as it was when an exception was thrown. For an exception
// already caught, its own MessageText() is the stable source, as another thread may have raised
// since.
std::string GetEngineErrorMessage(TErrorCode code) {
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  return FormatMessage(code);
}

// Returns a copy, so the text stays valid after the lock is released. FormatMessage calls this for
// each placeholder, which is one of the places where the lock is taken again by its holder.
std::string GetEngineErrorContextText(int index) {
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  const TEngineErrorContext& context = Context();
  switch (index) {
    case kRemote:
      return context.RemoteName;
    case kUser:
      return context.UserName;
    case kDatabase:
      return context.DatabaseName;
    case kTable:
      return context.TableName;
    case kField:
      return context.FieldName;
    case kIndex:
      return context.IndexName;
    case kMessage:
      return context.MessageText;
    case kOsError:
      return std::to_string(context.OsErrorCode);
    // Index 8, the socket error, has no enumerator because no message text uses it; it is
    // reachable only by callers passing the number.
    case kOsError + 1:
      return std::to_string(context.SocketErrorCode);
    default:
      return {};
  }
}

// The value belongs to the process, not to the calling thread, so it may come from another
// thread's raise. It also goes back to 0 after ClearEngineErrorContext.
TErrorCode GetLastEngineErrorCode() {
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  return Context().ErrorNumber;
}

TErrorCode GetExceptionErrorCode(const std::exception& error) {
  // The pointer form of dynamic_cast yields null for other types instead of throwing, and it also
  // matches classes derived from EVTDBEngineError.
  if (auto* engineError = dynamic_cast<const EVTDBEngineError*>(&error)) {
    return engineError->ErrorCode();
  }
  return VTDB_OSUNKNOWN;
}

TErrorCode GetExceptionErrorCode(const std::exception_ptr& error) {
  // This check must come first, since calling rethrow_exception with a null pointer is undefined
  // behaviour.
  if (!error) return VTDB_OSUNKNOWN;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Catching by reference keeps the real type of the exception, so the other overload can still
    // recognise an engine error behind std::exception.
    return GetExceptionErrorCode(e);
  } catch (...) {
    // Reached for thrown values that don't derive from std::exception, such as an int; nothing
    // escapes from this function as a result.
    return VTDB_OSUNKNOWN;
  }
}

// Reads only the constant table, so it needs no lock and doesn't depend on the current context.
std::string GetEngineErrorName(TErrorCode code) {
  const TErrorEntry* entry = FindEntry(code);
  return entry != nullptr ? entry->name : "";
}

// Translates the code to an array index, since the array has no placeholders for the gap. Negative
// codes give an empty string too.
std::string GetRemoteRequestName(int code) {
  int index;
  if (code >= 0 && code < kFirstGapCode) {
    index = code;
  } else if (code >= kAfterGapCode && code <= kLastRequestCode) {
    // Closes the gap by subtracting 3: code 120 becomes index 117, "REQUEST_TEXTINDEXPARAMS", and
    // code 138 becomes index 135, "REQUEST_DELETERECORDBLOCK".
    index = code - (kAfterGapCode - kFirstGapCode);
  } else {
    return {};
  }
  return kRemoteRequestNames[index];
}

// Overwrites every field of the context, so nothing of an earlier error remains, and a text passed
// as empty becomes empty. The guard protects only this one update; a caller that goes on to throw
// must hold the lock itself until the exception is built.
void SetEngineErrorContext(TErrorCode code, int32_t osErrorCode, int32_t socketErrorCode, std::string_view remoteName,
                           std::string_view userName, std::string_view databaseName, std::string_view tableName,
                           std::string_view fieldName, std::string_view indexName, std::string_view messageText) {
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  TEngineErrorContext& context = Context();
  context.ErrorNumber = code;
  context.OsErrorCode = osErrorCode;
  context.SocketErrorCode = socketErrorCode;
  context.RemoteName = ShortCopy(remoteName);
  context.UserName = ShortCopy(userName);
  context.DatabaseName = ShortCopy(databaseName);
  context.TableName = ShortCopy(tableName);
  context.FieldName = ShortCopy(fieldName);
  context.IndexName = ShortCopy(indexName);
  context.MessageText = ShortCopy(messageText);
}

void ClearEngineErrorContext() {
  std::lock_guard<std::recursive_mutex> guard(ErrorLock());
  // Assigning a fresh value applies the struct's default initializers, so the three numbers return
  // to 0 and the texts become empty; a field added to the struct is reset without a change here.
  Context() = TEngineErrorContext{};
}

// For callers that combine steps such as SetEngineErrorContext and RaiseEngineException. Each call
// needs one UnlockEngineErrors on the same thread, as the recursive lock is free only when the
// counts match. It isn't tied to a scope, so a caller that throws in between must arrange for the
// unlock during unwinding.
void LockEngineErrors() {
  ErrorLock().lock();
}
void UnlockEngineErrors() {
  ErrorLock().unlock();
}

// The error number can be dropped because RaiseEngineError fetches the socket error itself through
// LastSocketError.
void IgnoreSocketError(int /*socketError*/) {}

}  // namespace vt::tables
