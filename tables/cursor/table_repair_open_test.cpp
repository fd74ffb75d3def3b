// A data header that a normal open refuses is opened by the repair as it
// stands, reported, and mended.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/record_writer_test_support.h"

namespace vt::tables {
namespace {

using namespace testing;

// Byte position in R.DAT of the four bytes that SetNextRecordNumber overwrites. It has to follow
// the header layout, or the test would damage some other value.
constexpr std::streamoff kNextRecordNumberOffset = 13;

class TableRepairOpenTest : public RowsTest {
 protected:
  // Patches the file behind the engine's back, so no cursor may have the table open. Opening with
  // both in and out keeps the remaining bytes; out alone would truncate the file.
  void SetNextRecordNumber(int32_t value) {
    std::fstream file(PathOf("R.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bytes[4];
    platform::WriteLittleEndian32(bytes, static_cast<uint32_t>(value));
    file.seekp(kNextRecordNumberOffset);
    file.write(reinterpret_cast<const char*>(bytes), 4);
  }
  // Returns false whenever damage was found, even when the same run mended it, so a mended table
  // shows true only on the next run.
  bool Repair(bool verifyOnly, std::vector<std::string>& log) {
    auto cursor = Cursor("R");
    cursor->SetRepairLogCallback([&log](std::string_view line) { log.emplace_back(line); });
    return cursor->RepairTable(verifyOnly, false, false, false, false);
  }
  static bool Logged(const std::vector<std::string>& log, const std::string& line) {
    for (const std::string& entry : log)
      if (entry == line) return true;
    return false;
  }
};

TEST_F(TableRepairOpenTest, ADamagedRecordCountInTheDataHeaderIsMended) {
  TRows rows;
  {
    auto cursor = Open("R", false);
    for (int i = 1; i <= 5; ++i) {
      const TRow row{"c" + std::to_string(i), "name" + std::to_string(i), i, BodyText("b", i)};
      AppendRow(*cursor, row);
      rows[row.code] = row;
    }
  }
  // The table holds five rows, so 99 is too high and 3 too low. The second pass damages the table
  // that the first pass mended.
  for (const int32_t damaged : {99, 3}) {
    SCOPED_TRACE(damaged);
    SetNextRecordNumber(damaged);
    EXPECT_EQ(CodeOf([&] { Open("R", false); }), VTDB_HEADERCORRUPT);

    std::vector<std::string> log;
    EXPECT_FALSE(Repair(true, log));
    EXPECT_TRUE(Logged(log, "Physical record count not correct")) << log.size();
    log.clear();
    EXPECT_FALSE(Repair(false, log));
    EXPECT_TRUE(Logged(log, "Physical record count not correct, error fixed"));
    log.clear();
    // A fresh verification proves that the correction reached the file.
    EXPECT_TRUE(Repair(true, log));

    auto cursor = Open("R", false);
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 5);
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    EXPECT_EQ(ReadRows(*cursor), rows);
  }
}

}  // namespace
}  // namespace vt::tables
