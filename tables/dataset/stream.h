// Byte streams of the dataset framework: the abstract TStream and the
// in-memory TMemoryStream (BLOB values, parameters saved as BLOBs).
//
// Read and Write move as many bytes as they can and return the count;
// ReadBuffer and WriteBuffer move all or throw EStreamError ("Stream read
// error" / "Stream write error"). Positions and sizes are never negative.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vt::platform {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TStreamOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position; a target before the start becomes 0.
  virtual int64_t Seek(int64_t offset, TStreamOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TStreamOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TStreamOrigin::soBeginning); }
  int64_t Size();

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from the source's position; 0 copies the whole
  // source from its start. Returns the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TStreamOrigin origin) override;
  // The position stays, even past the new end (a read there reads nothing).
  void SetSize(int64_t size) override;

  void Clear();
  // Replaces the contents with the whole of `source`; the position is 0.
  void LoadFromStream(TStream& source);
  // Writes the whole contents to `target` at its position.
  void SaveToStream(TStream& target);
  const std::vector<uint8_t>& Memory() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace vt::platform
