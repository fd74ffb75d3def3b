// TThumbnailWorker: the thumbnail list's decoding pool. A job names a
// picture file and, when the file map has one, the thumbnail stored for it;
// a worker thread decodes (QImageReader at a reduced size where the format
// allows it), scales and turns, and hands the result to the owner's
// callback on that worker thread (the list posts it back to the main
// thread). Nothing here touches a table or a widget.
//
// Jobs carry the generation of the list's contents they were made for;
// Cancel drops every job of an older generation still waiting. The
// destructor drops the waiting jobs and joins the threads.
//
// Thread-safe: Submit and Cancel from any thread; the callback runs on the
// workers, one result at a time per worker.
#pragma once

#include <QByteArray>
#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/media/media_size.h"

namespace vt::ui {

struct TThumbnailJob {
  uint64_t Generation = 0;
  std::string Path;
  int32_t ItemIndex = -1;
  // The stored thumbnail's bytes (a BMP file image); empty: decode the file
  // and make the stored thumbnail too.
  QByteArray Stored;
  // The file map's rotation of the picture, in whole degrees.
  int32_t Angle = 0;
  // The list cell's bounds the list thumbnail is fitted into.
  foundation::TMediaSize CellBounds{150, 150};
};

struct TThumbnailResult {
  uint64_t Generation = 0;
  std::string Path;
  int32_t ItemIndex = -1;
  bool Ok = false;
  std::string Error;      // why it failed (for the log)
  bool FromFile = false;  // the picture file itself was decoded
  QImage ListThumbnail;   // for the cell
  // Only when FromFile: what the file map stores.
  QByteArray StoredBmp;  // the 150-pixel thumbnail, turned, as a BMP file image
  std::string MimeType;
  int64_t FileSize = 0;
  foundation::TMediaSize Dimensions;  // the picture's size, sides swapped for 90 and 270
};

// Makes the result of one job (what a worker runs; callable on any thread).
TThumbnailResult MakeThumbnail(const TThumbnailJob& job);

class TThumbnailWorker {
 public:
  using TCallback = std::function<void(TThumbnailResult)>;

  // Starts `threads` workers (at least one). `done` is called for every job
  // that ran, on the worker that ran it.
  TThumbnailWorker(int threads, TCallback done);
  ~TThumbnailWorker();
  TThumbnailWorker(const TThumbnailWorker&) = delete;
  TThumbnailWorker& operator=(const TThumbnailWorker&) = delete;

  void Submit(TThumbnailJob job);
  // Drops the waiting jobs of generations below `generation`.
  void Cancel(uint64_t generation);
  // Waiting jobs (not those being run).
  size_t Waiting() const;

 private:
  void Run();

  TCallback done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TThumbnailJob> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vt::ui
