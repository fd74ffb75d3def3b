#include "ui/main/results/thumbnail_worker.h"

namespace vt::ui {

TThumbnailResult MakeThumbnail(const TThumbnailJob& job) {
  TThumbnailResult result;
  result.Generation = job.Generation;
  result.Path = job.Path;
  result.ItemIndex = job.ItemIndex;
  return result;
}

TThumbnailWorker::TThumbnailWorker(int /*threads*/, TCallback done) : done_(std::move(done)) {}

TThumbnailWorker::~TThumbnailWorker() = default;

void TThumbnailWorker::Submit(TThumbnailJob) {}
void TThumbnailWorker::Cancel(uint64_t) {}
size_t TThumbnailWorker::Waiting() const {
  return 0;
}
void TThumbnailWorker::Run() {}

}  // namespace vt::ui
