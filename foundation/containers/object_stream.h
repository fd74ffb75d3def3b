// The object stream: objects persisted as blocks of key=value lines in the
// "Stream 1.2 File" text format (layout in object_stream.cpp).
//
// Every persistable object derives from `TClass` and writes and reads its own
// lines. The stream never creates objects: a descendant of `TAnStream`
// overrides `ReadObject` to create the right class from the "Type" line and
// `WriteObject` to write its type number.
//
// A stream is made for one pass (reading from start to end, or writing) and is
// used by one thread at a time. The file is opened with read and write
// sharing, so another process may open it meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/trace_log.h"  // EInOutError
#include "foundation/system/format_settings.h"

namespace vt::platform {
class TFile;
class TFileMapping;
}  // namespace vt::platform

namespace vt::foundation {

// A value that does not convert ("'x' is not a valid integer value").
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAnStream;

class TClass {
 public:
  virtual ~TClass() = default;
  virtual void ReadFromStream(TAnStream& stream);
  virtual void WriteToStream(TAnStream& stream);
};

class TAnStream {
 public:
  enum TMode : int32_t { kRead = 0, kRewrite = 1, kAppend = 2 };

  static constexpr int32_t kBaseObjectType = 32767;

  // Opens the stream. Reading maps the file (created empty when missing), or
  // reads it as text lines when it cannot be mapped, and reads the header;
  // a header "Count" that is not a number throws EConvertError. Rewrite
  // creates or empties the file and writes the first line; append adds to an
  // existing file. Check `Opened`: false when a writing mode could not open
  // its file.
  TAnStream(const std::string& fileName, int32_t mode);
  // The same, null when a writing mode cannot open its file.
  static std::unique_ptr<TAnStream> Create(const std::string& fileName, int32_t mode);

  // Closes the file (errors while closing are ignored) and unmaps the view,
  // which makes the blanks of DropReadObjects permanent.
  virtual ~TAnStream();
  TAnStream(const TAnStream&) = delete;
  TAnStream& operator=(const TAnStream&) = delete;

  bool Opened() const { return opened_; }

  // Reads the next object block and calls obj's ReadFromStream on it when obj
  // is set (a descendant may create obj from the block's "Type").
  virtual void ReadObject(std::unique_ptr<TClass>& obj);
  // Writes "[Object]", "Type=32767" (through WriteInteger) and the object.
  virtual void WriteObject(TClass& obj);

  // Typed readers look their key up in the current block only.
  // 0 when absent, empty or not a number.
  virtual int32_t ReadInteger(std::string_view key);
  virtual int64_t ReadInt64(std::string_view key);
  // The rest of the line after "=", untrimmed; empty when absent.
  virtual void ReadString(std::string_view key, std::string& value);
  virtual void ReadValue(std::string_view key, std::string& value);
  // True only for the trimmed value "True".
  virtual bool ReadBoolean(std::string_view key);
  // 0 when absent or empty; EConvertError when not a number.
  virtual int32_t ReadIntegerStrict(std::string_view key);
  // A number in the user's format rounded to the nearest integer (halves to
  // even); 0 when absent or empty; EConvertError when malformed or too large.
  virtual int64_t ReadInt64AsFloat(std::string_view key);
  // A date in the user's short date format; 0 when absent or empty;
  // EConvertError when malformed.
  virtual double ReadDate(std::string_view key);

  // Writers: key, "=", value, as one line. Every failed write throws
  // EInOutError, as does writing to a stream opened for reading.
  virtual void WriteInteger(std::string_view key, int32_t value);
  virtual void WriteInt64(std::string_view key, int64_t value);
  virtual void WriteIntegerNonZero(std::string_view key, int32_t value);
  virtual void WriteInt64NonZero(std::string_view key, int64_t value);
  virtual void WriteString(std::string_view key, std::string_view value);
  virtual void WriteStringNonEmpty(std::string_view key, std::string_view value);
  virtual void WriteValue(std::string_view key, std::string_view value);
  virtual void WriteBoolean(std::string_view key, bool value);
  virtual void WriteBooleanTrue(std::string_view key, bool value);
  // These three write to the file themselves, never through the writers above.
  virtual void WriteNumber(std::string_view key, int32_t value);
  virtual void WriteInt64AsFloat(std::string_view key, int64_t value);
  virtual void WriteDate(std::string_view key, double value);
  // True when a line of the current block begins with key and "=".
  virtual bool ValueExists(std::string_view key);
  // The lines of the block being read, for a reader that takes them in one
  // walk instead of looking each key up; null when there is no block. A value
  // (the text after "=") reads as the typed readers read it through
  // IntegerValue, BooleanValue or as it stands for a string.
  virtual const std::vector<std::string>* BlockLines() const;
  // 0 when empty or not a number; blanks around it are ignored.
  static int32_t IntegerValue(std::string_view value);
  // True only for "True" with blanks around it ignored.
  static bool BooleanValue(std::string_view value);

  // Writing modes: from now on lines gather in memory and reach the file in
  // large writes, at Flush and whenever a good amount has gathered. A failed
  // write then throws at one of those, not at the line's own call: a writer
  // that buffers calls Flush before it counts on what it wrote. Lines still
  // gathered when the stream goes are written then, failures unreported.
  void BufferWrites() { buffered_ = true; }
  // Writes the gathered lines; throws as a failed line write does.
  void Flush();

  // Rewrite mode only: remembers n as `Count` and writes "Count=n". Call it,
  // and any other header key, before the first WriteObject.
  void WriteCount(int32_t n);
  // Mapped reading only: blanks out of the file the objects read so far, so
  // that the next open starts with the first object not yet read. The header
  // and its "Count" stay.
  void DropReadObjects();
  bool Eof() const;

  // Mapped reading only: appends the lines of the next block to `lines` as
  // views into the file, trimmed and ended as ReadBlock ends them, without
  // copying them; the views hold while the stream lives and nothing blanks
  // them. False, with nothing read, when the stream does not read a mapping.
  bool ReadBlockViews(std::vector<std::string_view>& lines);
  // Appends copies of `lines` to the current block, as ReadBlock would have
  // read them.
  void TakeBlockViews(const std::vector<std::string_view>& lines);

  void PushValueList();
  void PopValueList();
  // The value of key in the current block, searched from the line of the last
  // hit on and then from the top. False and empty when absent.
  bool FindValue(std::string_view key, std::string& value);
  // Deletes leading blanks and ">" characters.
  static void TrimStreamLine(std::string& line);

  bool AtEnd() const { return atEnd_; }
  int32_t Count() const { return count_; }
  int32_t Mode() const { return mode_; }
  const std::string& FileName() const { return fileName_; }

 protected:
  // Reads lines into the current value list up to and including the next
  // line that begins with "[object]" in any case; then updates AtEnd.
  void ReadBlock();
  // Writes one line to the file.
  void WriteLine(std::string_view line);
  // The line "key=value".
  void WriteKeyValue(std::string_view key, std::string_view value);

 private:
  void OpenForReading();
  // The next line; false when nothing but skipped bytes was left.
  bool ReadLine(std::string& line);
  // The same for mapped reading, as a view into the file.
  bool NextMappedLine(std::string_view& line);
  std::string TrimmedValue(std::string_view key, bool& found);
  // The trimmed value as a view into the current block's line.
  std::string_view TrimmedView(std::string_view key, bool& found);

  std::unique_ptr<platform::TFile> file_;
  int32_t count_ = 0;
  int32_t mode_;
  std::vector<std::vector<std::string>> valueLists_;
  // Lists and lines of blocks done with, kept for their room.
  static constexpr size_t kSpareLines = 256;
  std::vector<std::vector<std::string>> spareLists_;
  std::vector<std::string> spareLines_;
  bool atEnd_ = false;
  std::unique_ptr<platform::TFileMapping> mapping_;
  const char* viewStart_ = nullptr;  // null when not reading through a mapping
  const char* position_ = nullptr;
  const char* viewEnd_ = nullptr;
  std::string textContent_;  // text-line reading when the file cannot be mapped
  size_t textPosition_ = 0;
  size_t lastHit_ = 0;
  std::string fileName_;
  bool opened_ = true;
  bool buffered_ = false;
  std::string pending_;  // lines gathered by a buffering writer
};

// Looks `key` up among an object's "key=value" lines, starting at `lastHit`
// (objects are mostly read in the order they were written) and wrapping
// around once. On a hit sets `value` and `lastHit`; otherwise `value` is "".
bool FindKeyValue(const std::vector<std::string>& lines, std::string_view key, size_t& lastHit, std::string& value);
// The line of that value ("key=value"), or null.
const std::string* FindKeyLine(const std::vector<std::string>& lines, std::string_view key, size_t& lastHit);

}  // namespace vt::foundation
