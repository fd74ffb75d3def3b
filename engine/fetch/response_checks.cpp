// The response checks of a fetch: what the headers and the first bytes of a
// body decide (wanted at all, real content type, size and picture limits),
// where the body is kept while it arrives (memory or a temporary file), and
// the two content classifications the completion and the document processor
// share (parsed responses, Flash movies).
//
// Every refusal is an Abort with its reason: the connection logs
// "Aborted. " + reason and its done event runs before Abort returns, so the
// completion may already have freed the record. Nothing here touches the
// record after an Abort.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/admission/site_values.h"
#include "engine/admission/url_text.h"
#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations.h"
#include "engine/fetch/speed_limit.h"
#include "engine/handoff/hand_off.h"
#include "engine/model/banner_sizes.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/model/qn_class.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/data_folder.h"
#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"
#include "net/streams/stream_state.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"

namespace vt::engine {

namespace {

using TWords = std::initializer_list<std::string_view>;

// Refusal reasons.
constexpr char kTextImageExpected[] = "Image was expected";
constexpr char kTextImagesDisabled[] = "Images are disabled.";
constexpr char kTextVideosDisabled[] = "Videos are disabled.";
constexpr char kTextAudioDisabled[] = "Audio files are disabled.";
constexpr char kTextTooSmall[] = "The file length is too small.";
constexpr char kTextTooBig[] = "The file length is too big.";
constexpr char kTextPageTooBig[] = "The page is larger than ";
constexpr char kTextDimensionsPrefix[] = "The image dimensions are not allowed by the Project settings (";
constexpr char kTextCannotCreateTemp[] = "Cannot create a temporary file.";
constexpr char kTextCannotWriteTemp[] = "Cannot write the temporary file.";

// Types whose pictures the dimension probe can measure.
constexpr std::array<std::string_view, 8> kProbedImageTypes = {"image/gif", "image/jpeg", "image/png",   "image/x-png",
                                                               "image/jp2", "image/j2c",  "image/x-j2c", "image/j2k"};

// A live stream type the servers announce that plays as its plain form.
constexpr std::string_view kLiveRealAudioPrefix = "audio/x-pn-multirate-realaudio-liv";
constexpr char kRealAudioType[] = "audio/x-pn-realaudio";

// Error answers that count as content when they carry a page.
constexpr std::array<int32_t, 5> kIgnorableErrors = {300, 400, 403, 404, 500};
constexpr int64_t kErrorPageMinLength = 2000;

constexpr char kRefreshMeta[] = "<meta http-equiv='refresh'";

// ASF objects met by the Simple Index fix-up. Layout (little-endian):
// header object: 16 size (8); the data object starts at that size:
//   +0 identifier (16)  +16 object size (8)  +24 file id (16)
//   +40 total data packets (8)  +48 reserved (2)
constexpr char kAsfSimpleIndexId[] = "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB";
constexpr int32_t kAsfIdSize = 16;
constexpr int64_t kAsfHeaderSizeOffset = 16;
constexpr int64_t kAsfDataSizeOffset = 16;
constexpr int64_t kAsfDataPacketsOffset = 40;

bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

bool ContainsAnyOf(std::string_view s, TWords words) {
  return std::any_of(words.begin(), words.end(), [s](std::string_view w) { return Contains(s, w); });
}

// `suffixes` are lower case; `s` matches them in any letter case.
bool EndsWithAnyOf(std::string_view s, TWords suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [s](std::string_view x) { return foundation::StrEndsWithNoCase(s, x); });
}

// The record's group as an index of the project's groups; -1 for none.
int32_t GroupOf(const TGetRec& record) {
  if (record.Project == nullptr || record.PFT == nullptr) return -1;
  for (int32_t g = 0; g < kGroupCount; ++g) {
    if (record.PFT == &record.Project->Group(g)) return g;
  }
  return -1;
}

// Whether the transfer outlived an event of the owner: a handler may stop
// it, and its completion may have freed the record.
bool StillRunning(const net::THTTPClient& connection, uint64_t transfer) {
  return connection.Active && connection.TransferSerial() == transfer;
}

bool IsStartOrSingle(const TGetRec& record) {
  return record.StartingURL || record.SingleURL;
}

bool RegularFileExists(const std::string& path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

// The record's URL with the connection's credentials after "://".
std::string URLWithCredentials(const TGetRec& record, const net::THTTPClient& connection) {
  std::string url = record.URL;
  const size_t scheme = url.find("://");
  if (connection.User().empty() || scheme == std::string::npos) return url;
  url.insert(scheme + 3, connection.User() + ":" + connection.Password() + "@");
  return url;
}

// The size limits of the announced length (steps of the header check).
// False when the transfer was aborted.
bool CheckAnnouncedSize(TGetRec& record, net::THTTPClient& connection) {
  const int64_t length = connection.GetTotalSize();
  if (record.PFT == nullptr || length <= 0) return true;
  const TFTRec& group = *record.PFT;
  if (group.MinOn && length < int64_t{group.MinSize} * 1024) {
    connection.Abort(kTextTooSmall);
    return false;
  }
  if (group.MaxOn && length > int64_t{group.MaxSize} * 1024) {
    if (group.HandOff) {
      TDClass& project = *record.Project;
      HandOffToDownloadManager(URLWithCredentials(record, connection), record.Referer, record.FName, project.IID,
                               ApplicationMainWindow(), record.PostData,
                               foundation::DataFolder() + platform::kPathDelim + kHandOffBackFileName);
      if (QueueManager != nullptr && QueueManager->OnFileDone) {
        QueueManager->OnFileDone(record, length);
      }
    }
    connection.Abort(kTextTooBig);
    return false;
  }
  return true;
}

// Whether the response wants the picture-dimension probe.
bool WantsDimensionProbe(const TDClass& project, const std::string& mimeType) {
  const TImageDimensions& d = project.ImgDim;
  const bool limited = d.MinWidth > 0 || d.MaxWidth > 0 || d.MinHeight > 0 || d.MaxHeight > 0 || d.DimsEnabled;
  return limited && std::any_of(kProbedImageTypes.begin(), kProbedImageTypes.end(),
                                [&](std::string_view t) { return Contains(mimeType, t); });
}

// The checks that need the status and the project: the type group, search
// projects, disabled groups, an existing file, the announced size. False
// when the transfer was aborted.
bool CheckWantedResponse(TGetRec& record, net::THTTPClient& connection) {
  TDClass& project = *record.Project;
  const std::string& type = record.MIMEType;
  if (type.starts_with("text/")) {
    if (record.PFT == &project.Group(kImages)) record.PFT = &project.Group(kText);
  } else if (type.starts_with("image/")) {
    record.PFT = &project.Group(kImages);
  } else if (type.starts_with("video/")) {
    record.PFT = &project.Group(kVideo);
  }

  const bool parsable = IsParsable(type, record.FName);
  if (project.Search && !IsStartOrSingle(record) && !record.ScriptFile && !parsable) {
    connection.Abort("");
    return false;
  }
  const int32_t group = GroupOf(record);
  if (!parsable && !IsStartOrSingle(record) && !record.Img && group != kVideo && group != kAudio && group != kArchive) {
    connection.Abort(kTextImagesDisabled);
    return false;
  }
  if (record.PFT != nullptr && record.PFT->Skip && (group == kVideo || group == kAudio)) {
    connection.Abort(group == kVideo ? kTextVideosDisabled : kTextAudioDisabled);
    return false;
  }

  const int32_t mode = project.EffectiveMode();
  const bool media = ContainsAnyOf(type, {"image/", "video/", "audio/"});
  if ((mode == 2 || mode == 7 || (project.SkipMedia && media)) && !record.MultiStart && !record.SingleURL) {
    const std::string name = ContentDispositionName(connection.ResponseHeader, connection.ResponseHeaderIndex());
    const std::string folder = platform::FolderWithSeparator(record.FName, "/\\");
    if (!name.empty() && !folder.empty() && RegularFileExists(folder + name)) {
      connection.Abort("File " + folder + name + " already exists.");
      return false;
    }
  }

  if (!CheckAnnouncedSize(record, connection)) return false;

  if (!parsable && !IsStartOrSingle(record) && record.PFT != nullptr && record.PFT->Skip) {
    connection.Abort(kTextImagesDisabled);
    return false;
  }
  return true;
}

// --- the body ---------------------------------------------------------------

// The real type of a generic one from the first bytes; empty when they
// tell nothing.
std::string_view SniffedType(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n")) return "image/png";
  if (bytes.starts_with("GIF89")) return "image/gif";
  if (bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\xFF\xD9\xFF")) return "image/jpeg";
  if (FindNoCase(bytes, "<html>") != std::string_view::npos ||
      FindNoCase(bytes, "<!doctype html") != std::string_view::npos) {
    return "text/html";
  }
  return {};
}

// Opens a fresh temporary file for the body (Temp, FileHandle) and writes
// the memory body, which is freed, into it. False when no file could be made
// or written.
bool MoveBodyToTempFile(TGetRec& record) {
  record.Temp = NewEngineTempFile(DownloadTempFolder(), kDownloadTempPrefix);
  if (!record.Temp.empty()) record.FileHandle = foundation::OpenFileAlways(record.Temp);
  bool written = record.FileHandle != nullptr;
  if (written && record.Buffer) {
    written = foundation::FileWriteExact(record.FileHandle.get(), record.Buffer.get(),
                                         record.BufferEnd - record.Buffer.get());
  }
  record.Buffer.reset();
  record.BufferEnd = record.BufferLimit = nullptr;
  return written;
}

// Completes the ASF data object of a Windows Media capture before its Simple
// Index is appended: the data object's size and packet count are only known
// at the end. The header size comes from the stream, so nothing is written
// unless the whole data object header lies inside the file.
void CompleteAsfDataObject(platform::TFile* file, net::THTTPClient& connection) {
  const int64_t fileLength = foundation::FileSizeOfHandle64(file);
  char sizeBytes[4];
  if (fileLength < kAsfHeaderSizeOffset + 4 || !foundation::FileSeek64(file, kAsfHeaderSizeOffset) ||
      !foundation::FileReadExact(file, sizeBytes, 4)) {
    foundation::FileSeekEnd(file);
    return;
  }
  const int64_t dataStart = platform::ReadLittleEndian32(sizeBytes);
  if (dataStart > 0 && dataStart + kAsfDataPacketsOffset + 8 <= fileLength) {
    uint8_t field[8];
    platform::WriteLittleEndian64(field, static_cast<uint64_t>(fileLength - dataStart));
    if (foundation::FileSeek64(file, dataStart + kAsfDataSizeOffset)) foundation::FileWriteExact(file, field, 8);
    const net::TStreamState* stream = net::FindStreamState(connection);
    platform::WriteLittleEndian64(field, stream != nullptr ? stream->PacketCounter : 0);
    if (foundation::FileSeek64(file, dataStart + kAsfDataPacketsOffset)) foundation::FileWriteExact(file, field, 8);
  }
  foundation::FileSeekEnd(file);
}

// Writes a chunk to the open body file, after the stream rewrites some
// captures need first. False when it could not be written.
bool WriteToBodyFile(TGetRec& record, net::THTTPClient& connection, std::string_view chunk) {
  platform::TFile* file = record.FileHandle.get();
  const int32_t protocol = connection.Protocol();
  if ((protocol == net::kProtocolRtsp || protocol == net::kProtocolPnm) && chunk.starts_with(".RMF")) {
    // The capture sends its stream header again, rewritten.
    foundation::FileSeek64(file, 0);
  } else if (record.MIMEType == "video/x-ms-wmv" &&
             (protocol == net::kProtocolMms || protocol == net::kProtocolRtsp || protocol == net::kProtocolMmst) &&
             chunk.starts_with(std::string_view(kAsfSimpleIndexId, kAsfIdSize))) {
    CompleteAsfDataObject(file, connection);
  }
  return foundation::FileWriteExact(file, chunk.data(), static_cast<int64_t>(chunk.size()));
}

// Whether the completion may hand this body to the parse queue, where a
// body kept in memory stays until a parser takes it. Any other memory body
// is written out as soon as the transfer ends, so it stays in memory
// whatever the parse backlog.
bool MayWaitForParsing(const TGetRec& record) {
  return record.ScriptFile || record.JavaClass || record.MIMEType == "server-parsed" ||
         IsParsable(record.MIMEType, record.FName) || Contains(record.URL, ".swf");
}

// Keeps a chunk of the body: in memory while it is small, else in a
// temporary file. False when the body cannot be kept whole (the transfer was
// aborted, so no body with a hole is ever taken for the file).
bool StoreChunk(TGetRec& record, net::THTTPClient& connection, std::string_view chunk) {
  const auto length = static_cast<int64_t>(chunk.size());
  if (record.Buffer) {
    const int64_t held = record.BufferEnd - record.Buffer.get();
    // More than the announced size came: the body takes a whole block.
    if (length > record.BufferLimit - record.BufferEnd && record.BufferLimit - record.Buffer.get() < kMemoryBodyLimit &&
        held + length <= kMemoryBodyLimit) {
      auto block = std::make_unique_for_overwrite<char[]>(kMemoryBodyBlock);
      std::memcpy(block.get(), record.Buffer.get(), static_cast<size_t>(held));
      record.Buffer = std::move(block);
      record.BufferEnd = record.Buffer.get() + held;
      record.BufferLimit = record.Buffer.get() + kMemoryBodyLimit;
    }
    if (length <= record.BufferLimit - record.BufferEnd) {
      std::memcpy(record.BufferEnd, chunk.data(), chunk.size());
      record.BufferEnd += length;
      return true;
    }
  } else if (!record.FileHandle) {
    const int32_t protocol = connection.Protocol();
    const bool memoryProtocol =
        protocol == net::kProtocolHttp || protocol == net::kProtocolFtp || protocol == net::kProtocolHttps;
    // A page waits for the parser in memory while the bodies waiting there
    // stay within their budget.
    const int64_t waiting = QueueManager != nullptr ? QueueManager->ParseMemoryBytes() : 0;
    if (memoryProtocol && connection.GetTotalSize() <= kMemoryBodyLimit && length <= kMemoryBodyLimit &&
        (waiting + kMemoryBodyLimit + kParseMemoryPerRecord <= kParseMemoryBudget || !MayWaitForParsing(record))) {
      // A body of announced size gets a block of that size: a small picture
      // neither takes nor gives back a whole block, which costs the
      // allocator far more than a small one.
      const int64_t announced = connection.GetTotalSize();
      const int64_t room = announced > 0 ? std::max(announced, length) : kMemoryBodyLimit;
      record.Buffer = std::make_unique_for_overwrite<char[]>(
          static_cast<size_t>(room == kMemoryBodyLimit ? kMemoryBodyBlock : std::max<int64_t>(room, 1)));
      record.BufferLimit = record.Buffer.get() + room;
      std::memcpy(record.Buffer.get(), chunk.data(), chunk.size());
      record.BufferEnd = record.Buffer.get() + length;
      return true;
    }
  } else {
    if (WriteToBodyFile(record, connection, chunk)) return true;
    // A body with a hole must never be taken for the whole file.
    connection.Abort(kTextCannotWriteTemp);
    return false;
  }
  if (!MoveBodyToTempFile(record)) {
    connection.Abort(record.FileHandle ? kTextCannotWriteTemp : kTextCannotCreateTemp);
    return false;
  }
  if (foundation::FileWriteExact(record.FileHandle.get(), chunk.data(), length)) return true;
  connection.Abort(kTextCannotWriteTemp);
  return false;
}

// Whether a measured picture breaks the project's dimension limits.
bool DimensionsRefused(const TImageDimensions& limits, int32_t width, int32_t height) {
  if ((limits.MinWidth > 0 && width < limits.MinWidth) || (limits.MinHeight > 0 && height < limits.MinHeight) ||
      (limits.MaxWidth > 0 && width > limits.MaxWidth) || (limits.MaxHeight > 0 && height > limits.MaxHeight)) {
    return true;
  }
  if (!limits.DimsEnabled) return false;
  // Built by appending: the chained form trips a false overlap warning of
  // the optimiser.
  std::string size(1, ',');
  size += std::to_string(width);
  size += 'x';
  size += std::to_string(height);
  size += ',';
  // Banner sizes are refused with DimsEnabled when the project lists none.
  const std::string_view sizes = limits.Dims.empty() ? kBannerSizes : std::string_view(limits.Dims);
  return Contains(sizes, size);
}

// Feeds the chunk to the dimension probe. False when the transfer was aborted.
bool ProbeDimensions(TGetRec& record, net::THTTPClient& connection, const char* chunk, int32_t length) {
  if (!record.ProbeBuffer || chunk == nullptr) return true;
  // The probe looks at the first kProbeBufferSize bytes however the network
  // cuts them into chunks: a fast server may deliver them in one read.
  const int32_t room = kProbeBufferSize - record.ProbeLength;
  const bool overflows = length > room;
  const int32_t taken = overflows ? room : length;
  std::memcpy(record.ProbeBuffer.get() + record.ProbeLength, chunk, static_cast<size_t>(taken));
  record.ProbeLength += taken;
  int32_t width = 0, height = 0;
  if (!ProbeImageSize(record.MIMEType, record.ProbeBuffer.get(), record.ProbeLength, width, height)) {
    if (overflows) record.ProbeBuffer.reset();  // the measures are not in the first bytes
    return true;
  }
  record.ProbeBuffer.reset();
  if (record.Project == nullptr || !DimensionsRefused(record.Project->ImgDim, width, height)) return true;
  connection.Abort(kTextDimensionsPrefix + std::to_string(width) + "x" + std::to_string(height) + ").");
  return false;
}

}  // namespace

void OnResponseHeaders(TGetRec& record, net::THTTPClient& connection, bool& handled) {
  handled = false;
  record.MIMEType = connection.HeaderValue(net::THeaderKey::kContentType);
  for (char& c : record.MIMEType) c = platform::LowerAsciiChar(c);
  TDClass* project = record.Project;
  if (project != nullptr && project->DimLimits && GroupOf(record) == kImages && Contains(record.MIMEType, "text/")) {
    connection.Abort(kTextImageExpected);
    return;
  }
  if (record.MIMEType.starts_with(kLiveRealAudioPrefix)) record.MIMEType = kRealAudioType;
  const std::string& type = record.MIMEType;
  record.SniffType =
      type == "text/html" || type == "text/plain" || type == "application/octet-stream" || type.starts_with("image/");
  if (project == nullptr) return;

  // A fresh probe for every response: a retried record may hold the bytes
  // of its last attempt.
  record.ProbeBuffer.reset();
  record.ProbeLength = 0;
  if (WantsDimensionProbe(*project, type)) record.ProbeBuffer = std::make_unique<char[]>(kProbeBufferSize);
  if (project->IPAddr == 0) project->IPAddr = static_cast<int32_t>(connection.ConnectedAddress);
  if (project->OnCheckResponse) {
    bool abort = false;
    const uint64_t transfer = connection.TransferSerial();
    project->OnCheckResponse(record, &connection, abort);
    if (!StillRunning(connection, transfer)) return;
    if (abort) {
      connection.Abort("");
      return;
    }
  }

  int32_t status = connection.StatusCode;
  if (project->IgnoreErrors &&
      std::find(kIgnorableErrors.begin(), kIgnorableErrors.end(), status) != kIgnorableErrors.end() &&
      (record.KeepErrorPage || connection.GetTotalSize() > kErrorPageMinLength)) {
    status = 200;
  }
  if (status == 200 && !CheckWantedResponse(record, connection)) return;
  if (project->OnHeaders) project->OnHeaders(record, connection.ResponseHeader);
}

void OnResponseData(TGetRec& record, net::THTTPClient& connection, const char* chunk, bool& stop, int32_t length) {
  if (length <= 0) return;
  if (chunk != nullptr) {
    const std::string_view bytes(chunk, static_cast<size_t>(length));
    if (!record.KeepErrorPage && connection.StatusCode == 404 &&
        FindNoCase(record.URL, kRefreshErrorPageSite) != std::string::npos &&
        FindNoCase(bytes, kRefreshMeta) != std::string_view::npos) {
      record.KeepErrorPage = true;
    }
    if (record.SniffType && length > 10) {
      const std::string_view sniffed = SniffedType(bytes);
      if (!sniffed.empty()) record.MIMEType = sniffed;
      record.SniffType = false;
    }
    if (!StoreChunk(record, connection, bytes)) {
      stop = true;
      return;
    }
  }

  TDClass* project = record.Project;
  if (project != nullptr) project->LSize += length;
  AddReceivedBytes(connection, length);
  if (project != nullptr) {
    const uint64_t transfer = connection.TransferSerial();
    project->RaiseStateChange(4, length);
    if (!StillRunning(connection, transfer)) {
      stop = true;
      return;
    }
  }

  const TFTRec* group = record.PFT;
  if (group != nullptr && group->MaxOn && !group->HandOff &&
      connection.GetBytesReceived() > int64_t{group->MaxSize} * 1024) {
    stop = true;
    connection.Abort(kTextTooBig);
    return;
  }
  if (connection.GetBytesReceived() > Params().MaxParseSize && IsParsable(record.MIMEType, record.FName)) {
    stop = true;
    connection.Abort(std::string(kTextPageTooBig) + std::to_string(Params().MaxParseSize >> 20) + " MB.");
    return;
  }
  if (!ProbeDimensions(record, connection, chunk, length)) stop = true;
}

void WriteFileHeader(TGetRec& record, net::THTTPClient&, const char* bytes, int32_t& done, int32_t length) {
  platform::TFile* file = record.FileHandle.get();
  if (file == nullptr) {
    done = -1;
    return;
  }
  done = 0;
  if (length > 0 && bytes != nullptr && foundation::FileSeek64(file, 0) &&
      foundation::FileWriteExact(file, bytes, length)) {
    done = length;
  }
  // Later chunks go on at the end.
  foundation::FileSeekEnd(file);
}

// --- classifications ----------------------------------------------------------

namespace {

// What the rules of ParsableAnswer ask of the content type alone.
struct TTypeClass {
  bool parsable = false;   // parsable whatever the name
  bool plain = false;      // text/plain
  bool octets = false;     // application/octet-stream
  bool real = false;       // a RealNetworks type
  bool classData = false;  // a type a Java class or Authorware map comes as
};

TTypeClass ClassifyType(std::string_view type) {
  TTypeClass c;
  c.plain = Contains(type, "text/plain");
  c.octets = Contains(type, "application/octet-stream");
  c.real = Contains(type, "real");
  c.classData = ContainsAnyOf(type, {"application/octet-stream", "application/x-authorware-map", "text/plain"});
  c.parsable = type.empty() ||
               ContainsAnyOf(type, {"application/javascript", "x-javascript", "text/xml", "application/xml", "/rss+xml",
                                    "application/xhtml", "svg+xml", "text/html", "text/vnd.wap.wml", "model/vrml"}) ||
               // Movies and style sheets.
               ContainsAnyOf(type, {"application/x-shockwave-flash", "application/x-director", "text/css"}) ||
               // Playlists, torrents, documents, station files.
               ContainsAnyOf(type, {"video/x-ms-asf", "audio/x-ms-wax", "video/x-ms-wvx", "video/x-ms-wmv",
                                    "video/x-wvx", "application/vnd.rn-realtext", "application/vnd.rn-rmadriver",
                                    "application/smil", "application/x-bittorrent", "audio/x-scpls",
                                    "application/metalink", "audio/x-pn-realaudio", "video/quicktime"}) ||
               Contains(type, "audio/x-mpegurl") || Contains(type, "application/x-dmbproject");
  return c;
}

// The class of `type`: a crawl's files come with a handful of types, so the
// last one is kept, per thread, and most files cost one comparison.
const TTypeClass& ClassOfType(std::string_view type) {
  thread_local std::string lastType;
  thread_local TTypeClass lastClass = ClassifyType({});
  if (type != lastType) {
    lastClass = ClassifyType(type);
    lastType.assign(type);
  }
  return lastClass;
}

bool ParsableAnswer(std::string_view type, std::string_view name);

}  // namespace

bool IsParsable(const std::string& mimeType, const std::string& localName) {
  // A file is asked about several times on its way (its headers, its end,
  // its saving) with the same type and name: the last answer is kept, per
  // thread, with what it was given.
  thread_local std::string lastType, lastName;
  thread_local bool lastAnswer = false, asked = false;
  if (asked && localName == lastName && mimeType == lastType) return lastAnswer;
  lastAnswer = ParsableAnswer(mimeType, localName);
  lastType.assign(mimeType);
  lastName.assign(localName);
  asked = true;
  return lastAnswer;
}

namespace {

// The name's extension from its last "." on ("" without one): a name ends
// in a suffix that holds one "." only, at its start, exactly when its
// extension is that suffix.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// `extensions` are lower case, each with its one "." first; `ext` matches
// them in any letter case.
bool ExtensionIsAnyOf(std::string_view ext, TWords extensions) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [ext](std::string_view x) { return ext.size() == x.size() && platform::EqualNoCase(ext, x); });
}

// Whether `name` holds ".asx@" in any letter case: a playlist's name with
// a query.
bool HoldsPlaylistQuery(std::string_view name) {
  for (size_t at = name.find('@', 4); at != std::string_view::npos; at = name.find('@', at + 1)) {
    if (platform::EqualNoCase(name.substr(at - 4, 4), ".asx")) return true;
  }
  return false;
}

bool ParsableAnswer(std::string_view type, std::string_view name) {
  // The name's letter case does not matter; it is compared as it is, not
  // lowered into a copy.
  const TTypeClass& c = ClassOfType(type);
  const std::string_view ext = ExtensionOf(name);
  const bool parsable = c.parsable || ExtensionIsAnyOf(ext, {".ivr", ".swf", ".css"}) ||
                        // The text forms of scripts and lists.
                        (c.plain && ExtensionIsAnyOf(ext, {".ssi", ".xsl", ".rt", ".wma"})) ||
                        (c.octets && ExtensionIsAnyOf(ext, {".toc", ".js", ".smil", ".dtd"})) ||
                        // Pages served as text, playlists, torrents, documents.
                        (c.plain && (ExtensionIsAnyOf(ext, {".shtml"}) || EndsWithAnyOf(name, {"xml"}))) ||
                        ExtensionIsAnyOf(ext, {".asx", ".torrent", ".ram", ".pdf", ".nsc"}) ||
                        HoldsPlaylistQuery(name) || (c.real && ExtensionIsAnyOf(ext, {".smil"})) ||
                        // Station files and Java classes.
                        ExtensionIsAnyOf(ext, {".m3u", ".rpm"}) ||
                        (c.classData && ExtensionIsAnyOf(ext, {".aam", ".class"}));
  // An FTP folder listing is parsed only in its page form.
  if (parsable && type.empty() && (ContainsNoCase(name, "\\ftp@") || ContainsNoCase(name, "/ftp@"))) {
    return ContainsNoCase(name, ".htm");
  }
  return parsable;
}

}  // namespace

bool IsFlashMovie(const std::string& mimeType, const std::string& localName) {
  return ContainsAnyOf(mimeType, {"application/x-shockwave-flash", "application/x-director"}) ||
         EndsWithAnyOf(localName, {".swf"});
}

// --- picture sizes --------------------------------------------------------------

namespace {

// A bounded reader of big-endian fields: every read past the end fails.
class TByteReader {
 public:
  TByteReader(const char* bytes, int64_t length) : bytes_(bytes), length_(length) {}
  bool Has(int64_t offset, int64_t count) const { return offset >= 0 && count >= 0 && offset <= length_ - count; }
  bool BE16(int64_t offset, uint32_t& value) const {
    if (!Has(offset, 2)) return false;
    value = platform::ReadBigEndian16(bytes_ + offset);
    return true;
  }
  bool BE32(int64_t offset, uint32_t& value) const {
    if (!Has(offset, 4)) return false;
    value = platform::ReadBigEndian32(bytes_ + offset);
    return true;
  }
  int64_t Length() const { return length_; }
  const char* Bytes() const { return bytes_; }

 private:
  const char* bytes_;
  int64_t length_;
};

bool TakeSize(uint32_t width, uint32_t height, int32_t& outWidth, int32_t& outHeight) {
  if (width > INT32_MAX || height > INT32_MAX) return false;
  outWidth = static_cast<int32_t>(width);
  outHeight = static_cast<int32_t>(height);
  return true;
}

bool ProbeGif(const TByteReader& r, int32_t& width, int32_t& height) {
  if (!r.Has(0, 10) || std::memcmp(r.Bytes(), "GIF", 3) != 0) return false;
  return TakeSize(platform::ReadLittleEndian16(r.Bytes() + 6), platform::ReadLittleEndian16(r.Bytes() + 8), width,
                  height);
}

bool ProbePng(const TByteReader& r, int32_t& width, int32_t& height) {
  uint32_t w = 0, h = 0;
  if (!r.Has(0, 24) || std::memcmp(r.Bytes(), "\x89PNG\r\n\x1A\n", 8) != 0 ||
      std::memcmp(r.Bytes() + 12, "IHDR", 4) != 0)
    return false;
  return r.BE32(16, w) && r.BE32(20, h) && TakeSize(w, h, width, height);
}

enum class TScanEnd { kFound, kFailed, kOtherFormat };

// JPEG markers: SOI and EOI stand alone, every other marker carries a length
// that counts from the marker's end; the start-of-frame markers hold the
// height and width after the length and one precision byte.
TScanEnd ScanJpeg(const TByteReader& r, int32_t& width, int32_t& height) {
  int64_t at = 0;
  while (true) {
    uint32_t word = 0, length = 0;
    if (!r.BE16(at, word) || word < 0xFF00) return TScanEnd::kFailed;
    const uint32_t marker = word & 0xFF;
    at += 2;
    if (marker == 0xD8) continue;
    if (marker == 0xD9) return TScanEnd::kOtherFormat;
    if (!r.BE16(at, length)) return TScanEnd::kFailed;
    if (marker == 0xDA) return TScanEnd::kOtherFormat;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      uint32_t h = 0, w = 0;
      if (!r.BE16(at + 3, h) || !r.BE16(at + 5, w)) return TScanEnd::kFailed;
      return TakeSize(w, h, width, height) ? TScanEnd::kFound : TScanEnd::kFailed;
    }
    if (length < 2) return TScanEnd::kFailed;  // would not move on
    at += length;
  }
}

// JPEG 2000 codestream markers: SOC and the markers ending in D8 or D9 stand
// alone; SIZ holds, after its length and capabilities, Xsiz and Ysiz.
bool ScanCodestream(const TByteReader& r, int32_t& width, int32_t& height) {
  int64_t at = 0;
  while (true) {
    uint32_t word = 0, length = 0;
    if (!r.BE16(at, word) || word < 0xFF00) return false;
    const uint32_t marker = word & 0xFF;
    at += 2;
    if (marker == 0x4F || marker == 0xD8) continue;
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (!r.BE16(at, length)) return false;
    if (marker == 0x51) {
      uint32_t w = 0, h = 0;
      return r.BE32(at + 4, w) && r.BE32(at + 8, h) && TakeSize(w, h, width, height);
    }
    if (length < 2) return false;
    at += length;
  }
}

}  // namespace

bool ProbeImageSize(const std::string& mimeType, const char* bytes, int64_t length, int32_t& width, int32_t& height) {
  if (bytes == nullptr || length < 10) return false;
  const TByteReader reader(bytes, length);
  if (Contains(mimeType, "gif")) return ProbeGif(reader, width, height);
  if (Contains(mimeType, "png")) return ProbePng(reader, width, height);
  if (Contains(mimeType, "jpeg") || Contains(mimeType, "jpg")) {
    const TScanEnd end = ScanJpeg(reader, width, height);
    if (end != TScanEnd::kOtherFormat) return end == TScanEnd::kFound;
    return ScanCodestream(reader, width, height);
  }
  if (ContainsAnyOf(mimeType, {"j2c", "jp2", "j2k"})) return ScanCodestream(reader, width, height);
  return false;
}

// --- the server's file name ------------------------------------------------------

namespace {

constexpr size_t kMaxProposedName = 255;

// A proposed name that could be stored: not empty, not only dots and
// blanks, no control bytes, not too long.
bool UsableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxProposedName) return false;
  if (name.find_first_not_of(". ") == std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

std::string ContentDispositionName(std::string_view responseHeader, const net::THeaderIndex& index) {
  const std::string_view value = index.Value(responseHeader, net::THeaderKey::kContentDisposition);
  const size_t at = value.find("filename=");
  if (at == std::string_view::npos) return {};
  std::string name(value.substr(at + 9));
  if (!name.empty() && name.back() == '"') name.pop_back();
  if (!name.empty() && name.back() == ';') name.pop_back();
  if (!name.empty() && (name.front() == '"' || name.front() == '\'')) {
    const char quote = name.front();
    name.erase(0, 1);
    const size_t end = name.find(quote);
    if (end != std::string::npos) name.resize(end);
  }
  for (const auto& [code, text] : {std::pair<std::string_view, std::string_view>{"%2B", "+"},
                                   {"%20", " "},
                                   {"%28", "("},
                                   {"%29", ")"},
                                   {"%5B", "["},
                                   {"%5D", "]"}}) {
    name = ReplaceAllNoCase(name, code, text);
  }
  name = ReplaceAllNoCase(name, "%", "_25");
  // A proposal is a file name, never a path: only its last component counts.
  name = platform::NameOf(name, "/\\");
  return UsableName(name) ? name : std::string();
}

}  // namespace vt::engine
