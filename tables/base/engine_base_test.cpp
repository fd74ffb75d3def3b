#include "tables/base/engine_base.h"

#include <gtest/gtest.h>

#include "tables/base/language_lists.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/records_bitmap.h"
#include "tables/files/file_list.h"

namespace vt::tables {
namespace {

TEST(EngineBaseTest, StartCreatesEveryObjectAndStopFreesThemWithWhatTheyHold) {
  StartEngineBase();
  EXPECT_TRUE(ExpTokenPoolExists());
  EXPECT_TRUE(RecordsBitmapPoolExists());
  EXPECT_TRUE(LanguageCharMapsExist());
  EXPECT_TRUE(ProcessFileListExists());
  EXPECT_TRUE(LibraryLockExists());

  // Everything is usable without further set-up. Idle tokens, idle bitmaps
  // and a listed in-memory file are left behind for the stop to free; the
  // leak checker of the sanitizer build watches that it does.
  TExpToken* token = NewExpToken();
  token->SetValueText("kept in the pool");
  ReleaseExpToken(token);
  TRecordsBitmap* bitmap = NewRecordsBitmap();
  bitmap->SetRecordCount(5000);
  ReleaseRecordsBitmap(bitmap);
  TCharMap map;
  GetLanguageCharMap(0, 0, map);
  EXPECT_EQ(map[65], 65);
  TAbstractFile* file = nullptr;
  int32_t id = ProcessFileList().CreateFile("engine-base-test.dat", true, false, file);
  ASSERT_GT(id, 0);
  EXPECT_EQ(ProcessFileList().CloseFile(file, true, id), 0);
  EnterLibraryLock();
  EnterLibraryLock();  // recursive
  LeaveLibraryLock();
  LeaveLibraryLock();

  StopEngineBase();
  EXPECT_FALSE(ExpTokenPoolExists());
  EXPECT_FALSE(RecordsBitmapPoolExists());
  EXPECT_FALSE(LanguageCharMapsExist());
  EXPECT_FALSE(ProcessFileListExists());
  EXPECT_FALSE(LibraryLockExists());
}

TEST(EngineBaseTest, ScopeStartsAFreshBaseEachTime) {
  for (int run = 0; run < 2; ++run) {
    TEngineBase base;
    EXPECT_EQ(ExpTokenPool().IdleCount(), 0u);
    EXPECT_EQ(RecordsBitmapPool().IdleCount(), 0u);
    TRecordsBitmap* bitmap = NewRecordsBitmap();
    ReleaseRecordsBitmap(bitmap);
    EXPECT_EQ(RecordsBitmapPool().IdleCount(), 1u);
  }
  EXPECT_FALSE(RecordsBitmapPoolExists());
}

TEST(EngineBaseTest, Windows95FlagOnlyForVersionFourOfThe9xFamily) {
  struct TCase {
    TCurrency version;
    int32_t platform;
    bool expected;
  };
  const TCase cases[] = {
      {40000, 1, true},   // 4.0, Windows 9x
      {40000, 2, false},  // 4.0 of the NT family
      {41000, 1, false},  // 4.10, Windows 98
      {49000, 1, false},  // 4.90, Windows Me
      {60000, 2, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsWindows95Version(c.version, c.platform), c.expected) << c.version;
  TEngineBase base;
  EXPECT_FALSE(IsWindows95());
}

}  // namespace
}  // namespace vt::tables
