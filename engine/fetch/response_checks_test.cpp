#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/fetch/fetch.h"
#include "engine/fetch/speed_limit.h"
#include "engine/handoff/hand_off.h"
#include "engine/handoff/hand_off_test_support.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_threads.h"
#include "engine/scheduler/connection_test_support.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/files/data_folder.h"
#include "net/client/http_client.h"
#include "net/streams/stream_state.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"

namespace vt::engine {
namespace {

// Little-endian and big-endian fields for the picture and stream fixtures.
std::string Le(uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
std::string Be(uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string Gif(uint32_t width, uint32_t height) {
  return "GIF89a" + Le(width, 2) + Le(height, 2) + std::string(20, '\0');
}
std::string Png(uint32_t width, uint32_t height) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + Be(13, 4) + "IHDR" + Be(width, 4) + Be(height, 4) + std::string(9, '\0');
}
// A JPEG marker segment: marker, length (counting itself), payload.
std::string Segment(uint8_t marker, const std::string& payload) {
  return std::string("\xFF", 1) + static_cast<char>(marker) + Be(payload.size() + 2, 2) + payload;
}
std::string Jpeg(uint32_t width, uint32_t height, size_t exifBytes = 16, uint8_t frame = 0xC0) {
  return std::string("\xFF\xD8", 2) + Segment(0xE1, "Exif" + std::string(exifBytes, 'e')) +
         Segment(0xDB, std::string(65, 'q')) + Segment(frame, "\x08" + Be(height, 2) + Be(width, 2) + "\x03") +
         Segment(0xDA, std::string(10, 's')) + std::string(100, 'd') + "\xFF\xD9";
}
// A JPEG 2000 codestream: SOC, SIZ (capabilities, Xsiz, Ysiz, offsets...).
std::string Codestream(uint32_t width, uint32_t height) {
  return std::string("\xFF\x4F", 2) + std::string("\xFF\x51", 2) + Be(41, 2) + Be(0, 2) + Be(width, 4) + Be(height, 4) +
         std::string(29, '\0') + "\xFF\x90" + std::string(20, 'x');
}

class ResponseChecksTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Params().TempDir = Path("tmp") + "/";
    Fresh();
  }
  void TearDown() override {
    EngineThreads(TEngineThreadKind::kHandOff).EndAll();
    Forget();
    CurrentSpeedLimit = 0;
    ResetSpeedCounter();
    EngineTest::TearDown();
  }
  void Forget() {
    record_.reset();
    client_.reset();
    project_.reset();
  }
  // A new project, record and client; nothing recorded yet.
  void Fresh() {
    Forget();
    results_.clear();
    doneCodes_.clear();
    project_ = std::make_unique<TDClass>();
    project_->ResetDefaults();
    project_->IID = 7;
    project_->IgnoreErrors = false;
    record_ = std::make_unique<TGetRec>();
    record_->Project = project_.get();
    record_->URL = "http://pics.example/a/photo.jpg";
    record_->FName = Path("dl/pics.example/a/photo.jpg");
    record_->PFT = &project_->Group(kImages);
    record_->StartingURL = true;
    client_ = std::make_unique<net::THTTPClient>(true);
    client_->SetURL(record_->URL);
    client_->Active = true;  // a running transfer: Abort logs and completes
    client_->OnLog = [this](net::THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      if (kind == net::kLogResult) results_.push_back(text);
    };
    client_->OnDone = [this](net::THTTPClient&, int32_t code, uint8_t) { doneCodes_.push_back(code); };
    CurrentSpeedLimit = 0;
    ResetSpeedCounter();
  }

  void Respond(int32_t status, const std::string& type, int64_t length, const std::string& more = "") {
    client_->StatusCode = status;
    client_->TotalSize = length;
    client_->ResponseHeader = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n" + more;
    if (length > 0) client_->ResponseHeader += "Content-Length: " + std::to_string(length) + "\r\n";
    client_->ResponseHeader += "\r\n";
  }
  // The headers handler; the abort reason ("" for none, "Aborted. ..." else).
  std::string Headers() {
    bool handled = true;
    OnResponseHeaders(*record_, *client_, handled);
    EXPECT_FALSE(handled);
    return Aborted();
  }
  // Delivers `body` in chunks as the client does (Position counted first);
  // stops where the handler says. True when every byte was delivered.
  bool Feed(const std::string& body, size_t chunk = 4096) {
    for (size_t at = 0; at < body.size(); at += chunk) {
      const size_t n = std::min(chunk, body.size() - at);
      client_->Position += static_cast<int64_t>(n);
      bool stop = false;
      OnResponseData(*record_, *client_, body.data() + at, stop, static_cast<int32_t>(n));
      if (stop) return false;
    }
    return true;
  }
  std::string Aborted() const {
    for (const std::string& line : results_) {
      if (line.rfind("Aborted. ", 0) == 0) return line;
    }
    return "";
  }
  int64_t MemoryBody() const { return record_->Buffer ? record_->BufferEnd - record_->Buffer.get() : -1; }
  std::string TempContent() {
    record_->FileHandle.reset();
    return ReadFile(record_->Temp);
  }

 public:  // the case tables' set-up steps reach these
  std::unique_ptr<TDClass> project_;
  std::unique_ptr<TGetRec> record_;
  std::unique_ptr<net::THTTPClient> client_;
  std::vector<std::string> results_;
  std::vector<int32_t> doneCodes_;
};

// --- storage -------------------------------------------------------------------

TEST_F(ResponseChecksTest, SmallBodiesStayInMemoryLargerOnesGoToAnEngineTempFile) {
  struct Case {
    const char* name;
    const char* url;
    int64_t announced;
    size_t size;
    size_t chunk;
    bool memory;
  } cases[] = {
      {"102,400 bytes over http", "http://h.example/f", 102400, 102400, 4096, true},
      {"102,401 bytes over http", "http://h.example/f", 102401, 102401, 4096, false},
      {"102,401 bytes, no length", "http://h.example/f", 0, 102401, 4096, false},
      {"one chunk of 102,400", "http://h.example/f", 0, 102400, 102400, true},
      {"one chunk of 102,401", "http://h.example/f", 0, 102401, 102401, false},
      {"small over ftp", "ftp://h.example/f", 10, 10, 10, true},
      {"small over https", "https://h.example/f", 0, 300, 100, true},
      {"small over rtsp", "rtsp://h.example/f", 0, 300, 100, false},
      // More than announced: the body grows within the same bound.
      {"10 announced, 5,000 came", "http://h.example/f", 10, 5000, 4096, true},
      {"10 announced, 102,400 came", "http://h.example/f", 10, 102400, 1000, true},
      {"10 announced, 102,401 came", "http://h.example/f", 10, 102401, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    record_->PFT = nullptr;
    client_->SetURL(c.url);
    Respond(200, "application/zip", c.announced);
    std::string body(c.size, 'b');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(Headers(), "");
    EXPECT_TRUE(Feed(body, c.chunk));
    if (c.memory) {
      EXPECT_EQ(MemoryBody(), static_cast<int64_t>(c.size));
      EXPECT_EQ(std::string(record_->Buffer.get(), c.size), body);
      EXPECT_GE(record_->BufferLimit - record_->Buffer.get(), static_cast<int64_t>(c.size));
      EXPECT_LE(record_->BufferLimit - record_->Buffer.get(), kMemoryBodyLimit);
      EXPECT_TRUE(record_->Temp.empty());
    } else {
      EXPECT_FALSE(record_->Buffer);
      ASSERT_FALSE(record_->Temp.empty());
      // An engine temp file in TempDir, so the stale-file clean-up knows it.
      EXPECT_EQ(record_->Temp.rfind(Path("tmp") + "/htt", 0), 0u) << record_->Temp;
      EXPECT_EQ(EngineTempFileOwner(record_->Temp, kDownloadTempPrefix), static_cast<int32_t>(getpid()));
      EXPECT_EQ(TempContent(), body);
      platform::DeleteFile(record_->Temp);
    }
  }
}

TEST_F(ResponseChecksTest, TempFileThatCannotBeMadeStopsTheTransfer) {
  WriteFile("blocked", "a file where the temporary folder should be");
  Params().TempDir = Path("blocked/sub") + "/";
  client_->SetURL("rtsp://h.example/f");
  Respond(200, "application/zip", 0);
  Headers();
  EXPECT_FALSE(Feed("some bytes"));
  EXPECT_EQ(Aborted(), "Aborted. Cannot create a temporary file.");
  EXPECT_EQ(doneCodes_, std::vector<int32_t>{net::kDoneAborted});
  EXPECT_FALSE(record_->FileHandle);
  EXPECT_FALSE(record_->Buffer);
}

TEST_F(ResponseChecksTest, BodyFileThatCannotBeWrittenStopsTheTransfer) {
  WriteFile("readonly.bin", "");
  client_->SetURL("rtsp://h.example/f");
  Respond(200, "application/zip", 0);
  Headers();
  record_->FileHandle = foundation::OpenFileForRead(Path("readonly.bin"));
  ASSERT_TRUE(record_->FileHandle);
  EXPECT_FALSE(Feed("some bytes"));
  EXPECT_EQ(Aborted(), "Aborted. Cannot write the temporary file.");
  EXPECT_EQ(doneCodes_, std::vector<int32_t>{net::kDoneAborted});
}

TEST_F(ResponseChecksTest, GenericTypesAreSniffedFromTheFirstChunkOfMoreThanTenBytes) {
  struct Case {
    const char* announced;
    std::vector<std::string> chunks;
    const char* type;
  } cases[] = {
      {"text/plain", {std::string("\x89PNG\r\n\x1A\n", 8) + "rest of it"}, "image/png"},
      {"application/octet-stream", {"GIF89a and more"}, "image/gif"},
      {"text/plain", {"GIF87a and more"}, "text/plain"},
      {"image/gif", {"\xFF\xD8\xFF\xE0 jpeg data"}, "image/jpeg"},
      {"text/plain", {"\xFF\xD9\xFF\xE0 jpeg data"}, "image/jpeg"},
      {"text/plain", {"<!-- x --><HTML><body>"}, "text/html"},
      {"application/octet-stream", {"<!DOCTYPE html><p>"}, "text/html"},
      {"text/plain", {"short", "GIF89a, second chunk"}, "image/gif"},
      {"text/plain", {"plain words here", "GIF89a, second chunk"}, "text/plain"},
      {"video/mp4", {"GIF89a but not generic"}, "video/mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced + std::string(" ") + c.chunks[0]);
    Fresh();
    Respond(200, c.announced, 0);
    Headers();
    for (const std::string& chunk : c.chunks) Feed(chunk);
    EXPECT_EQ(record_->MIMEType, c.type);
  }
}

TEST_F(ResponseChecksTest, RealMediaHeaderRewindsTheFileOfAStreamCapture) {
  client_->SetURL("rtsp://h.example/clip.rm");
  Respond(200, "application/vnd.rn-realmedia", 0);
  Headers();
  Feed(".RMF old header, packets");
  Feed(".RMF new");
  EXPECT_EQ(TempContent(), ".RMF new header, packets");
}

// An ASF capture: header object (size at 16) then the data object.
std::string AsfStart(uint32_t headerSize, const std::string& data) {
  std::string header = std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
                       Le(headerSize, 8) + std::string(6, 'h');
  const std::string dataObject = std::string("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
                                 Le(0, 8) + std::string(16, 'f') + Le(0, 8) + "\x01\x01";
  return header + dataObject + data;
}
const std::string kSimpleIndex =
    std::string("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16) + Le(56, 8) + "index";

TEST_F(ResponseChecksTest, SimpleIndexCompletesTheAsfDataObjectOnlyWithinTheFile) {
  struct Case {
    const char* name;
    uint32_t headerSize;  // read from the stream: the data object's offset
    bool fixed;
  } cases[] = {
      {"true header size", 30, true},
      {"offset beyond the file", 0xFFFFFFF0u, false},
      {"data object header not whole in the file", 300, false},
      {"zero offset", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    client_->SetURL("mms://h.example/clip.wmv");
    net::StreamStateOf(*client_).PacketCounter = 77;
    Respond(200, "video/x-ms-wmv", 0);
    Headers();
    const std::string start = AsfStart(c.headerSize, std::string(250, 'p'));
    Feed(start.substr(0, 20));
    Feed(start.substr(20));
    Feed(kSimpleIndex);
    std::string expected = start + kSimpleIndex;
    if (c.fixed) {
      expected.replace(30 + 16, 8, Le(start.size() - 30, 8));
      expected.replace(30 + 40, 8, Le(77, 8));
    }
    EXPECT_EQ(TempContent(), expected);
    platform::DeleteFile(record_->Temp);
  }
}

TEST_F(ResponseChecksTest, WriteFileHeaderRewritesTheStartOfTheOpenFile) {
  int32_t done = 0;
  WriteFileHeader(*record_, *client_, "HEAD", done, 4);
  EXPECT_EQ(done, -1);

  client_->SetURL("rtsp://h.example/clip.rm");
  Respond(200, "application/vnd.rn-realmedia", 0);
  Headers();
  Feed("head and body");
  WriteFileHeader(*record_, *client_, "HEAD", done, 4);
  EXPECT_EQ(done, 4);
  Feed(" more");
  EXPECT_EQ(TempContent(), "HEAD and body more");
}

// --- refusals -------------------------------------------------------------------

TEST_F(ResponseChecksTest, RefusalsAtTheHeadersCarryTheirReasons) {
  struct Case {
    const char* name;
    std::function<void(ResponseChecksTest&)> setUp;
    const char* type;
    int64_t length;
    std::string reason;  // after "Aborted. "; "-" none
  } cases[] = {
      {"text for an image", [](auto& t) { t.project_->DimLimits = true; }, "text/html", 0, "Image was expected"},
      {"too small", [](auto& t) { t.project_->Group(kImages).MinOn = true, t.project_->Group(kImages).MinSize = 10; },
       "image/gif", 10239, "The file length is too small."},
      {"exactly the minimum",
       [](auto& t) { t.project_->Group(kImages).MinOn = true, t.project_->Group(kImages).MinSize = 10; }, "image/gif",
       10240, "-"},
      {"too big", [](auto& t) { t.project_->Group(kImages).MaxOn = true, t.project_->Group(kImages).MaxSize = 100; },
       "image/gif", 102401, "The file length is too big."},
      {"exactly the maximum",
       [](auto& t) { t.project_->Group(kImages).MaxOn = true, t.project_->Group(kImages).MaxSize = 100; }, "image/gif",
       102400, "-"},
      {"a linked picture, not parsable", [](auto& t) { t.record_->StartingURL = false; }, "image/jpeg", 0,
       "Images are disabled."},
      {"an embedded picture of a skipped group",
       [](auto& t) { t.record_->StartingURL = false, t.record_->Img = true, t.project_->Group(kImages).Skip = true; },
       "image/jpeg", 0, "Images are disabled."},
      {"an embedded picture", [](auto& t) { t.record_->StartingURL = false, t.record_->Img = true; }, "image/jpeg", 0,
       "-"},
      {"video skipped", [](auto& t) { t.project_->Group(kVideo).Skip = true; }, "video/mp4", 0, "Videos are disabled."},
      {"audio skipped",
       [](auto& t) { t.project_->Group(kAudio).Skip = true, t.record_->PFT = &t.project_->Group(kAudio); },
       "audio/mpeg", 0, "Audio files are disabled."},
      {"search project, not parsable",
       [](auto& t) {
         t.project_->Search = true, t.record_->StartingURL = false, t.record_->PFT = &t.project_->Group(kArchive);
       },
       "application/zip", 0, ""},
      {"search project, a page", [](auto& t) { t.project_->Search = true, t.record_->StartingURL = false; },
       "text/html", 0, "-"},
      {"the program's own check",
       [](auto& t) { t.project_->OnCheckResponse = [](TGetRec&, void*, bool& abort) { abort = true; }; }, "text/html",
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.setUp(*this);
    Respond(200, c.type, c.length);
    const std::string aborted = Headers();
    if (std::string(c.reason) == "-") {
      EXPECT_EQ(aborted, "");
      EXPECT_TRUE(doneCodes_.empty());
    } else {
      EXPECT_EQ(aborted, "Aborted. " + c.reason);
      EXPECT_EQ(doneCodes_, std::vector<int32_t>{net::kDoneAborted});
    }
  }
}

TEST_F(ResponseChecksTest, FileNamedByTheServerThatExistsIsRefusedInMode2) {
  WriteFile("dl/pics.example/a/x.jpg", "old");
  project_->RunMode = 2;
  Respond(200, "image/jpeg", 0, "Content-Disposition: attachment; filename=\"x.jpg\"\r\n");
  EXPECT_EQ(Headers(), "Aborted. File " + Path("dl/pics.example/a/x.jpg") + " already exists.");
}

TEST_F(ResponseChecksTest, ExistingFileCheckNeedsTheModeOrSkipMediaAndANamedFile) {
  WriteFile("dl/pics.example/a/x.jpg", "old");
  const std::string named = "Content-Disposition: attachment; filename=x.jpg\r\n";
  struct Case {
    const char* name;
    int32_t mode;
    bool skipMedia, multiStart;
    const char* type;
    std::string more;
    bool refused;
  } cases[] = {
      {"mode 7", 7, false, false, "image/jpeg", named, true},
      {"mode 0", 0, false, false, "image/jpeg", named, false},
      {"skip media, a picture", 0, true, false, "image/jpeg", named, true},
      {"skip media, a page", 0, true, false, "text/html", named, false},
      {"a start record of several", 2, false, true, "image/jpeg", named, false},
      {"no name proposed", 2, false, false, "image/jpeg", "", false},
      {"a name that climbs out", 2, false, false, "image/jpeg",
       "Content-Disposition: attachment; filename=../a/x.jpg\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    project_->RunMode = c.mode;
    project_->SkipMedia = c.skipMedia;
    record_->MultiStart = c.multiStart;
    Respond(200, c.type, 0, c.more);
    EXPECT_EQ(!Headers().empty(), c.refused);
  }
}

TEST_F(ResponseChecksTest, TooBigForAHandOffGroupGoesToTheDownloadManager) {
  testing::TFakeDownloadManager manager;
  ASSERT_TRUE(manager.Start(kDownloadManagerDefaultCaption, Path("manager-log")));
  TFTRec& images = project_->Group(kImages);
  images.MaxOn = images.HandOff = true;
  images.MaxSize = 1;
  client_->SetURL("http://anna:secret@pics.example/a/big.jpg");
  record_->URL = "http://pics.example/a/big.jpg";
  record_->Referer = "http://pics.example/";
  record_->PostData = "q=1";
  Respond(200, "image/jpeg", 5000);
  EXPECT_EQ(Headers(), "Aborted. The file length is too big.");
  // The credentials go along: they are meant for that program.
  EXPECT_EQ(testing::WaitForBlocks(Path("manager-log"), 1),
            std::vector<std::string>{"Url=http://anna:secret@pics.example/a/big.jpg\r\n"
                                     "Referer=http://pics.example/\r\nPriority=4\r\nPath=" +
                                     record_->FName +
                                     "\r\nMode=Start\r\nCategory=0\r\nDoNotRename=True\r\n"
                                     "DeleteWhenDone=True\r\nNoDescription=True\r\nBackWindow=0\r\nBackFile=" +
                                     foundation::DataFolder() + "/TLBkFile.dat\r\nProjectID=7\r\nPOSTData=q=1"});
}

TEST_F(ResponseChecksTest, MaximumSizeIsCheckedWhileReadingWhenNothingWasAnnounced) {
  for (const size_t size : {size_t{102400}, size_t{102401}}) {
    SCOPED_TRACE(size);
    Fresh();
    project_->Group(kImages).MaxOn = true;
    project_->Group(kImages).MaxSize = 100;
    Respond(200, "image/gif", 0);
    EXPECT_EQ(Headers(), "");
    const bool whole = Feed(std::string(size, 'g'));
    EXPECT_EQ(whole, size == 102400);
    EXPECT_EQ(Aborted(), size == 102400 ? "" : "Aborted. The file length is too big.");
  }
}

TEST_F(ResponseChecksTest, ErrorPagesCountAsContentWithIgnoreErrorsWhenLongEnough) {
  struct Case {
    bool ignoreErrors;
    int32_t status;
    int64_t length;
    bool keepErrorPage;
    bool counted;
  } cases[] = {
      {true, 404, 2001, false, true}, {true, 404, 2000, false, false}, {true, 500, 2001, false, true},
      {true, 403, 0, true, true},     {true, 401, 5000, false, false}, {false, 404, 5000, false, false},
      {true, 300, 2001, false, true}, {true, 400, 2001, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.length));
    Fresh();
    project_->IgnoreErrors = c.ignoreErrors;
    record_->KeepErrorPage = c.keepErrorPage;
    record_->PFT = &project_->Group(kOther);
    std::string seen;
    project_->OnHeaders = [&](TGetRec&, const std::string& header) { seen = header; };
    Respond(c.status, "image/gif", c.length);
    EXPECT_EQ(Headers(), "");
    // Counted as 200, the type decides the group.
    EXPECT_EQ(record_->PFT == &project_->Group(kImages), c.counted);
    EXPECT_EQ(seen, client_->ResponseHeader);
  }
}

TEST_F(ResponseChecksTest, HeadersSetTypeSniffingProbeAndServerAddress) {
  client_->ConnectedAddress = 0x0100007F;
  project_->ImgDim.MaxWidth = 600;
  Respond(200, "Audio/X-PN-Multirate-RealAudio-Live; x=1", 0);
  Headers();
  EXPECT_EQ(record_->MIMEType, "audio/x-pn-realaudio");
  EXPECT_FALSE(record_->SniffType);
  EXPECT_FALSE(record_->ProbeBuffer);
  EXPECT_EQ(project_->IPAddr, 0x0100007F);

  Respond(200, "IMAGE/PNG", 0);
  Headers();
  EXPECT_EQ(record_->MIMEType, "image/png");
  EXPECT_TRUE(record_->SniffType);
  EXPECT_TRUE(record_->ProbeBuffer);

  // A retry starts a fresh probe.
  record_->ProbeLength = 123;
  Headers();
  EXPECT_TRUE(record_->ProbeBuffer);
  EXPECT_EQ(record_->ProbeLength, 0);
  Respond(200, "text/html", 0);
  Headers();
  EXPECT_FALSE(record_->ProbeBuffer);
}

// --- picture dimensions -----------------------------------------------------------

TEST_F(ResponseChecksTest, PictureDimensionsAreCheckedAsTheFirstBytesArrive) {
  struct Case {
    const char* name;
    std::function<void(TImageDimensions&)> limits;
    const char* type;
    std::string body;
    std::string reason;  // "" kept
  } cases[] = {
      {"PNG too wide", [](auto& d) { d.MaxWidth = 600; }, "image/png", Png(640, 480),
       "The image dimensions are not allowed by the Project settings (640x480)."},
      {"PNG narrow enough", [](auto& d) { d.MaxWidth = 640; }, "image/png", Png(640, 480), ""},
      {"too low", [](auto& d) { d.MinHeight = 100; }, "image/gif", Gif(300, 99),
       "The image dimensions are not allowed by the Project settings (300x99)."},
      {"too narrow", [](auto& d) { d.MinWidth = 100; }, "image/jpeg", Jpeg(99, 300),
       "The image dimensions are not allowed by the Project settings (99x300)."},
      {"too high", [](auto& d) { d.MaxHeight = 200; }, "image/x-j2c", Codestream(100, 201),
       "The image dimensions are not allowed by the Project settings (100x201)."},
      {"built-in banner", [](auto& d) { d.DimsEnabled = true; }, "image/gif", Gif(468, 60),
       "The image dimensions are not allowed by the Project settings (468x60)."},
      {"not a banner", [](auto& d) { d.DimsEnabled = true; }, "image/gif", Gif(469, 60), ""},
      {"first banner of the list", [](auto& d) { d.DimsEnabled = true; }, "image/gif", Gif(60, 52),
       "The image dimensions are not allowed by the Project settings (60x52)."},
      {"own list", [](auto& d) { d.DimsEnabled = true, d.Dims = ",100x100,"; }, "image/gif", Gif(468, 60), ""},
      {"own list hit", [](auto& d) { d.DimsEnabled = true, d.Dims = ",10x10,100x100,"; }, "image/gif", Gif(100, 100),
       "The image dimensions are not allowed by the Project settings (100x100)."},
      {"banner list switched off", [](auto&) {}, "image/gif", Gif(468, 60), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.limits(project_->ImgDim);
    Respond(200, c.type, 0);
    Headers();
    const bool whole = Feed(c.body, 7);
    EXPECT_EQ(Aborted(), c.reason.empty() ? "" : "Aborted. " + c.reason);
    EXPECT_EQ(whole, c.reason.empty());
  }
}

TEST_F(ResponseChecksTest, JpegFrameBeyondTheProbeBufferIsNotProbed) {
  project_->ImgDim.MaxWidth = 10;
  Respond(200, "image/jpeg", 0);
  Headers();
  const std::string body = Jpeg(640, 480, 50000);
  ASSERT_TRUE(record_->ProbeBuffer);
  EXPECT_TRUE(Feed(body, 1000));
  EXPECT_FALSE(record_->ProbeBuffer);
  EXPECT_EQ(Aborted(), "");

  // The same picture with a small EXIF block is measured.
  TearDown();
  SetUp();
  project_->ImgDim.MaxWidth = 10;
  Respond(200, "image/jpeg", 0);
  Headers();
  EXPECT_FALSE(Feed(Jpeg(640, 480), 1000));
  EXPECT_EQ(Aborted(), "Aborted. The image dimensions are not allowed by the Project settings (640x480).");
}

TEST_F(ResponseChecksTest, PictureArrivingInOneLargeChunkIsStillMeasured) {
  // A fast server hands over more than the probe holds in one read; the
  // measures in the first bytes still count.
  project_->ImgDim.MaxWidth = 600;
  Respond(200, "image/gif", 0);
  Headers();
  const std::string body = Gif(640, 480) + std::string(60000, 'g');
  EXPECT_FALSE(Feed(body, body.size()));
  EXPECT_EQ(Aborted(), "Aborted. The image dimensions are not allowed by the Project settings (640x480).");

  // The frame of a JPEG beyond the first bytes stays unmeasured in one chunk too.
  TearDown();
  SetUp();
  project_->ImgDim.MaxWidth = 10;
  Respond(200, "image/jpeg", 0);
  Headers();
  const std::string jpeg = Jpeg(640, 480, 50000);
  EXPECT_TRUE(Feed(jpeg, jpeg.size()));
  EXPECT_FALSE(record_->ProbeBuffer);
  EXPECT_EQ(Aborted(), "");
}

// --- counters and events ------------------------------------------------------------

TEST_F(ResponseChecksTest, EveryChunkCountsBytesAndRaisesAByteEvent) {
  std::vector<std::pair<int32_t, int32_t>> events;
  project_->OnStateChange = [&](TDClass&, int32_t kind, int32_t value) { events.emplace_back(kind, value); };
  project_->LSize = 5;
  Respond(200, "application/zip", 0);
  Headers();
  Feed(std::string(2500, 'z'), 1000);
  EXPECT_EQ(project_->LSize, 2505);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{4, 1000}, {4, 1000}, {4, 500}};
  EXPECT_EQ(events, expected);
}

TEST_F(ResponseChecksTest, OwnerThatStopsTheTransferInAnEventLeavesTheRecordAlone) {
  // The owner stops the project: the completion frees the record.
  project_->OnStateChange = [this](TDClass&, int32_t, int32_t) {
    client_->Abort("Stopped");
    record_.reset();
  };
  project_->Group(kImages).MaxOn = true;
  project_->ImgDim.MaxWidth = 10;
  Respond(200, "image/gif", 0);
  Headers();
  EXPECT_FALSE(Feed(Gif(640, 480)));
  EXPECT_EQ(Aborted(), "Aborted. Stopped");

  Fresh();
  project_->OnCheckResponse = [this](TGetRec&, void*, bool&) {
    client_->Abort("Stopped");
    record_.reset();
  };
  std::string headersSeen;
  project_->OnHeaders = [&](TGetRec&, const std::string& text) { headersSeen = text; };
  Respond(200, "image/gif", 0);
  bool handled = false;
  OnResponseHeaders(*record_, *client_, handled);
  EXPECT_EQ(Aborted(), "Aborted. Stopped");
  EXPECT_EQ(headersSeen, "");
}

TEST_F(ResponseChecksTest, SpeedLimitPausesTheConnectionUntilTheProgramResetsTheCounter) {
  Respond(200, "application/zip", 0);
  Headers();
  Feed(std::string(5000, 'z'));
  EXPECT_EQ(ReceivedByteCount(), 0);  // no limit in force
  EXPECT_FALSE(client_->Paused);

  CurrentSpeedLimit = 1000;
  Feed(std::string(600, 'z'));
  EXPECT_FALSE(client_->Paused);
  Feed(std::string(400, 'z'));
  EXPECT_EQ(ReceivedByteCount(), 1000);
  EXPECT_FALSE(SpeedPaused());
  Feed(std::string(1, 'z'));
  EXPECT_TRUE(client_->Paused);
  EXPECT_TRUE(SpeedPaused());

  ResetSpeedCounter();
  EXPECT_EQ(ReceivedByteCount(), 0);
  EXPECT_FALSE(SpeedPaused());
}

TEST_F(ResponseChecksTest, RefreshingErrorPageOfTheNewsSiteIsKept) {
  struct Case {
    const char* url;
    int32_t status;
    const char* body;
    bool kept;
  } cases[] = {
      {"http://www.news-site.invalid/story/1.html", 404, "<html><META HTTP-EQUIV='Refresh' content=1>", true},
      {"http://www.news-site.invalid/story/1.html", 200, "<html><meta http-equiv='refresh' content=1>", false},
      {"http://www.news-site.invalid/story/1.html", 404, "<html>not found</html>", false},
      {"http://other.example/story/1.html", 404, "<html><meta http-equiv='refresh' content=1>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + std::string(" ") + c.body);
    Fresh();
    record_->URL = c.url;
    Respond(c.status, "text/html", 0);
    Headers();
    Feed(c.body);
    EXPECT_EQ(record_->KeepErrorPage, c.kept);
  }
}

// --- with the queue manager --------------------------------------------------------

// A pool connection whose download client is the test's.
class TClientConnection : public testing::TFakeConnection {
 public:
  explicit TClientConnection(net::THTTPClient* client) : client_(client) {}
  net::THTTPClient* Http() override { return client_; }

 private:
  net::THTTPClient* client_;
};

class ResponseChecksManagerTest : public ResponseChecksTest {
 protected:
  void SetUp() override {
    ResponseChecksTest::SetUp();
    poolClient_ = std::make_unique<net::THTTPClient>(true);
    manager_ =
        std::make_unique<TQueueManager>(1, [this] { return std::make_unique<TClientConnection>(poolClient_.get()); });
    QueueManager = manager_.get();
  }
  void TearDown() override {
    QueueManager = nullptr;
    manager_.reset();
    platform::ProcessMessages();
    poolClient_.reset();
    ResponseChecksTest::TearDown();
  }

  std::unique_ptr<net::THTTPClient> poolClient_;
  std::unique_ptr<TQueueManager> manager_;
};

TEST_F(ResponseChecksManagerTest, ResettingTheSpeedCounterResumesThePool) {
  CurrentSpeedLimit = 10;
  Respond(200, "application/zip", 0);
  Headers();
  Feed(std::string(11, 'z'), 11);
  EXPECT_TRUE(client_->Paused);
  poolClient_->SetPaused(true);
  ResetSpeedCounter();
  EXPECT_FALSE(poolClient_->Paused);
  EXPECT_FALSE(SpeedPaused());
}

TEST_F(ResponseChecksManagerTest, HandOffReportsTheFileAsDone) {
  std::vector<std::pair<TGetRec*, int64_t>> done;
  manager_->OnFileDone = [&](TGetRec& record, int64_t size) { done.emplace_back(&record, size); };
  TFTRec& video = project_->Group(kVideo);
  video.MaxOn = video.HandOff = true;
  video.MaxSize = 1;
  // A length past 32 bits reaches the event whole.
  const int64_t length = (int64_t{5} << 30) + 4096;
  Respond(200, "video/mp4", length);
  const int32_t handOffThreads = HandOffThreadsStarted();
  EXPECT_EQ(Headers(), "Aborted. The file length is too big.");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].first, record_.get());
  EXPECT_EQ(done[0].second, length);
  EXPECT_EQ(HandOffThreadsStarted(), handOffThreads + 1);
}

TEST_F(ResponseChecksManagerTest, PagesWaitInMemoryUntilTheirBudgetIsTaken) {
  // The bodies waiting for the parser count at their own size, however many
  // records they are; the page that would pass the budget goes to a file.
  const int64_t room = kParseMemoryBudget - kMemoryBodyLimit - 2 * kParseMemoryPerRecord;
  for (const int64_t waiting : {room, room + 1}) {
    SCOPED_TRACE(waiting);
    Fresh();
    manager_->ParseList.clear();
    manager_->RecountParseMemory();
    for (int i = 0; i < 100; ++i) manager_->ParseList.push_back(std::make_unique<TGetRec>());
    auto queued = std::make_unique<TGetRec>();
    queued->Buffer = std::make_unique<char[]>(static_cast<size_t>(waiting) + 1000);
    queued->BufferEnd = queued->Buffer.get() + waiting;
    queued->BufferLimit = queued->BufferEnd + 1000;
    manager_->QueueForParsing(queued, false);
    // Kept at its size: the block it arrived in is not what it holds.
    EXPECT_EQ(manager_->ParseList.back()->BufferLimit, manager_->ParseList.back()->BufferEnd);
    EXPECT_EQ(manager_->ParseMemoryBytes(), waiting + kParseMemoryPerRecord);
    Respond(200, "text/html", 100);
    Headers();
    Feed(std::string(100, 'h'));
    EXPECT_EQ(record_->Buffer != nullptr, waiting == room);
    EXPECT_EQ(record_->FileHandle != nullptr, waiting != room);
    // A picture never waits for the parser: it stays in memory.
    Fresh();
    Respond(200, "image/gif", 100);
    Headers();
    Feed(std::string(100, 'g'));
    EXPECT_TRUE(record_->Buffer != nullptr);
    manager_->ParseList.clear();
    manager_->RecountParseMemory();
  }
}

// --- classifications ----------------------------------------------------------------

TEST(ResponseClassification, IsParsable) {
  struct Case {
    const char* type;
    const char* name;
    bool parsable;
  } cases[] = {
      {"", "/d/x.bin", true},
      {"text/html; charset=utf-8", "/d/x.bin", true},
      {"application/xhtml+xml", "", true},
      {"application/rss+xml", "", true},
      {"image/svg+xml", "", true},
      {"text/vnd.wap.wml", "", true},
      {"application/x-javascript", "", true},
      {"image/jpeg", "/d/x.jpg", false},
      {"Text/HTML", "/d/x.jpg", false},  // type tests keep case
      {"application/zip", "/d/X.IVR", true},
      {"text/css", "", true},
      {"application/zip", "/d/movie.SWF", true},
      {"text/plain", "/d/a.xsl", true},
      {"application/zip", "/d/a.xsl", false},
      {"application/octet-stream", "/d/a.js", true},
      {"text/plain", "/d/a.js", false},
      {"text/plain", "/d/a.shtml", true},
      {"text/plain", "/d/feedxml", true},
      {"application/zip", "/d/list.asx", true},
      {"application/zip", "/d/list.asx@q=1", true},
      {"application/zip", "/d/a.pdf", true},
      {"video/x-ms-wmv", "/d/a.wmv", true},
      {"video/quicktime", "/d/a.mov", true},
      {"audio/x-pn-realaudio", "", true},
      {"application/real", "/d/a.smil", true},
      {"application/zip", "/d/a.m3u", true},
      {"audio/x-mpegurl", "", true},
      {"text/plain", "/d/A.class", true},
      {"application/zip", "/d/a.class", false},
      {"application/x-dmbproject", "", true},
      {"", "/d/ftp@host/dir/", false},
      {"", "/d/ftp@host/dir/index.htm", true},
      {"", "\\d\\ftp@host\\dir", false},
      {"application/zip", "/d/a.zip", false},
      // Names in any letter case.
      {"", "/d/FTP@host/dir/INDEX.HTM", true},
      {"application/zip", "/d/LIST.ASX@q=1", true},
      {"text/plain", "/d/Feed.XML", true},
      // Only the name's end counts: a folder's extension or a second one
      // before the last does not, and a playlist's query may follow others.
      {"application/zip", "/d.swf/movie", false},
      {"application/zip", "/d/a.pdf.zip", false},
      {"application/zip", "/d/a.zip.pdf", true},
      {"application/zip", "/d/a@b.Asx@q=1", true},
      {"application/zip", "/d/asx@q=1", false},
      {"application/zip", "@asx", false},
      // One name with another type, one type with another name, back again:
      // an answer is never taken from the question before.
      {"image/jpeg", "/d/a.js", false},
      {"application/octet-stream", "/d/a.js", true},
      {"application/octet-stream", "/d/a.jpg", false},
      {"application/octet-stream", "/d/a.js", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsParsable(c.type, c.name), c.parsable) << c.type << " " << c.name;
    EXPECT_EQ(IsParsable(c.type, c.name), c.parsable) << c.type << " " << c.name << ", asked again";
  }
}

TEST(ResponseClassification, IsFlashMovie) {
  EXPECT_TRUE(IsFlashMovie("application/x-shockwave-flash", ""));
  EXPECT_TRUE(IsFlashMovie("application/x-director", "/d/a"));
  EXPECT_TRUE(IsFlashMovie("", "/d/Movie.SwF"));
  EXPECT_FALSE(IsFlashMovie("text/html", "/d/a.swf.html"));
  EXPECT_FALSE(IsFlashMovie("application/x-shockwave", "/d/a"));
}

TEST(ResponseClassification, ProbeImageSize) {
  std::string progressive = Jpeg(800, 600, 16, 0xC2);
  std::string noFrame = std::string("\xFF\xD8", 2) + Segment(0xE0, "JFIF") + Segment(0xDA, "xx") + "data";
  // The JPEG scan skips the SIZ segment and stops at EOI; the codestream
  // scan from the start then reads it.
  std::string sizAfterEoi = std::string("\xFF\xD8\xFF\x51", 4) + Be(41, 2) + Be(0, 2) + Be(5, 4) + Be(6, 4) +
                            std::string(29, '\0') + "\xFF\xD9";
  std::string jp2Box = Be(12, 4) + "jP  " + Be(0x0D0A870A, 4) + std::string(40, '\0');
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    bool found;
    int32_t width, height;
  } cases[] = {
      {"GIF", "image/gif", Gif(468, 60), true, 468, 60},
      {"GIF87a", "image/gif", "GIF87a" + Le(1, 2) + Le(2, 2) + "....", true, 1, 2},
      {"not a GIF", "image/gif", Png(1, 1), false, 0, 0},
      {"PNG", "image/png", Png(640, 480), true, 640, 480},
      {"x-png", "image/x-png", Png(3, 4), true, 3, 4},
      {"PNG without IHDR", "image/png", std::string("\x89PNG\r\n\x1A\n", 8) + "xxxxIHDX" + Be(1, 4) + Be(1, 4), false,
       0, 0},
      {"JPEG", "image/jpeg", Jpeg(1024, 768), true, 1024, 768},
      {"progressive JPEG", "image/jpg", progressive, true, 800, 600},
      {"JPEG without a frame", "image/jpeg", noFrame, false, 0, 0},
      {"JPEG of text", "image/jpeg", "<html>not a picture</html>", false, 0, 0},
      {"codestream", "image/j2k", Codestream(2048, 1536), true, 2048, 1536},
      {"codestream read as JPEG", "image/jpeg", Codestream(5, 6), false, 0, 0},
      {"JPEG scan ended at EOI, then a codestream scan", "image/jpeg", sizAfterEoi, true, 5, 6},
      {"JP2 boxes", "image/jp2", jp2Box, false, 0, 0},
      {"PNG of 9 bytes", "image/gif", "GIF89a\x01\x00\x01", false, 0, 0},
      {"unknown type", "image/bmp", Gif(1, 1), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t width = 0, height = 0;
    // A heap copy of exactly the bytes, so a read past the end is caught.
    auto bytes = std::make_unique<char[]>(c.bytes.size());
    std::memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ProbeImageSize(c.type, bytes.get(), static_cast<int64_t>(c.bytes.size()), width, height), c.found);
    if (c.found) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
}

TEST(ResponseClassification, ProbeImageSizeOfEveryTruncationStaysInside) {
  const std::pair<const char*, std::string> pictures[] = {
      {"image/gif", Gif(10, 20)},
      {"image/png", Png(10, 20)},
      {"image/jpeg", Jpeg(10, 20)},
      {"image/j2c", Codestream(10, 20)},
  };
  for (const auto& [type, full] : pictures) {
    size_t firstFound = 0;
    for (size_t n = 0; n <= full.size(); ++n) {
      auto bytes = std::make_unique<char[]>(n + 1);
      std::memcpy(bytes.get(), full.data(), n);
      int32_t width = 0, height = 0;
      const bool found = ProbeImageSize(type, bytes.get(), static_cast<int64_t>(n), width, height);
      if (found && firstFound == 0) firstFound = n;
      if (found) {
        EXPECT_EQ(width, 10) << type << " " << n;
        EXPECT_EQ(height, 20) << type << " " << n;
      }
      // Once found, a longer prefix finds the same.
      if (firstFound != 0) {
        EXPECT_TRUE(found) << type << " " << n;
      }
    }
    EXPECT_NE(firstFound, 0u) << type;
  }
}

TEST(ResponseClassification, ContentDispositionName) {
  const auto name = [](const std::string& value) {
    return ContentDispositionName("HTTP/1.1 200 OK\r\nContent-Disposition: " + value + "\r\n\r\n");
  };
  struct Case {
    std::string value;
    const char* expected;
  } cases[] = {
      {"attachment; filename=photo.jpg", "photo.jpg"},
      {"attachment; filename=\"my photo.jpg\"", "my photo.jpg"},
      {"attachment; filename=\"a.jpg\";", "a.jpg"},
      {"attachment; filename=\"a.jpg\"; size=10", "a.jpg"},
      {"attachment; filename='b.png'", "b.png"},
      {"attachment; filename=my%20photo.jpg", "my photo.jpg"},
      {"attachment; filename=C%2b%2B%28x%29%5b1%5D.txt", "C++(x)[1].txt"},
      {"attachment; filename=100%25.txt", "100_2525.txt"},
      {"attachment; filename=50%.txt", "50_25.txt"},
      {"attachment; FILENAME=x.jpg", ""},
      {"attachment", ""},
      // Hostile proposals: only the last component, never a folder.
      {"attachment; filename=../../x", "x"},
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=a/b\\c", "c"},
      {"attachment; filename=..", ""},
      {"attachment; filename=..%20", ""},
      {"attachment; filename=\" . \"", ""},
      {"attachment; filename=dir/", ""},
      {"attachment; filename=/abs/path.txt", "path.txt"},
      {"attachment; filename=\"a\x01"
       "b.txt\"",
       ""},
      {"attachment; filename=\"a\x7F"
       "b.txt\"",
       ""},
      {"attachment; filename=" + std::string(255, 'n'), nullptr},
      {"attachment; filename=" + std::string(256, 'n'), ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected != nullptr ? c.expected : std::string(255, 'n');
    EXPECT_EQ(name(c.value), expected) << c.value;
  }
  EXPECT_EQ(ContentDispositionName("HTTP/1.1 200 OK\r\n\r\n"), "");
}

}  // namespace
}  // namespace vt::engine
