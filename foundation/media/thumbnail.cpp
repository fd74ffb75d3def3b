#include "foundation/media/thumbnail.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace vt::foundation {

namespace {

std::atomic<uint64_t> cellBounds{(uint64_t{kThumbnailBox} << 32) | uint64_t{kThumbnailBox}};

int32_t RoundHalfEven(double value) {
  return static_cast<int32_t>(std::nearbyint(value));
}

// The contributors of one destination index in one pass, all with one weight.
struct TContributors {
  std::vector<int32_t> sources;
  int32_t weight = 0;
};

// Box filter of support 0.5 from `sourceLength` to `destinationLength` samples.
std::vector<TContributors> BuildContributors(int32_t sourceLength, int32_t destinationLength) {
  std::vector<TContributors> table(static_cast<size_t>(destinationLength));
  // The edges of source and destination line up: f = (D - 1) / (S - 1).
  double scale = sourceLength == 1 ? double(destinationLength) : double(destinationLength - 1) / (sourceLength - 1);
  // One destination sample has no second edge to line up with: it averages the
  // whole source, centred on the middle.
  const bool single = destinationLength == 1 && sourceLength > 1;
  if (single) scale = 1.0 / sourceLength;
  const double reach = scale >= 1.0 ? 0.5 : 0.5 / scale;
  // Every contributor of a pass has the same weight, so only its being non-zero matters;
  // a very strong reduction must not round it to zero and divide by nothing.
  const int32_t weight = scale >= 1.0 ? 256 : std::max(1, RoundHalfEven(scale * 256));
  const double filterScale = scale >= 1.0 ? 1.0 : scale;
  for (int32_t i = 0; i < destinationLength; ++i) {
    const double centre = single ? (sourceLength - 1) / 2.0 : i / scale;
    TContributors& entry = table[static_cast<size_t>(i)];
    entry.weight = weight;
    const auto first = static_cast<int64_t>(std::floor(centre - reach));
    const auto last = static_cast<int64_t>(std::ceil(centre + reach));
    for (int64_t j = first; j <= last; ++j) {
      const double distance = (centre - static_cast<double>(j)) * filterScale;
      if (!(distance > -0.5 && distance <= 0.5)) continue;
      int64_t mirrored = j < 0 ? -j : j;
      if (mirrored >= sourceLength) mirrored = 2 * int64_t{sourceLength} - 1 - mirrored;
      entry.sources.push_back(static_cast<int32_t>(std::clamp<int64_t>(mirrored, 0, sourceLength - 1)));
    }
  }
  return table;
}

uint32_t Blend(const TContributors& entry, const auto& pixelAt) {
  if (entry.sources.empty()) return 0;
  std::array<int64_t, 3> sums{};
  for (const int32_t source : entry.sources) {
    const uint32_t pixel = pixelAt(source);
    for (size_t channel = 0; channel < sums.size(); ++channel) {
      sums[channel] += int64_t{entry.weight} * ((pixel >> (8 * channel)) & 0xFF);
    }
  }
  const int64_t total = int64_t{entry.weight} * static_cast<int64_t>(entry.sources.size());
  uint32_t result = 0;
  for (size_t channel = 0; channel < sums.size(); ++channel) {
    result |= static_cast<uint32_t>(std::clamp<int64_t>(sums[channel] / total, 0, 255)) << (8 * channel);
  }
  return result;
}

}  // namespace

TMediaSize FitThumbnailSizeInto(TMediaSize size, TMediaSize bounds) {
  const int32_t w = size.width;
  const int32_t h = size.height;
  if (w <= 0 || h <= 0) return {0, 0};
  if (w < bounds.width && h < bounds.height) return size;
  TMediaSize fitted;
  if (h > w) {
    fitted = {RoundHalfEven(double(w) / h * bounds.height), bounds.height};
  } else {
    fitted = {bounds.width, RoundHalfEven(double(h) / w * bounds.width)};
  }
  if (fitted.width > bounds.width) fitted = {bounds.width, RoundHalfEven(double(h) / w * bounds.width)};
  fitted.width = std::max(fitted.width, 1);
  fitted.height = std::max(fitted.height, 1);
  return fitted;
}

TMediaSize FitThumbnailSize(TMediaSize size, int mode) {
  const TMediaSize bounds =
      mode == kStoredThumbnailMode ? TMediaSize{kThumbnailBox, kThumbnailBox} : ThumbnailCellBounds();
  return FitThumbnailSizeInto(size, bounds);
}

TMediaSize ThumbnailCellBounds() {
  // Both sides in one word, so a reader never sees half of a change.
  const uint64_t packed = cellBounds.load(std::memory_order_relaxed);
  return {static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFFu)};
}

void SetThumbnailCellBounds(TMediaSize bounds) {
  cellBounds.store((uint64_t{static_cast<uint32_t>(bounds.width)} << 32) | static_cast<uint32_t>(bounds.height),
                   std::memory_order_relaxed);
}

void ScaleBitmap(int32_t width, int32_t height, const TBitmap32& source, TBitmap32& destination) {
  if (source.IsEmpty()) return;
  destination = TBitmap32{};
  if (width <= 0 || height <= 0) return;

  // First along the rows into a work bitmap of the new width, then along its columns.
  TBitmap32 work{width, source.height, std::vector<uint32_t>(static_cast<size_t>(width) * source.height)};
  const std::vector<TContributors> columns = BuildContributors(source.width, width);
  for (int32_t y = 0; y < source.height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      work.At(x, y) = Blend(columns[static_cast<size_t>(x)], [&](int32_t j) { return source.At(j, y); });
    }
  }

  destination = TBitmap32{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  const std::vector<TContributors> rows = BuildContributors(source.height, height);
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      destination.At(x, y) = Blend(rows[static_cast<size_t>(y)], [&](int32_t j) { return work.At(x, j); });
    }
  }
}

}  // namespace vt::foundation
