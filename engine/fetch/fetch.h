// Fetching a record: from the queue manager's pick to a saved, parsed or
// dropped file.
//
// FetchRecord prepares a connection for a record and starts it; the
// connection then reports to the record through the handlers below (headers,
// data, header rewrites, local files, cookies, torrent files) and ends with
// CompleteFetch, which decides what becomes of the record: retried, sent on
// after a redirect, saved (SaveCompleteAnswer), handed to parsing, or
// dropped. Everything here runs on the main thread.
//
// Ownership: while a record is fetched it stays in its project's queue
// (TQueue::Records); the queue owns it and the connection only points at it.
// The completion takes it out of the queue when it is done with it and from
// then on holds it in a unique_ptr that every end state below consumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/client/header_index.h"

namespace vt::net {
class THTTPClient;
}

namespace vt::engine {

class TConnection;
class TDClass;
class TGetRec;

// --- starting a fetch (fetch_record.cpp) --------------------------------------

// Decides whether the record is fetched (project limits, free disk space, an
// existing file that needs no new copy), prepares the connection and starts
// it. On return the record belongs to whatever took it: the connection (and
// its queue), the completion (an existing file taken as not modified), its
// queue again, or nobody (freed).
void FetchRecord(TGetRec& record, TConnection& connection);

// A proxy entry: ["kind,"]["user"[":"password]"@"]host[":"port].
// False (kind 0, the other outputs untouched) when the entry is no proxy.
bool ParseProxyEntry(const std::string& entry, int32_t& kind, std::string& host, int32_t& port, std::string& user,
                     std::string& password);
// Writes the connection's five proxy fields from `entry`; an entry that is
// no proxy only sets the kind to direct.
void ApplyProxyEntry(net::THTTPClient& connection, const std::string& entry);
// The next usable entry of the global proxy list for a protocol code, moving
// the shared rotation index; empty when none is usable.
std::string NextGlobalProxy(int32_t protocol);

// The free-space query of the disk-space check: bytes free on the disk of a
// path, negative when unknown. Tests install their own; null restores
// GetFreeDiskSpace. Main thread. While the last answer for a project lay more
// than 1 GiB above the minimum, up to 16 of its next files within a second
// pass without a query; nearer the minimum every file asks.
using TFreeDiskSpaceProbe = std::function<int64_t(const std::string& path)>;
void SetFreeDiskSpaceProbe(TFreeDiskSpaceProbe probe);
// What the last low-disk stop left for the main window: its message and the
// path whose disk was short of space (both empty until one happened).
const std::string& LowDiskMessage();
const std::string& LowDiskPath();

// Connection handlers of the record (installed by FetchRecord).
void SupplyCookie(TGetRec& record, net::THTTPClient& connection, std::string& cookie);
void ReportTorrentFile(TGetRec& record, net::THTTPClient& connection, const std::string& fileName);
void GetExistingFile(TGetRec& record, net::THTTPClient& connection, std::string& fileName);

// --- response checks (response_checks.cpp) ------------------------------------

// The end of the response headers: may abort the transfer with a reason
// (the connection then completes with code 3). `handled` stays false.
void OnResponseHeaders(TGetRec& record, net::THTTPClient& connection, bool& handled);
// One chunk of the body: sniffing, memory body or temporary file, counters,
// speed limit, size limit while reading, picture-dimension probe.
void OnResponseData(TGetRec& record, net::THTTPClient& connection, const char* chunk, bool& stop, int32_t length);
// Writes `bytes` at offset 0 of the record's open file; `done` = bytes
// written, or -1 without an open file.
void WriteFileHeader(TGetRec& record, net::THTTPClient& connection, const char* bytes, int32_t& done, int32_t length);

// Whether a response of this type and local name goes to the document parser.
bool IsParsable(const std::string& mimeType, const std::string& localName);
bool IsFlashMovie(const std::string& mimeType, const std::string& localName);
// Width and height of a GIF, PNG, JPEG or JPEG 2000 codestream from its
// first bytes; false when they are not there (yet).
bool ProbeImageSize(const std::string& mimeType, const char* bytes, int64_t length, int32_t& width, int32_t& height);
// The file name the server proposes in "content-disposition:", reduced to a
// plain name (no folders, no "..", no control bytes); empty when none or when
// the proposal is not a usable name. `index`, when it indexes the header,
// spares its search.
std::string ContentDispositionName(std::string_view responseHeader,
                                   const net::THeaderIndex& index = net::THeaderIndex());

// The memory body's size: 102,400 bytes used of a block of 104,800.
inline constexpr int32_t kMemoryBodyLimit = 102400;
inline constexpr int32_t kMemoryBodyBlock = 104800;
// What the bodies in memory waiting for the parser may hold together (see
// TQueueManager::ParseMemoryBytes); past it a body goes to a temporary file.
inline constexpr int64_t kParseMemoryBudget = int64_t{64} << 20;
// What a waiting record with a memory body counts besides its bytes.
inline constexpr int64_t kParseMemoryPerRecord = 2048;
// The picture-dimension probe's buffer.
inline constexpr int32_t kProbeBufferSize = 50000;

// --- completion (complete_fetch.cpp) ------------------------------------------

// The connection's done event: closes the transfer, checks the body, and
// dispatches on the status (retry, redirect, 304, 305, 401, errors; 200 goes
// to SaveCompleteAnswer).
void CompleteFetch(TGetRec& record, net::THTTPClient& connection, int32_t doneCode);
// Takes the first alternative URL as the record's URL (appending it again at
// the end unless `rotate`); false when there is none.
bool NextAltURL(TGetRec& record, bool rotate);
// The full-text index's intake: a finished record (saved, or unchanged on
// the server) is offered to it. Empty, and so a no-op, until the index
// exists. Main thread.
extern std::function<void(TGetRec& record)> OfferToFullTextIndex;

// --- end states shared by the completion and the saving (fetch_outcomes.cpp) --

// The run mode that keeps no statistics.
inline constexpr int32_t kQuietRunMode = 7;

// Deletes Temp (when set) and clears it; frees the memory body.
void DiscardBody(TGetRec& record);
// Retry: DiscardBody, ParseCount - 1, and the record back into its project's
// queue (not at the front). `record` is null afterwards.
void RetryRecord(std::unique_ptr<TGetRec>& record);
// Drop: DiscardBody, ParseCount - 1, the project's finish check when its
// queue and parse counts are both 0, and the record freed.
void DropRecord(std::unique_ptr<TGetRec>& record);
// Takes the record out of its project's queue and gives it to the caller.
// Null when it is in no queue: then someone else owns it, and the caller
// must neither free it nor keep it.
std::unique_ptr<TGetRec> TakeFromQueue(TGetRec& record);

// --- saving (save_file.cpp) ---------------------------------------------------

// The complete 200 answer: final place, content filters, counters,
// description, then parsing or the move into place and the file-saved event.
// `headerIndex`, when given, indexes the record's header (the connection may
// hold another answer's by then).
void SaveCompleteAnswer(std::unique_ptr<TGetRec>& record, net::THTTPClient& connection,
                        const net::THeaderIndex* headerIndex = nullptr);
// Whether the saved body goes to the document parser: by its type and name,
// then the project's skip masks and the first bytes of media sent under a
// page's name. A "server-parsed" type becomes "text/html" in `type`.
bool ParseDecision(TGetRec& record, std::string& type);
// Writes the "302 File moved" stub at MovedFrom pointing at MovedTo. Returns
// the stub's own record only while `record` is still on a connection;
// otherwise the stub is announced and freed here (null).
std::unique_ptr<TGetRec> WriteMovedPage(TGetRec& record);
// The path of `to` relative to the folder of `from` ("../" per level).
std::string RelativeMovedPath(const std::string& from, const std::string& to);
// Turns a file that stands where a folder of `path` is needed into that
// folder's default page. Never touches anything above the project's download
// folder.
void FileToFolder(TGetRec& record, const std::string& path);
// A saving whose body is placed or copied by a file operation goes on once
// the operation has ended: the worker posts one kMsgFileOperationEnded to
// the queue window for a burst of ended operations, whose handler calls this
// to go on with every saving ended so far. The main thread never waits for
// a placement. Main thread.
void FileOperationEnded();
// The operations of the savings queued in a pass of the main loop wake a
// worker together: the first posts kMsgFileOperationsQueued to the queue
// window, whose handler calls this. Main thread.
void FileOperationsQueued();
// Savings waiting for their file operation.
size_t WaitingSaveCount();
// Frees the waiting savings of `project` (of every project when null)
// without touching their projects: for a project or queue manager that goes
// before their operations end.
void DropWaitingSaves(const TDClass* project);
// Hands the record to the parse queue with the given source and destination.
void ParseHandOff(std::unique_ptr<TGetRec>& record, const std::string& source, const std::string& destination,
                  bool writable, bool deleteSource);

}  // namespace vt::engine
