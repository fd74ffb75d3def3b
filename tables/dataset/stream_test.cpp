/*
 * Checks the memory stream's position arithmetic, its short and failing reads, and copying between
 * streams. The steps in each test depend on the position left by the step before, so their order
 * matters.
 */
#include "tables/dataset/stream.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::platform {
namespace {

std::string Text(const TMemoryStream& stream) {
  return std::string(stream.Memory().begin(), stream.Memory().end());
}

TEST(StreamTest, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.Position(), 11);
  // Five back from the end at 11 is 6, so the six bytes written next replace "world" and extend
  // the text to 12.
  EXPECT_EQ(stream.Seek(-5, TStreamOrigin::soEnd), 6);
  stream.WriteBuffer("there!", 6);  // grows past the end
  EXPECT_EQ(Text(stream), "hello there!");
  EXPECT_EQ(stream.Seek(-100, TStreamOrigin::soCurrent), 0);

  char buffer[8] = {};
  stream.SetPosition(9);
  EXPECT_EQ(stream.Read(buffer, 8), 3);  // what is left
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EStreamError);
  // The position stays at 12 while the size drops to 5.
  stream.SetSize(5);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Read(buffer, 1), 0) << "position past the new end reads nothing";
}

TEST(StreamTest, CopyLoadAndSave) {
  TMemoryStream source;
  source.WriteBuffer("abcdef", 6);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(source, 0), 6);  // the whole source from its start
  EXPECT_EQ(Text(copy), "abcdef");
  source.SetPosition(2);
  TMemoryStream part;
  part.CopyFrom(source, 3);
  EXPECT_EQ(Text(part), "cde");
  // Copying "cde" left the source at 5, with only "f" to read.
  EXPECT_THROW(part.CopyFrom(source, 5), EStreamError) << "only one byte was left";

  TMemoryStream loaded;
  // The failed copy has moved the source, so this also shows that loading rewinds it first.
  loaded.LoadFromStream(source);
  EXPECT_EQ(loaded.Position(), 0);
  TMemoryStream saved;
  saved.WriteBuffer(">", 1);
  loaded.SaveToStream(saved);
  EXPECT_EQ(Text(saved), ">abcdef");
}

}  // namespace
}  // namespace vt::platform
