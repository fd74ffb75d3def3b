/*
 * Checks unpacking in memory and on disk against gzip data packed on the spot with zlib, so the
 * expected bytes are known exactly. In-memory results go through a helper that also checks the
 * pointer and the closing NUL. Several sizes sit exactly at a cap or one byte off it, because the
 * cap is inclusive. One test drives the output buffer directly to measure the copying that growth
 * causes.
 */
#include "foundation/containers/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/containers/gzip_output.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

// One gzip member holding `plain`, as a server or gzip(1) would write it.
std::string Gzip(const std::string& plain) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own wrapper.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A single deflate call must finish the stream, so the room has to cover the worst case; the
  // resize below cuts off the unused tail.
  std::string packed(deflateBound(&stream, plain.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<unsigned char*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

// One gzip member of `size` zero bytes, packed piece by piece so that even a
// gigabyte never has to be held unpacked.
std::string GzipZeros(int64_t size) {
  z_stream stream{};
  // Z_RLE looks for matches at distance one alone, which suits a run of equal bytes and keeps
  // packing a gigabyte quick.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string packed, out(1 << 16, '\0');
  int status = Z_OK;
  // The piece that brings `left` to 0 is sent with Z_FINISH, which ends the loop: for 64 MiB that
  // is the 64th piece of 1 MiB. A size of 0 finishes in the first round without input.
  for (int64_t left = size; status != Z_STREAM_END;) {
    const int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(zeros.size()));
    stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    // A full output buffer may mean that zlib holds more, so the same piece is drained until some
    // room stays free.
    do {
      stream.next_out = reinterpret_cast<unsigned char*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return packed;
}

// The numbers run 0, 919, 838 and so on, repeating after 1,000 lines. The text is the same at each
// call, so a test can call this again to get the expected bytes.
std::string Sample() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample body\n";
  return text;
}

// Returns the unpacked bytes and puts the reported length in `count`. A count of 0 must come with
// a null pointer, so an empty body and a refusal look the same here.
std::string Unpacked(const std::string& packed, int32_t& count, int64_t cap = kGunzipBufferCap) {
  std::unique_ptr<char[]> output(new char[1]);  // replaced or cleared by every call
  count = GunzipBuffer(packed.data(), static_cast<int64_t>(packed.size()), output, cap);
  if (count == 0) {
    EXPECT_EQ(output, nullptr);
    return "";
  }
  EXPECT_EQ(output[static_cast<size_t>(count)], '\0');
  return std::string(output.get(), static_cast<size_t>(count));
}

TEST(GunzipBufferTest, UnpacksMembersAndRefusesWhatIsNoGzip) {
  const std::string sample = Sample();
  struct {
    const char* name;
    std::string packed;
    std::string expected;
  } cases[] = {
      {"one member", Gzip(sample), sample},
      {"two members", Gzip("first ") + Gzip("second"), "first second"},
      {"grows past four times the input", Gzip(std::string(300000, 'a')), std::string(300000, 'a')},
      {"empty member", Gzip(""), ""},
      {"no gzip signature", "plain text body", ""},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that the call itself stores the 0 expected for refused and empty input.
    int32_t count = -1;
    EXPECT_EQ(Unpacked(c.packed, count), c.expected) << c.name;
    EXPECT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.name;
  }
}

TEST(GunzipBufferTest, TruncatedDataKeepsWhatCameBeforeTheCut) {
  const std::string sample = Sample();
  const std::string packed = Gzip(sample);
  int32_t count = 0;
  // The cut falls inside the compressed data, so the result must be a shorter, non-empty prefix of
  // the sample.
  const std::string head = Unpacked(packed.substr(0, packed.size() / 2), count);
  ASSERT_GT(count, 0);
  EXPECT_LT(head.size(), sample.size());
  EXPECT_EQ(head, sample.substr(0, head.size()));
}

TEST(GunzipBufferTest, OutputBeyondTheCapFailsWithoutOutput) {
  // 64 MB of zeros pack into about 64 KB: a small body that would fill memory.
  const std::string bomb = Gzip(std::string(64 << 20, '\0'));
  int32_t count = -1;
  Unpacked(bomb, count, 1 << 20);
  EXPECT_EQ(count, 0);
  Unpacked(Gzip(std::string(1 << 20, 'x')), count, 1 << 20);
  EXPECT_EQ(count, 1 << 20);  // exactly the cap is allowed
}

TEST(GunzipBufferTest, GrowingTheOutputCostsLinearWork) {
  // A body that unpacks to far more than four times its size grows the
  // output many times; all that growth together must copy less than the
  // output once more.
  constexpr int64_t kTotal = int64_t{64} << 20;
  // From 65,536 bytes the buffer doubles ten times to reach 64 MiB. The copies add up to 64 KiB +
  // 128 KiB + ... + 32 MiB, just 64 KiB less than the total, so the bound below is tight.
  TGunzipOutput output(int64_t{1} << 16);
  std::string chunk(16384, '\0');
  for (int64_t at = 0; at < kTotal; at += static_cast<int64_t>(chunk.size())) {
    // Marks the chunk with the low byte of its index; the last index, 4,095, gives 0xFF, which the
    // final check looks for at its place.
    chunk[0] = static_cast<char>(at / static_cast<int64_t>(chunk.size()));
    output.Append(chunk.data(), static_cast<int64_t>(chunk.size()));
  }
  EXPECT_EQ(output.Length(), kTotal);
  EXPECT_LT(output.CopiedBytes(), kTotal);
  // `Take` resets the length to 0, so the length is checked before it.
  const std::unique_ptr<char[]> bytes = output.Take();
  EXPECT_EQ(bytes[static_cast<size_t>(kTotal)], '\0');
  EXPECT_EQ(bytes[static_cast<size_t>(kTotal - 16384)], static_cast<char>(kTotal / 16384 - 1));
}

TEST(GunzipBufferTest, LargeBodiesUnpackAndBombsStopAtTheCap) {
  int32_t count = -1;
  const std::string sixtyFour = Unpacked(GzipZeros(int64_t{64} << 20), count);
  EXPECT_EQ(count, 64 << 20);
  EXPECT_EQ(sixtyFour.find_first_not_of('\0'), std::string::npos);
  // About 1 MB that unpacks to 1 GiB: refused once the default cap is passed.
  Unpacked(GzipZeros(int64_t{1} << 30), count);
  EXPECT_EQ(count, 0);
}

TEST(GunzipBufferTest, FitsWithinTellsTheUnpackedSizeAgainstTheCap) {
  const std::string mb = Gzip(std::string(1 << 20, 'x'));
  EXPECT_TRUE(GunzipFitsWithin(mb.data(), static_cast<int64_t>(mb.size()), 1 << 20));
  EXPECT_FALSE(GunzipFitsWithin(mb.data(), static_cast<int64_t>(mb.size()), (1 << 20) - 1));
  // Two members count together.
  const std::string two = mb + mb;
  EXPECT_FALSE(GunzipFitsWithin(two.data(), static_cast<int64_t>(two.size()), (1 << 20) + 1));
  EXPECT_TRUE(GunzipFitsWithin(two.data(), static_cast<int64_t>(two.size()), 2 << 20));
  // A bomb is told without unpacking it whole; plain bytes are no bomb.
  const std::string bomb = GzipZeros(int64_t{1} << 30);
  EXPECT_FALSE(GunzipFitsWithin(bomb.data(), static_cast<int64_t>(bomb.size()), 64 << 20));
  const std::string plain(100, 'p');
  EXPECT_TRUE(GunzipFitsWithin(plain.data(), static_cast<int64_t>(plain.size()), 10));
}

class GunzipFileTest : public vt::testing::TempFolderTest {};

TEST_F(GunzipFileTest, FitsWithinTellsTheUnpackedSizeAgainstTheCap) {
  WriteFile("bomb.gz", GzipZeros(int64_t{256} << 20));
  WriteFile("small.gz", Gzip(Sample()));
  EXPECT_FALSE(GunzipFileFitsWithin(Path("bomb.gz"), 1 << 20));
  EXPECT_TRUE(GunzipFileFitsWithin(Path("bomb.gz"), int64_t{256} << 20));
  EXPECT_TRUE(GunzipFileFitsWithin(Path("small.gz"), static_cast<int64_t>(Sample().size())));
  EXPECT_FALSE(GunzipFileFitsWithin(Path("small.gz"), static_cast<int64_t>(Sample().size()) - 1));
}

TEST_F(GunzipFileTest, ResultsForEachOutcome) {
  const std::string sample = Sample();
  // The last byte is the highest of the little-endian length, so flipping its lowest bit changes
  // that length by 16,777,216 while the compressed data stays intact.
  std::string damaged = Gzip(sample);
  damaged.back() ^= 0x01;  // the length in the trailer no longer matches
  WriteFile("good.gz", Gzip(sample));
  WriteFile("damaged.gz", damaged);
  WriteFile("plain.txt", "not compressed");

  struct {
    const char* source;
    std::string target;
    int32_t result;
    const char* content;  // null: not checked
  } cases[] = {
      {"good.gz", Path("good.out"), kGunzipDone, nullptr},
      {"plain.txt", Path("plain.out"), kGunzipDone, "not compressed"},
      {"missing.gz", Path("missing.out"), kGunzipSourceFailed, nullptr},
      {"good.gz", Path("no/such/folder/x.out"), kGunzipTargetFailed, nullptr},
      {"damaged.gz", Path("damaged.out"), kGunzipDamaged, nullptr},
  };
  // A missing folder on the way to the target counts as a target failure, so a caller has to
  // create it first.
  for (const auto& c : cases) {
    EXPECT_EQ(GunzipFile(Path(c.source), c.target), c.result) << c.source << " -> " << c.target;
    if (c.content != nullptr) {
      EXPECT_EQ(ReadFile(c.target), c.content) << c.source;
    }
  }
  EXPECT_EQ(ReadFile(Path("good.out")), sample);
}

TEST_F(GunzipFileTest, OutputBeyondTheCapFailsAndLeavesNoTarget) {
  WriteFile("bomb.gz", Gzip(std::string(8 << 20, '\0')));
  // 8 MiB against a cap of 1 MiB: the failed open below shows that no partial output stays on
  // disk.
  EXPECT_EQ(GunzipFile(Path("bomb.gz"), Path("bomb.out"), 1 << 20), kGunzipTooLarge);
  std::FILE* left = std::fopen(Path("bomb.out").c_str(), "rb");
  EXPECT_EQ(left, nullptr);
  if (left != nullptr) std::fclose(left);
}

}  // namespace
}  // namespace vt::foundation
