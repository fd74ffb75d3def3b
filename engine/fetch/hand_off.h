// Handing a download over to the external download manager program: files
// above a type group's maximum size whose group says so are fetched by that
// program instead of the crawler.
//
// The delivery to the program (its window, the copy-data message, starting
// it when it is not running) is not part of this build: the hand-offs are
// kept in a list that the program driving the engine, and tests, read.
// Thread-safe (the list is guarded by the engine's hand-off lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vt::engine {

// The back file the download manager reports to, in the engine's data folder.
inline constexpr char kHandOffBackFileName[] = "TLBkFile.dat";

// One handed-off download.
struct THandOffRequest {
  std::string URL;  // with the connection's credentials when it had a user
  std::string Referer;
  std::string Path;  // the local file name the download is meant for
  int32_t ProjectID = 0;
  platform::TWindowHandle BackWindow = platform::kNoWindow;
  std::string PostData;
  std::string BackFile;
};

// Queues one download for the download manager.
void HandOffToDownloadManager(const std::string& url, const std::string& referer, const std::string& path,
                              int32_t projectID, platform::TWindowHandle backWindow, const std::string& postData,
                              const std::string& backFile);

// The hand-offs queued so far, oldest first; TakeHandOffs empties the list.
std::vector<THandOffRequest> TakeHandOffs();

}  // namespace vt::engine
