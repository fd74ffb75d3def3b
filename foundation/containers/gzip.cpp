#include "foundation/containers/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/containers/gzip_output.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace vt::foundation {
namespace {

constexpr int kChunkSize = 16384;
// zlib's window bits plus 16: decode a gzip header and trailer, not a zlib one.
constexpr int kGzipWindowBits = 15 + 16;

// Closes a zlib file reader on every way out.
struct TGzReader {
  gzFile file = nullptr;
  ~TGzReader() {
    if (file != nullptr) gzclose_r(file);
  }
  // True when the reader has met damaged or truncated data. zlib reports a
  // failed CRC-32 or length check through gzread and its error state, not
  // through gzclose, so both are asked.
  bool Damaged() {
    int errorNumber = Z_OK;
    gzerror(file, &errorNumber);
    const int closeResult = gzclose_r(file);
    file = nullptr;
    return (errorNumber != Z_OK && errorNumber != Z_ERRNO) || (closeResult != Z_OK && closeResult != Z_ERRNO);
  }
};

int32_t UnpackFile(const std::string& gzFileName, const std::string& targetFileName, int64_t outputCap) {
  TGzReader reader;
  reader.file = gzopen(gzFileName.c_str(), "rb");
  if (reader.file == nullptr) return kGunzipSourceFailed;
  gzbuffer(reader.file, kChunkSize);

  auto target = platform::TFile::Open(targetFileName, platform::kGenericWrite,
                                      platform::kFileShareRead | platform::kFileShareWrite,
                                      platform::TCreation::kCreateAlways, platform::kFileFlagSequentialScan);
  if (target == nullptr) return kGunzipTargetFailed;

  auto chunk = std::make_unique<char[]>(kChunkSize);
  int32_t outcome = kGunzipDone;
  int64_t written = 0;
  for (;;) {
    const int count = gzread(reader.file, chunk.get(), kChunkSize);
    if (count == 0) break;
    if (count < 0) {
      outcome = kGunzipSourceFailed;
      break;
    }
    if (written + count > outputCap) {
      outcome = kGunzipTooLarge;
      break;
    }
    if (target->Write(chunk.get(), static_cast<size_t>(count)) != count) {
      outcome = kGunzipTargetFailed;
      break;
    }
    written += count;
  }
  const bool damaged = reader.Damaged();
  target.reset();
  if (outcome == kGunzipTooLarge) {
    // Half a bomb is no file: leave nothing behind that looks unpacked.
    platform::DeleteFile(targetFileName);
    return kGunzipTooLarge;
  }
  return damaged ? kGunzipDamaged : outcome;
}

bool StartsWithGzipSignature(const unsigned char* data, int64_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// Inflates the gzip members of `input` one after the other, handing each
// piece of output to `sink`, which answers false to stop. False when
// zlib could not start or the sink stopped; true at the end of the data, a
// damaged or truncated member included (what came before it was handed on).
template <typename TSink>
bool InflateMembers(const unsigned char* input, int64_t size, TSink&& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  struct TEnd {
    z_stream& s;
    ~TEnd() { inflateEnd(&s); }
  } end{stream};

  auto chunk = std::make_unique<char[]>(kChunkSize);
  int64_t consumed = 0;
  for (;;) {
    // zlib counts input in 32-bit units: feed a large body piece by piece.
    if (stream.avail_in == 0 && consumed < size) {
      const int64_t piece = std::min<int64_t>(size - consumed, 1 << 30);
      stream.next_in = const_cast<unsigned char*>(input + consumed);
      stream.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    stream.next_out = reinterpret_cast<unsigned char*>(chunk.get());
    stream.avail_out = kChunkSize;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const int64_t produced = kChunkSize - stream.avail_out;
    if (produced > 0 && !sink(chunk.get(), produced)) return false;
    if (status == Z_STREAM_END) {
      // A further member follows only when the rest begins with the signature;
      // anything else after a member is trailing garbage and is ignored.
      const int64_t restOffset = consumed - stream.avail_in;
      if (!StartsWithGzipSignature(input + restOffset, size - restOffset)) break;
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (status == Z_OK) continue;
    // No progress: more input may still come from the next piece; otherwise
    // the data is truncated (Z_BUF_ERROR) or damaged, and what came stays.
    if (status != Z_BUF_ERROR || stream.avail_in != 0 || consumed >= size) break;
  }
  return true;
}

int32_t UnpackBuffer(const void* data, int64_t size, std::unique_ptr<char[]>& output, int64_t outputCap) {
  const auto* input = static_cast<const unsigned char*>(data);
  if (data == nullptr || size <= 0 || !StartsWithGzipSignature(input, size)) return 0;
  outputCap = std::min<int64_t>(outputCap, std::numeric_limits<int32_t>::max());

  TGunzipOutput out(std::min<int64_t>(size * 4, outputCap + 1));
  const bool whole = InflateMembers(input, size, [&out, outputCap](const char* piece, int64_t length) {
    if (out.Length() + length > outputCap) return false;
    out.Append(piece, length);
    return true;
  });
  if (!whole || out.Length() <= 0) return 0;
  const auto length = static_cast<int32_t>(out.Length());
  output = out.Take();
  return length;
}

bool BufferFitsWithin(const void* data, int64_t size, int64_t outputCap) {
  const auto* input = static_cast<const unsigned char*>(data);
  if (data == nullptr || size <= 0 || !StartsWithGzipSignature(input, size)) return true;
  int64_t produced = 0;
  bool overflowed = false;
  InflateMembers(input, size, [&produced, &overflowed, outputCap](const char*, int64_t length) {
    produced += length;
    overflowed = produced > outputCap;
    return !overflowed;
  });
  return !overflowed;
}

bool FileFitsWithin(const std::string& gzFileName, int64_t outputCap) {
  TGzReader reader;
  reader.file = gzopen(gzFileName.c_str(), "rb");
  if (reader.file == nullptr) return true;
  gzbuffer(reader.file, kChunkSize);
  auto chunk = std::make_unique<char[]>(kChunkSize);
  int64_t produced = 0;
  for (;;) {
    const int count = gzread(reader.file, chunk.get(), kChunkSize);
    if (count <= 0) return true;
    produced += count;
    if (produced > outputCap) return false;
  }
}

}  // namespace

int32_t GunzipFile(const std::string& gzFileName, const std::string& targetFileName, int64_t outputCap) {
  try {
    return UnpackFile(gzFileName, targetFileName, outputCap);
  } catch (...) {
    return kGunzipSourceFailed;
  }
}

int32_t GunzipBuffer(const void* data, int64_t size, std::unique_ptr<char[]>& output, int64_t outputCap) {
  output.reset();
  try {
    return UnpackBuffer(data, size, output, outputCap);
  } catch (...) {
    output.reset();
    return 0;
  }
}

bool GunzipFitsWithin(const void* data, int64_t size, int64_t outputCap) {
  try {
    return BufferFitsWithin(data, size, outputCap);
  } catch (...) {
    return true;  // the unpacking itself still applies its own cap
  }
}

bool GunzipFileFitsWithin(const std::string& gzFileName, int64_t outputCap) {
  try {
    return FileFitsWithin(gzFileName, outputCap);
  } catch (...) {
    return true;
  }
}

}  // namespace vt::foundation
