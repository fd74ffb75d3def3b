// The engine's object streams: TNewAStream over a "Stream 1.2 File" file,
// TClpStream over a string list, TStringsStream (a string-list stream with the
// file's header) for settings texts. Each knows the engine's type numbers:
//
//   Type   written for         created on read
//   0      TDClass             TDClass
//   1      TDContainer         TDContainer
//   2      TGetRec             TGetRec
//   3      queue description   queue description (file stream only)
//   32767  any other TClass    TDClass
//   65535  (never)             a plain TClass
//
// Any other number creates nothing. Objects nest (a folder's children follow
// its block); beyond kMaxNesting levels the stream is damaged: it stops
// giving objects and keeps what was read. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/containers/object_stream.h"

namespace vt::engine {

inline constexpr int32_t kTypeProject = 0;
inline constexpr int32_t kTypeFolder = 1;
inline constexpr int32_t kTypeRecord = 2;
inline constexpr int32_t kTypeQueueDesc = 3;
inline constexpr int32_t kTypeOther = 32767;
inline constexpr int32_t kTypePlain = 65535;
inline constexpr int32_t kMaxNesting = 256;

// What the engine's streams add to the base stream: the end of objects, the
// nesting of objects being read, and damage.
class TEngineStream {
 public:
  virtual ~TEngineStream() = default;
  // True when no further object can be read: all were read or the stream is damaged.
  virtual bool NoMoreObjects() const = 0;
  bool Damaged() const { return !damage_.empty(); }
  const std::string& Damage() const { return damage_; }
  // Records the first damage; later ones are ignored.
  void MarkDamaged(const std::string& what) {
    if (damage_.empty()) damage_ = what.empty() ? "damaged stream" : what;
  }

 protected:
  // Creates the object of `type` (null for an unlisted number).
  static std::unique_ptr<foundation::TClass> CreateByType(int32_t type, bool fileStream);
  // The type number written for `object`.
  static int32_t TypeOf(const foundation::TClass& object, bool fileStream);
  // Enters one level of nesting; false (and the stream damaged) beyond kMaxNesting.
  bool EnterObject();
  void LeaveObject() { --nesting_; }

 private:
  std::string damage_;
  int32_t nesting_ = 0;
};

// The file stream. Rewrite mode creates the file with owner-only access
// (records and projects may hold passwords and cookies).
class TNewAStream : public foundation::TAnStream, public TEngineStream {
 public:
  TNewAStream(const std::string& fileName, int32_t mode);
  void ReadObject(std::unique_ptr<foundation::TClass>& object) override;
  void WriteObject(foundation::TClass& object) override;
  bool NoMoreObjects() const override { return AtEnd() || Damaged(); }

 private:
  // The lines of the block being read, as views into the mapped file.
  std::vector<std::string_view> blockViews_;
};

// The stream over a string list that the caller owns and keeps alive: reading
// takes lines from the list (leading blanks and ">" removed), writing appends
// lines to it. Type 3 is neither read nor written (written as 32767).
class TClpStream : public foundation::TAnStream, public TEngineStream {
 public:
  TClpStream(std::vector<std::string>& list, int32_t mode);

  void ReadObject(std::unique_ptr<foundation::TClass>& object) override;
  void WriteObject(foundation::TClass& object) override;
  bool NoMoreObjects() const override { return end_ || Damaged(); }

  int32_t ReadInteger(std::string_view key) override;
  int64_t ReadInt64(std::string_view key) override;
  void ReadString(std::string_view key, std::string& value) override;
  void ReadValue(std::string_view key, std::string& value) override;
  bool ReadBoolean(std::string_view key) override;
  int32_t ReadIntegerStrict(std::string_view key) override;
  bool ValueExists(std::string_view key) override;
  const std::vector<std::string>* BlockLines() const override;

  void WriteInteger(std::string_view key, int32_t value) override;
  void WriteInt64(std::string_view key, int64_t value) override;
  void WriteString(std::string_view key, std::string_view value) override;
  void WriteBoolean(std::string_view key, bool value) override;

  int32_t ListMode() const { return listMode_; }

 protected:
  // Moves lines from the list into the current value list up to and
  // including one that `endsBlock` accepts, or to the list's end.
  template <typename TEndTest>
  void TakeLines(TEndTest endsBlock);
  void UpdateEnd() { end_ = index_ >= list_.size(); }
  std::vector<std::vector<std::string>>& Values() { return values_; }

 private:
  bool Find(std::string_view key, std::string& value);
  void AddLine(std::string_view key, std::string_view value);

  std::vector<std::string>& list_;
  size_t index_ = 0;
  int32_t listMode_;
  bool end_ = false;
  std::vector<std::vector<std::string>> values_;
  size_t lastHit_ = 0;
};

// The settings-text stream. Mode 0 reads the header lines up to the first
// line that is exactly "[Object]" and their Count (EConvertError when Count
// is not a number); other modes write no header, so a written text begins
// with "[Object]".
class TStringsStream : public TClpStream {
 public:
  TStringsStream(std::vector<std::string>& list, int32_t mode);
  int32_t HeaderCount() const { return headerCount_; }

 private:
  int32_t headerCount_ = 0;
};

// Reads objects until the stream has no more, appending each (a block that
// creates nothing adds nothing). False, with `error` set, when the stream is
// or becomes damaged or a read fails; the objects read before stay.
bool ReadEngineObjects(foundation::TAnStream& stream, std::vector<std::unique_ptr<foundation::TClass>>& objects,
                       std::string& error);

}  // namespace vt::engine
