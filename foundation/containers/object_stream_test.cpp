/*
 * Checks the object stream by writing small files in a temporary folder and reading them back.
 * Some files come from the stream's own writers and others are laid down as raw text, so the exact
 * format, loose input and bad values can each be tested. Reading goes through ReadObject, which
 * hands the stream to the object's ReadFromStream; several tests put their checks or their log of
 * results there. Streams are mostly closed by leaving a scope before the file is opened again or
 * compared. The last tests count system writes and make one fail, to pin down where errors
 * surface.
 */
#include "foundation/containers/object_stream.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/last_error.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

// A persistable record with one field of each kind the stream writes.
struct TRecord : TClass {
  int32_t number = 0;
  int64_t big = 0;
  std::string url;
  bool flag = false;

  void WriteToStream(TAnStream& stream) override {
    // Written even when zero, while the three writers below leave their line out for 0, an empty
    // text or false. The readers give those same defaults for an absent key, so a record survives
    // the round trip.
    stream.WriteInteger("Number", number);
    stream.WriteInt64NonZero("Big", big);
    stream.WriteStringNonEmpty("URL", url);
    stream.WriteBooleanTrue("Flag", flag);
  }
  void ReadFromStream(TAnStream& stream) override {
    // Each field is assigned whether or not its key is present, so a record object used for a
    // second ReadObject keeps nothing of the first.
    number = stream.ReadInteger("Number");
    big = stream.ReadInt64("Big");
    stream.ReadString("URL", url);
    flag = stream.ReadBoolean("Flag");
  }
};

// Fixes the format settings for each test, since dates and decimal separators in the files are
// read and written by them.
class TAnStreamTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Taken before the settings are replaced, or TearDown would have nothing but the US ones to
    // put back.
    saved_ = UserFormatSettings();
    SetUserFormatSettings(LocaleFormatSettings(1033));  // US English: M/d/yyyy and "."
  }
  void TearDown() override {
    SetUserFormatSettings(saved_);
    TempFolderTest::TearDown();
  }

  // Writes records 1..count with a "Count" header; `buffered` gathers the
  // lines and flushes them at the end.
  void WriteRecords(const std::string& name, int count, bool buffered = false) {
    // The stream is local, so the file is closed when the helper returns and callers can open it
    // at once. A failed ASSERT leaves this helper only; the calling test carries on.
    auto stream = TAnStream::Create(Path(name), TAnStream::kRewrite);
    ASSERT_NE(stream, nullptr);
    // Create has already written the title line by now, so buffering covers the count and the
    // records but not the title.
    if (buffered) stream->BufferWrites();
    stream->WriteCount(count);
    for (int i = 1; i <= count; ++i) {
      TRecord record;
      record.number = i;
      // Widened before the shift, because shifting a 32-bit int by 40 is undefined. Record 1 gets
      // 1099511627776, which no 32-bit field could hold, so a truncated value would show.
      record.big = int64_t{i} << 40;
      record.url = "http://example.com/" + std::to_string(i) + ".jpg";
      // Odd records are true. Even ones have no "Flag" line at all, which makes them one line
      // shorter.
      record.flag = i % 2 == 1;
      stream->WriteObject(record);
    }
    // An explicit flush lets a failed write leave this helper as an exception, which the buffering
    // test relies on.
    if (buffered) stream->Flush();
  }

  // Every record of a file, read the usual way.
  static std::vector<TRecord> ReadAll(TAnStream& stream) {
    std::vector<TRecord> records;
    while (!stream.AtEnd()) {
      // A fresh record for each object; the cast below holds because ReadObject is given a TRecord
      // to fill.
      std::unique_ptr<TClass> obj = std::make_unique<TRecord>();
      stream.ReadObject(obj);
      records.push_back(static_cast<TRecord&>(*obj));
    }
    return records;
  }

  static std::vector<int> Numbers(const std::vector<TRecord>& records) {
    std::vector<int> numbers;
    for (const TRecord& r : records) numbers.push_back(r.number);
    return numbers;
  }

 private:
  TFormatSettings saved_;
};

TEST_F(TAnStreamTest, WritesTheTextFormat) {
  WriteRecords("q.txt", 2);
  // TRecord writes no "Type" itself: WriteObject adds that line, with 32767 for a class that sets
  // no other type. Lines end in CR LF, and record 2 shows the false flag left out.
  EXPECT_EQ(ReadFile(Path("q.txt")),
            "Stream 1.2 File\r\nCount=2\r\n"
            "[Object]\r\nType=32767\r\nNumber=1\r\nBig=1099511627776\r\nURL=http://example.com/1.jpg\r\nFlag=True\r\n"
            "[Object]\r\nType=32767\r\nNumber=2\r\nBig=2199023255552\r\nURL=http://example.com/2.jpg\r\n");
}

TEST_F(TAnStreamTest, ReadsBackWhatWasWritten) {
  WriteRecords("q.txt", 5);
  TAnStream stream(Path("q.txt"), TAnStream::kRead);
  EXPECT_EQ(stream.Count(), 5);
  const std::vector<TRecord> records = ReadAll(stream);
  ASSERT_EQ(Numbers(records), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(records[2].big, int64_t{3} << 40);
  EXPECT_EQ(records[2].url, "http://example.com/3.jpg");
  EXPECT_TRUE(records[2].flag);
  EXPECT_FALSE(records[3].flag);

  // Appending adds objects after the ones there.
  {
    // The inner scope closes the appender before the file is read again.
    auto append = TAnStream::Create(Path("q.txt"), TAnStream::kAppend);
    ASSERT_NE(append, nullptr);
    TRecord sixth;
    sixth.number = 6;
    append->WriteObject(sixth);
  }
  TAnStream again(Path("q.txt"), TAnStream::kRead);
  EXPECT_EQ(Numbers(ReadAll(again)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TAnStreamTest, DropReadObjectsLeavesTheRestForTheNextOpen) {
  WriteRecords("q.txt", 5);
  const std::string before = ReadFile(Path("q.txt"));
  {
    TAnStream stream(Path("q.txt"), TAnStream::kRead);
    std::unique_ptr<TClass> obj = std::make_unique<TRecord>();
    stream.ReadObject(obj);
    // The same object is filled twice, so it ends up holding record 2 while the stream has moved
    // past two objects.
    stream.ReadObject(obj);
    EXPECT_EQ(static_cast<TRecord&>(*obj).number, 2);
    stream.DropReadObjects();
  }
  const std::string after = ReadFile(Path("q.txt"));
  ASSERT_EQ(after.size(), before.size());                // consumed in place, never rewritten
  // 36 is 17 bytes of title line, 9 of "Count=5" and 10 of "[Object]", line ends included.
  EXPECT_EQ(after.substr(0, 36), before.substr(0, 36));  // the header and its "[Object]" line

  TAnStream stream(Path("q.txt"), TAnStream::kRead);
  EXPECT_EQ(stream.Count(), 5);  // the header keeps its count
  const std::vector<TRecord> rest = ReadAll(stream);
  EXPECT_EQ(Numbers(rest), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(rest[0].url, "http://example.com/3.jpg");
}

TEST_F(TAnStreamTest, BlankIndentedAndQuotedLinesReadTheSame) {
  WriteFile("plain.txt",
            "Stream 1.2 File\r\nCount=2\r\n[Object]\r\nType=1\r\nNumber=7\r\nURL=a b\r\n[Object]\r\nNumber=8\n");
  // The same two objects as above, with blank lines, indents, ">" marks, mixed line ends and a
  // lower-case "[object]". The URL line ends in CR CR LF, and the extra CR must not end up in the
  // value.
  WriteFile("loose.txt",
            "Stream 1.2 File\n\n  Count=2\r\n  [Object]\r\n\r\n>Type=1\r\n   > >Number=7\r\n>> URL=a b\r"
            "\r\n[object]\r\n\r\n   Number=8\r\n\r\n  \r\n");
  for (const char* name : {"plain.txt", "loose.txt"}) {
    TAnStream stream(Path(name), TAnStream::kRead);
    EXPECT_EQ(stream.Count(), 2) << name;
    const std::vector<TRecord> records = ReadAll(stream);
    ASSERT_EQ(records.size(), 2u) << name;
    EXPECT_EQ(records[0].number, 7) << name;
    EXPECT_EQ(records[0].url, "a b") << name;
    EXPECT_EQ(records[1].number, 8) << name;
  }

  // A file that cannot be mapped for writing is read as text lines, which drop
  // leading blanks and ">" only.
  auto holder = platform::TFile::Open(Path("loose.txt"), platform::kGenericRead, platform::kFileShareRead,
                                      platform::TCreation::kOpenExisting);
  // The holder shares reading only and must stay open while the stream opens the file; that is
  // what denies it write access and brings on the text line path.
  ASSERT_NE(holder, nullptr);
  TAnStream stream(Path("loose.txt"), TAnStream::kRead);
  EXPECT_EQ(stream.Count(), 2);
  const std::vector<TRecord> records = ReadAll(stream);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].number, 7);
  EXPECT_EQ(records[0].url, "a b");
  EXPECT_EQ(records[1].number, 8);
  stream.DropReadObjects();  // nothing without a mapping
  EXPECT_EQ(ReadFile(Path("loose.txt")).substr(0, 15), "Stream 1.2 File");
}

TEST_F(TAnStreamTest, RepeatedKeysResolveFromTheLastHit) {
  WriteFile("r.txt", "Stream 1.2 File\r\n[Object]\r\nA=1\r\nB=2\r\nA=3\r\nC=4\r\n");
  TAnStream stream(Path("r.txt"), TAnStream::kRead);
  struct TProbe : TClass {
    // Results are gathered in call order and compared after the read, because each lookup depends
    // on where the one before it ended.
    std::vector<int> seen;
    void ReadFromStream(TAnStream& s) override {
      seen.push_back(s.ReadInteger("A"));  // first from the top: 1
      seen.push_back(s.ReadInteger("B"));  // last hit moves to B's line
      seen.push_back(s.ReadInteger("A"));  // the A at or after B: 3
      seen.push_back(s.ReadInteger("C"));
      seen.push_back(s.ReadInteger("A"));  // nothing after C: from the top again, 1
      // A key found nowhere reads as 0 and does not spoil later lookups: "C" is still found next.
      seen.push_back(s.ReadInteger("D"));
      seen.push_back(s.ValueExists("C") ? 1 : 0);
      seen.push_back(s.ValueExists("") ? 1 : 0);
    }
  };
  std::unique_ptr<TClass> probe = std::make_unique<TProbe>();
  stream.ReadObject(probe);
  EXPECT_EQ(static_cast<TProbe&>(*probe).seen, (std::vector<int>{1, 2, 3, 4, 1, 0, 1, 0}));
}

TEST_F(TAnStreamTest, TypedReaders) {
  WriteFile("t.txt",
            "Stream 1.2 File\r\n[Object]\r\n"
            "I1= 42 \r\nI2=-7\r\nI3=12x\r\nI4=99999999999\r\nI5=\r\n"
            "B1=true\r\nB2=TRUE\r\nB3= True \r\nB4=True\r\n"
            "S1=  spaced  \r\nS2=a=b\r\n"
            "F1=2.5\r\nF2=3.5\r\nF3=-2.5\r\nF4=1e3\r\nF5=12345678901234\r\nF6=1,5\r\nF7=1e30\r\n"
            "D1=3/1/2009\r\nD2=12/30/1899\r\nD3=2/30/2009\r\nD4=3-1-2009\r\nD5=1/2/05\r\n");
  struct TProbe : TClass {
    void ReadFromStream(TAnStream& s) override {
      // Blanks around a number are ignored. The lenient readers turn text that is no number, or
      // one out of range, into 0, and "12x" counts as no number rather than as 12.
      EXPECT_EQ(s.ReadInteger("I1"), 42);
      EXPECT_EQ(s.ReadInteger("I2"), -7);
      EXPECT_EQ(s.ReadInteger("I3"), 0);
      EXPECT_EQ(s.ReadInteger("I4"), 0);  // beyond 32 bits
      EXPECT_EQ(s.ReadInt64("I4"), 99999999999);
      // The strict reader still takes an empty value or an absent key as 0; it throws just for
      // text that is present and does not convert.
      EXPECT_EQ(s.ReadIntegerStrict("I5"), 0);
      EXPECT_EQ(s.ReadIntegerStrict("missing"), 0);
      EXPECT_EQ(s.ReadIntegerStrict("I1"), 42);
      EXPECT_THROW(s.ReadIntegerStrict("I3"), EConvertError);
      EXPECT_THROW(s.ReadIntegerStrict("I4"), EConvertError);

      // Blanks around the word are allowed but its case counts: "True" is true, "true" and "TRUE"
      // are false.
      EXPECT_FALSE(s.ReadBoolean("B1"));
      EXPECT_FALSE(s.ReadBoolean("B2"));
      EXPECT_TRUE(s.ReadBoolean("B3"));
      EXPECT_TRUE(s.ReadBoolean("B4"));
      EXPECT_FALSE(s.ReadBoolean("missing"));

      std::string text = "old";
      s.ReadString("S1", text);
      // Text keeps its blanks, unlike numbers and booleans.
      EXPECT_EQ(text, "  spaced  ");
      s.ReadValue("S2", text);
      // The key ends at the first "=", so later ones belong to the value.
      EXPECT_EQ(text, "a=b");
      s.ReadString("missing", text);
      // An absent key empties the caller's text instead of leaving "old" in it.
      EXPECT_EQ(text, "");

      EXPECT_EQ(s.ReadInt64AsFloat("F1"), 2);  // halves to even
      EXPECT_EQ(s.ReadInt64AsFloat("F2"), 4);
      EXPECT_EQ(s.ReadInt64AsFloat("F3"), -2);
      EXPECT_EQ(s.ReadInt64AsFloat("F4"), 1000);
      EXPECT_EQ(s.ReadInt64AsFloat("F5"), 12345678901234);
      EXPECT_EQ(s.ReadInt64AsFloat("missing"), 0);
      EXPECT_THROW(s.ReadInt64AsFloat("F6"), EConvertError);  // "," is no decimal separator in US English
      EXPECT_THROW(s.ReadInt64AsFloat("F7"), EConvertError);  // beyond 64 bits
      EXPECT_THROW(s.ReadInt64AsFloat("S1"), EConvertError);

      // Dates count days from 30 December 1899, so 1 March 2009 is 39873 and D2 is day 0, the same
      // answer as for an absent key. D3 fails because February has no 30th, D4 because "-" is not
      // the separator set here.
      EXPECT_DOUBLE_EQ(s.ReadDate("D1"), 39873.0);
      EXPECT_DOUBLE_EQ(s.ReadDate("D2"), 0.0);
      EXPECT_DOUBLE_EQ(s.ReadDate("missing"), 0.0);
      EXPECT_THROW(s.ReadDate("D3"), EConvertError);
      EXPECT_THROW(s.ReadDate("D4"), EConvertError);
      EXPECT_DOUBLE_EQ(s.ReadDate("D5"), 38354.0);  // 2 January 2005
    }
  };
  TAnStream stream(Path("t.txt"), TAnStream::kRead);
  std::unique_ptr<TClass> probe = std::make_unique<TProbe>();
  // This call runs the checks above, through the probe's ReadFromStream.
  stream.ReadObject(probe);
}

TEST_F(TAnStreamTest, ConditionalWritersAndTheirBase) {
  // A descendant that overrides the four base writers catches everything the
  // conditional writers write; the three direct writers go to the file.
  struct TCollecting : TAnStream {
    using TAnStream::TAnStream;
    std::vector<std::string> lines;
    void WriteInteger(std::string_view key, int32_t v) override {
      lines.push_back(std::string(key) + ":i" + std::to_string(v));
    }
    void WriteInt64(std::string_view key, int64_t v) override {
      lines.push_back(std::string(key) + ":l" + std::to_string(v));
    }
    void WriteString(std::string_view key, std::string_view v) override {
      lines.push_back(std::string(key) + ":s" + std::string(v));
    }
    void WriteBoolean(std::string_view key, bool v) override { lines.push_back(std::string(key) + (v ? ":T" : ":F")); }
  };
  {
    TCollecting stream(Path("w.txt"), TAnStream::kRewrite);
    // Built by constructor rather than Create, so a failed open shows in Opened() and not as a
    // null pointer.
    ASSERT_TRUE(stream.Opened());
    stream.WriteIntegerNonZero("a", 0);
    stream.WriteIntegerNonZero("b", 5);
    stream.WriteInt64NonZero("c", 0);
    stream.WriteInt64NonZero("d", -6);
    stream.WriteStringNonEmpty("e", "");
    stream.WriteStringNonEmpty("f", "x");
    // WriteValue passes an empty text on, where WriteStringNonEmpty drops it; hence "g:s" in the
    // list.
    stream.WriteValue("g", "");
    stream.WriteBooleanTrue("h", false);
    stream.WriteBooleanTrue("i", true);
    TClass empty;
    // Splits between the two places: the "[Object]" line goes straight to the file, while "Type"
    // passes through the overridden WriteInteger and lands in the list.
    stream.WriteObject(empty);
    stream.WriteNumber("n", -3);
    // Above 2^53 a double can't hold each integer, so the exact digits in the file show that none
    // were lost on the way.
    stream.WriteInt64AsFloat("big", 1234567890123456789);
    // The .75 is 18:00; just the day reaches the file.
    stream.WriteDate("day", 39873.75);
    EXPECT_EQ(stream.lines, (std::vector<std::string>{"b:i5", "d:l-6", "f:sx", "g:s", "i:T", "Type:i32767"}));
  }
  EXPECT_EQ(ReadFile(Path("w.txt")),
            "Stream 1.2 File\r\n[Object]\r\nn=-3\r\nbig=1234567890123456789\r\nday=3/1/2009\r\n");

  auto plain = TAnStream::Create(Path("p.txt"), TAnStream::kRewrite);
  plain->WriteBoolean("off", false);
  plain->WriteBooleanTrue("skipped", false);
  // Closes the file before its bytes are compared.
  plain.reset();
  EXPECT_EQ(ReadFile(Path("p.txt")), "Stream 1.2 File\r\noff=False\r\n");
}

TEST_F(TAnStreamTest, CapitalObjectLinesEndObjectsButAreNotDropMarks) {
  WriteFile("c.txt", "Stream 1.2 File\r\n[OBJECT]\r\nNumber=1\r\n[Object]\r\nNumber=2\r\n[Object]\r\nNumber=3\r\n");
  {
    TAnStream stream(Path("c.txt"), TAnStream::kRead);
    std::unique_ptr<TClass> obj = std::make_unique<TRecord>();
    // "[OBJECT]" starts an object for reading, where case does not matter, but dropping looks for
    // the exact spelling. That mark stands where reading stopped, so nothing is dropped and the
    // next open finds all three.
    stream.ReadObject(obj);
    EXPECT_EQ(static_cast<TRecord&>(*obj).number, 1);
    stream.DropReadObjects();  // the first exact "[Object]" is the one after object 1
  }
  TAnStream stream(Path("c.txt"), TAnStream::kRead);
  EXPECT_EQ(Numbers(ReadAll(stream)), (std::vector<int>{1, 2, 3}));
}

TEST_F(TAnStreamTest, MissingEmptyAndBadFiles) {
  {
    TAnStream stream(Path("new.txt"), TAnStream::kRead);
    EXPECT_TRUE(stream.AtEnd());
    EXPECT_EQ(stream.Count(), 0);
    // Reading past the end gives an object with every value at its default.
    std::unique_ptr<TClass> obj = std::make_unique<TRecord>();
    // A value other than the default, so the 0 below proves that the record was really read into.
    static_cast<TRecord&>(*obj).number = 9;
    stream.ReadObject(obj);
    EXPECT_EQ(static_cast<TRecord&>(*obj).number, 0);
    // A stream opened for reading refuses writes with an exception.
    EXPECT_THROW(stream.WriteInteger("x", 1), EInOutError);
  }
  EXPECT_TRUE(ReadFile(Path("new.txt")).empty());  // created empty

  WriteFile("header.txt", "Stream 1.2 File\r\nCount=lots\r\n[Object]\r\n");
  // The header is parsed in the constructor, so a count that is no number surfaces there, before
  // an object is read.
  EXPECT_THROW(TAnStream(Path("header.txt"), TAnStream::kRead), EConvertError);

  EXPECT_EQ(TAnStream::Create(Path("no/such/folder/q.txt"), TAnStream::kRewrite), nullptr);
  // Appending needs an existing file, while opening for reading creates a missing one, as above.
  EXPECT_EQ(TAnStream::Create(Path("absent.txt"), TAnStream::kAppend), nullptr);
  auto writer = TAnStream::Create(Path("w.txt"), TAnStream::kRewrite);
  writer->WriteCount(3);
  EXPECT_EQ(writer->Count(), 3);
  auto appender = TAnStream::Create(Path("w.txt"), TAnStream::kAppend);
  appender->WriteCount(4);  // header keys belong to rewriting only
  // Neither the 4 just passed nor the 3 in the file's header is taken up.
  EXPECT_EQ(appender->Count(), 0);
}

TEST_F(TAnStreamTest, AFailedWriteIsReportedWhereverItFalls) {
  using TCall = vt::testing::TFaultySystemCalls::TCall;
  {
    // The title, the count, six lines of the first record and five of the
    // second (its flag is false, so not written): 13 writes.
    vt::testing::TFaultySystemCalls faults;
    // Without buffering each line is one system write, which lets the loop below choose the line
    // that fails.
    WriteRecords("queue.txt", 2);
    ASSERT_EQ(faults.Calls(TCall::kWrite), 13);
  }
  // The title, the count, the first "[Object]", the last line of record 1 (2 + 6 = 8) and the last
  // line of all.
  for (int n : {1, 2, 3, 8, 13}) {
    vt::testing::TFaultySystemCalls faults;
    faults.FailNth(TCall::kWrite, n, ENOSPC);
    try {
      // With n = 1 the title fails inside Create, which must throw here and not return null as it
      // does for a file it can't open.
      WriteRecords("queue.txt", 2);
      ADD_FAILURE() << "no error at write " << n;
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), platform::kErrorDiskFull) << n;
    }
    // Nothing is written after the failed line.
    EXPECT_EQ(faults.Calls(TCall::kWrite), n);
  }
}

TEST_F(TAnStreamTest, ABufferingWriterWritesTheSameBytesInLargeWrites) {
  using TCall = vt::testing::TFaultySystemCalls::TCall;
  // The reference file, written line by line: 2 + 150 * 6 + 150 * 5 = 1652 writes for the same
  // bytes.
  WriteRecords("lines.txt", 300);
  {
    vt::testing::TFaultySystemCalls faults;
    WriteRecords("buffered.txt", 300, true);
    // About 40 KB: the title line and one write at the flush.
    EXPECT_EQ(faults.Calls(TCall::kWrite), 2);
  }
  EXPECT_EQ(ReadFile(Path("buffered.txt")), ReadFile(Path("lines.txt")));
  // A failed write is reported at the flush, so the writer never counts on
  // records that did not reach the file.
  vt::testing::TFaultySystemCalls faults;
  // Write 1 is the title, so the second is the flush that carries the count and all the records.
  faults.FailNth(TCall::kWrite, 2, ENOSPC);
  try {
    WriteRecords("buffered.txt", 300, true);
    ADD_FAILURE() << "no error at the flush";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), platform::kErrorDiskFull);
  }
}

}  // namespace
}  // namespace vt::foundation
