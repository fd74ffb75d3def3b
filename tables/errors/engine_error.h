// Engine error codes, the process-wide error context and the engine exception.
//
// Every failure inside the table engine ends in RaiseEngineError: it records
// the code and up to seven context texts in EngineErrorContext (under the
// engine error lock) and throws EVTDBEngineError, whose message is
// "VTDB Engine Error # <code> <message text>". Code outside the engine
// recognises engine failures by that class and by the decimal code in the
// message (a damaged index shows as "8965").
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tables/dataset/database_error.h"

namespace vt::tables {

// Unsigned 16-bit engine error code; the high byte names the group
// (0x22 navigation, 0x23 corruption, 0x24 input/output, 0x28 locks, ...).
using TErrorCode = uint16_t;

inline constexpr TErrorCode VTDB_NONE = 0;
inline constexpr TErrorCode VTDB_BOF = 8705;
inline constexpr TErrorCode VTDB_EOF = 8706;
inline constexpr TErrorCode VTDB_KEYORRECDELETED = 8708;
inline constexpr TErrorCode VTDB_NOCURRREC = 8709;
inline constexpr TErrorCode VTDB_RECNOTFOUND = 8710;
inline constexpr TErrorCode VTDB_ENDOFBLOB = 8711;
inline constexpr TErrorCode VTDB_HEADERCORRUPT = 8961;
inline constexpr TErrorCode VTDB_FILECORRUPT = 8962;
inline constexpr TErrorCode VTDB_MEMOCORRUPT = 8963;
inline constexpr TErrorCode VTDB_INDEXCORRUPT = 8965;
inline constexpr TErrorCode VTDB_READERR = 9217;
inline constexpr TErrorCode VTDB_WRITEERR = 9218;
inline constexpr TErrorCode VTDB_FILEDELETEFAIL = 9220;
inline constexpr TErrorCode VTDB_FILENOACCESS = 9221;
inline constexpr TErrorCode VTDB_RECTOOBIG = 9477;
inline constexpr TErrorCode VTDB_TABLEFULL = 9479;
inline constexpr TErrorCode VTDB_INTERNALLIMIT = 9482;
inline constexpr TErrorCode VTDB_INDEXLIMIT = 9487;
inline constexpr TErrorCode VTDB_FLDLIMIT = 9492;
inline constexpr TErrorCode VTDB_OPENBLOBLIMIT = 9494;
inline constexpr TErrorCode VTDB_BLOBLIMIT = 9498;
inline constexpr TErrorCode VTDB_KEYVIOL = 9729;
inline constexpr TErrorCode VTDB_MINVALERR = 9730;
inline constexpr TErrorCode VTDB_MAXVALERR = 9731;
inline constexpr TErrorCode VTDB_REQDERR = 9732;
inline constexpr TErrorCode VTDB_OUTOFRANGE = 9985;
inline constexpr TErrorCode VTDB_PRIMARYKEYREDEFINE = 9993;
inline constexpr TErrorCode VTDB_INVALIDBLOBOFFSET = 9998;
inline constexpr TErrorCode VTDB_INVALIDFLDTYPE = 10000;
inline constexpr TErrorCode VTDB_INVALIDVCHKSTRUCT = 10006;
inline constexpr TErrorCode VTDB_INDEXNAMEREQUIRED = 10010;
inline constexpr TErrorCode VTDB_INVALIDPASSWORD = 10015;
inline constexpr TErrorCode VTDB_INVALIDINDEXNAME = 10022;
inline constexpr TErrorCode VTDB_INVALIDIDXDESC = 10023;
inline constexpr TErrorCode VTDB_INVALIDKEY = 10026;
inline constexpr TErrorCode VTDB_INDEXEXISTS = 10027;
inline constexpr TErrorCode VTDB_INVALIDBLOBLEN = 10029;
inline constexpr TErrorCode VTDB_INVALIDBLOBHANDLE = 10030;
inline constexpr TErrorCode VTDB_TABLEOPEN = 10031;
inline constexpr TErrorCode VTDB_INVALIDFIELDNAME = 10038;
inline constexpr TErrorCode VTDB_NOSUCHFILTER = 10050;
inline constexpr TErrorCode VTDB_INVALIDFILTER = 10051;
inline constexpr TErrorCode VTDB_INVALIDINDEXDELETE = 10055;
inline constexpr TErrorCode VTDB_LOCKED = 10241;
inline constexpr TErrorCode VTDB_UNLOCKFAILED = 10242;
inline constexpr TErrorCode VTDB_LOCKTIMEOUT = 10249;
inline constexpr TErrorCode VTDB_NEEDEXCLACCESS = 10253;
inline constexpr TErrorCode VTDB_RECLOCKFAILED = 10258;
inline constexpr TErrorCode VTDB_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TErrorCode VTDB_NOTABLOB = 10753;
inline constexpr TErrorCode VTDB_NOTINITIALIZED = 10758;
inline constexpr TErrorCode VTDB_OSENOENT = 11010;
inline constexpr TErrorCode VTDB_OSEMFILE = 11012;
inline constexpr TErrorCode VTDB_OSEACCES = 11013;
inline constexpr TErrorCode VTDB_OSEBADF = 11014;
inline constexpr TErrorCode VTDB_OSENOMEM = 11016;
inline constexpr TErrorCode VTDB_OSEINVMEM = 11017;
inline constexpr TErrorCode VTDB_OSENODEV = 11023;
inline constexpr TErrorCode VTDB_OSENOTSAM = 11025;
inline constexpr TErrorCode VTDB_OSUNKNOWN = 11047;
inline constexpr TErrorCode VTDB_REMOTECOMMLOST = 11276;
inline constexpr TErrorCode VTDB_REMOTEUNKNOWN = 11279;
inline constexpr TErrorCode VTDB_REMOTECONNECT = 11280;
inline constexpr TErrorCode VTDB_REMOTENOLOGIN = 11281;
inline constexpr TErrorCode VTDB_REMOTEMAXCONNECT = 11282;
inline constexpr TErrorCode VTDB_REMOTEADDRESSBLOCK = 11283;
inline constexpr TErrorCode VTDB_REMOTECALLBACK = 11284;
inline constexpr TErrorCode VTDB_REMOTECALLBACKERR = 11285;
inline constexpr TErrorCode VTDB_REMOTEVERSION = 11286;
inline constexpr TErrorCode VTDB_REMOTEINVLOGIN = 11287;
inline constexpr TErrorCode VTDB_REMOTENOTAUTH = 11288;
inline constexpr TErrorCode VTDB_REMOTENOTADMIN = 11289;
inline constexpr TErrorCode VTDB_REMOTEINVUSER = 11290;
inline constexpr TErrorCode VTDB_REMOTENOUSER = 11291;
inline constexpr TErrorCode VTDB_REMOTEDUPUSER = 11292;
inline constexpr TErrorCode VTDB_REMOTEINVDB = 11293;
inline constexpr TErrorCode VTDB_REMOTENODB = 11294;
inline constexpr TErrorCode VTDB_REMOTEDUPDB = 11295;
inline constexpr TErrorCode VTDB_REMOTEINVDBUSER = 11296;
inline constexpr TErrorCode VTDB_REMOTENODBUSER = 11297;
inline constexpr TErrorCode VTDB_REMOTEDUPDBUSER = 11298;
inline constexpr TErrorCode VTDB_REMOTEINVREQUEST = 11299;
inline constexpr TErrorCode VTDB_IMPORTERROR = 11300;
inline constexpr TErrorCode VTDB_EXPORTERROR = 11301;
inline constexpr TErrorCode VTDB_SQLPARSE = 11949;
inline constexpr TErrorCode VTDB_OLDVERSION = 12035;
inline constexpr TErrorCode VTDB_SEARCHCOLREQD = 12292;
inline constexpr TErrorCode VTDB_TABLEEXISTS = 13060;
inline constexpr TErrorCode VTDB_COMPRESS = 15001;
inline constexpr TErrorCode VTDB_UNCOMPRESS = 15002;
inline constexpr TErrorCode VTDB_CANNOTLOADLDDRV = 15878;

// The most recent raise of the whole process. Texts are short strings (at
// most 255 bytes); a context the raiser lacked is empty.
struct TEngineErrorContext {
  TErrorCode ErrorNumber = 0;
  int32_t OsErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string RemoteName;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string MessageText;
};

// The engine's exception. Constructed from EngineErrorContext, which the
// caller must have filled and must hold the engine error lock for; each
// exception keeps its own copies of the context. A dataset's error handler
// (EDatabaseError) catches it as well.
class EVTDBEngineError : public platform::EDatabaseError {
 public:
  // Only the low 16 bits of `code` are kept.
  explicit EVTDBEngineError(uint32_t code);

  TErrorCode ErrorCode() const { return errorCode_; }
  int32_t OSErrorCode() const { return osErrorCode_; }
  int32_t SocketErrorCode() const { return socketErrorCode_; }
  const std::string& ContextServer() const { return contextServer_; }
  const std::string& ContextUser() const { return contextUser_; }
  const std::string& ContextDatabase() const { return contextDatabase_; }
  const std::string& ContextTable() const { return contextTable_; }
  const std::string& ContextField() const { return contextField_; }
  const std::string& ContextIndex() const { return contextIndex_; }
  const std::string& ContextMessage() const { return contextMessage_; }
  // The code's message text alone (without the "VTDB Engine Error # " prefix).
  const std::string& MessageText() const { return messageText_; }

 private:
  EVTDBEngineError(uint32_t code, std::string messageText);

  TErrorCode errorCode_;
  int32_t osErrorCode_ = 0;
  int32_t socketErrorCode_ = 0;
  std::string contextServer_, contextUser_, contextDatabase_, contextTable_, contextField_, contextIndex_,
      contextMessage_;
  std::string messageText_;
};

// Records the code, the calling thread's last operating-system and socket
// errors and the seven texts (each cut to 255 bytes) in EngineErrorContext and
// throws EVTDBEngineError. Never returns. Thread-safe: all raises of the
// process are serialised by the engine error lock.
[[noreturn]] void RaiseEngineError(TErrorCode code, std::string_view remoteName = {}, std::string_view userName = {},
                                   std::string_view databaseName = {}, std::string_view tableName = {},
                                   std::string_view fieldName = {}, std::string_view indexName = {},
                                   std::string_view messageText = {});

// Throws EVTDBEngineError for the code from the current context. The caller
// holds the engine error lock (RaiseEngineError does).
[[noreturn]] void RaiseEngineException(TErrorCode code);

// The message text of a code formatted from the current context: each "%s"
// of the code's text filled in its fixed order; "An unknown error occurred"
// for a code without a text. At most 254 bytes.
std::string GetEngineErrorMessage(TErrorCode code);

// One context field as text: 0 remote, 1 user, 2 database, 3 table, 4 field,
// 5 index, 6 message, 7 OS error and 8 socket error in signed decimal; "" else.
std::string GetEngineErrorContextText(int index);

// ErrorNumber of the context, read under the lock; 0 before the first raise.
TErrorCode GetLastEngineErrorCode();

// The code of an engine exception; VTDB_OSUNKNOWN for anything else
// (including exceptions that are not std::exception, and a null pointer).
TErrorCode GetExceptionErrorCode(const std::exception& error);
TErrorCode GetExceptionErrorCode(const std::exception_ptr& error);

// Symbolic name of a code ("VTDB_INDEXCORRUPT"), "" for an unknown code.
std::string GetEngineErrorName(TErrorCode code);

// Name of a remote request code ("REQUEST_FIND" for 35), "" for 117 to 119
// and above 138.
std::string GetRemoteRequestName(int code);

// Internal steps of RaiseEngineError, exposed for the remote session, which
// passes a server's error on. Both require the engine error lock.
void SetEngineErrorContext(TErrorCode code, int32_t osErrorCode, int32_t socketErrorCode, std::string_view remoteName,
                           std::string_view userName, std::string_view databaseName, std::string_view tableName,
                           std::string_view fieldName, std::string_view indexName, std::string_view messageText);
void ClearEngineErrorContext();

// The engine error lock (recursive). Used only for the error context.
void LockEngineErrors();
void UnlockEngineErrors();

// Installed by the remote session as its socket layer's error procedure, so
// that socket failures surface as engine errors; does nothing.
void IgnoreSocketError(int socketError);

}  // namespace vt::tables
