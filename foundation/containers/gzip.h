// Gzip unpacking (RFC 1952) over zlib: a compressed file into another file,
// and a body held in memory into a new buffer.
//
// Both routines stream through a 16 KB work buffer and stop at an output cap,
// so a small member that inflates to gigabytes fails cleanly instead of
// filling memory or the disk. Neither raises; no shared state, so any thread
// may call them, each call with its own reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vt::foundation {

// Results of GunzipFile.
enum TGunzipResult : int32_t {
  kGunzipDone = 0,          // unpacked completely
  kGunzipSourceFailed = 1,  // the source cannot be opened, or an exception occurred
  kGunzipTargetFailed = 2,  // the target cannot be created, or a write fell short
  kGunzipDamaged = 3,       // the compressed data is damaged (read, decoding, CRC-32 or length check)
  kGunzipTooLarge = 4,      // the output would pass the cap; the target is removed
};

// Default caps: what a downloaded file may unpack to on disk, and what a body
// may unpack to in memory.
inline constexpr int64_t kGunzipFileCap = int64_t{1} << 30;
inline constexpr int64_t kGunzipBufferCap = int64_t{256} << 20;

// Unpacks the gzip file `gzFileName` into `targetFileName` (created or
// truncated). A source that does not begin with the gzip signature is copied
// unchanged. kGunzipDamaged takes precedence over 1 and 2.
int32_t GunzipFile(const std::string& gzFileName, const std::string& targetFileName,
                   int64_t outputCap = kGunzipFileCap);

// Unpacks `size` bytes of gzip data (concatenated members included). Returns
// the number of bytes unpacked; when above 0, `output` is a new buffer of them
// followed by a NUL byte (the caller owns it). 0 leaves `output` null: for an
// empty or non-gzip input, an empty member, or output beyond `outputCap`
// (never more than 2 GB - 1, the result being 32-bit). Data damaged after some
// output still returns what was unpacked before the damage.
int32_t GunzipBuffer(const void* data, int64_t size, std::unique_ptr<char[]>& output,
                     int64_t outputCap = kGunzipBufferCap);

// Whether gzip data unpacks to at most `outputCap` bytes, told without keeping
// the output: a body in memory, or a file (read through the same reader as
// GunzipFile, so a file without the signature counts as its own size).
// Damaged or truncated data counts what it unpacks to before the damage; a
// file that cannot be opened fits.
bool GunzipFitsWithin(const void* data, int64_t size, int64_t outputCap);
bool GunzipFileFitsWithin(const std::string& gzFileName, int64_t outputCap);

}  // namespace vt::foundation
