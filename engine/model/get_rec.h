// TGetRec: one URL to fetch and, once fetched, one document or file to
// process, with its stream form (object type 2). TAskPassword: the records
// waiting for credentials.
//
// A record has one owner at a time and is used by one thread at a time; it
// has no lock. Records are not copyable (AssignFrom copies what a variant of
// a record shares); they may be moved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/containers/object_stream.h"
#include "foundation/files/byte_path_files.h"

namespace vt::engine {

class TConnection;
class TDClass;
class TParser;
struct TFTRec;

class TGetRec : public foundation::TClass {
 public:
  using TLinkURLEvent = std::function<void(TGetRec& record, std::string& url, int32_t kind, int32_t flag)>;

  // Every field empty, 0 or false; Retries the options' Retries (0 when negative).
  TGetRec();
  // Closes FileHandle; when both CopyFrom and CopyTo are set, deletes the
  // file CopyFrom, but only when it lies inside the engine's temporary folder
  // or the project's download folder (a record read from a foreign file must
  // not delete anything else).
  ~TGetRec() override;
  TGetRec(const TGetRec&) = delete;
  TGetRec& operator=(const TGetRec&) = delete;
  TGetRec(TGetRec&&) = default;
  TGetRec& operator=(TGetRec&&) = default;

  // Every field as a new record has it, each text keeping its room (a
  // record reused for the next found link). A field added below is
  // cleared here too.
  void ClearForReuse();

  // Copies the fields a form variant shares with its original.
  void AssignFrom(const TGetRec& source);

  // Reads the record's lines: see get_rec.cpp for the layout. Attaches the
  // project by IID (none for a "DID" line or an unknown IID).
  void ReadFromStream(foundation::TAnStream& stream) override;
  // The same from a block's lines given as views, into a record as a new
  // one has it; false, with the record untouched, when a key stands twice
  // (ReadFromStream then decides which of its lines counts).
  bool ReadFromLines(const std::vector<std::string_view>& lines);
  void WriteToStream(foundation::TAnStream& stream) override;

  std::string URL;
  bool Img = false;
  int32_t Lev = 0;
  int32_t AbsLev = 0;
  bool NewLev = false;
  std::string FName;
  std::string Temp;
  std::string Path;
  std::string RFile;
  TConnection* Client = nullptr;  // not owned
  bool InProgress = false;
  foundation::TFileHandle FileHandle;  // null: none
  TDClass* Project = nullptr;          // not owned
  std::string MIMEType;
  bool Restored = false;
  bool SubD = false;
  std::string Modf;
  int32_t OLen = 0;
  bool NeedPrimary = false;
  std::string InitWay;
  bool JavaClass = false;
  std::string ClassBase;
  int32_t Depth = 0;
  bool NotHTML = false;
  bool IsImage = false;
  bool ImgTagLink = false;
  std::string Referer;
  std::string URLPsw;
  std::string thrS;
  std::string thrD;
  bool Writable = false;
  bool DeleteTemp = false;
  TParser* Parser = nullptr;  // not owned
  int32_t Retries = 0;
  int32_t Redirects = 0;  // redirects followed from the record's first URL (not streamed)
  TFTRec* PFT = nullptr;  // one of the project's groups, or null
  std::string MovedFrom;
  std::string FirstURL;
  std::string MovedTo;
  std::string Anchor;
  bool ToOnNewFile = false;
  std::string PostData;
  int32_t MaxSize = 0;
  TLinkURLEvent OnLinkURL;
  std::string AskRealm;
  std::string LastSignature;
  std::string CopyFrom;
  std::string CopyTo;
  std::string WaitFor;
  std::string Header;
  std::string Cookie;
  bool Automatic = false;
  bool KeywordsNotFound = false;
  bool GZipped = false;
  bool ScriptFile = false;
  bool StartingURL = false;
  bool AbsoluteURLs = false;
  std::unique_ptr<char[]> ProbeBuffer;
  int32_t ProbeLength = 0;
  bool ForeignServer = false;
  std::string RTSPProxy;
  bool RFileExists = false;
  int32_t LinkFlags = 0;
  bool SniffType = false;
  bool KeepErrorPage = false;
  bool FNameFromPost = false;
  bool SingleURL = false;
  bool UseRefererForXML = false;
  std::unique_ptr<char[]> Buffer;  // a body kept in memory
  char* BufferEnd = nullptr;
  char* BufferLimit = nullptr;
  bool MultiStart = false;
  std::string LName;
  int64_t Size = 0;  // bytes of the saved file (a file may pass 2 GiB)
  int32_t StatusCode = 0;
  std::vector<std::string> AltURLs;
  std::string FoundURL;
  int32_t LinkKind = 0;
  bool ParseOnly = false;
  bool MediaLink = false;
  bool KeywordsChecked = false;
};

// The project the last record read from a stream was attached to; null once
// that project is freed. Main thread only.
extern TDClass* LastProjectByIID;

// The records that wait for credentials. Nothing assigns OnAskPassword yet,
// so Add refuses and the caller keeps its record.
class TAskPassword {
 public:
  using TAskEvent = std::function<void(TGetRec& record)>;

  // With OnAskPassword assigned, takes the record into Waiting and returns
  // true; otherwise false and `record` stays with the caller.
  bool Add(std::unique_ptr<TGetRec>& record);
  // Frees every waiting record, or those of `project`.
  void Clear();
  void RemoveProject(const TDClass* project);

  std::vector<std::unique_ptr<TGetRec>> Waiting;
  TAskEvent OnAskPassword;
};

// The process's list.
TAskPassword& AskPasswordList();

}  // namespace vt::engine
