#include "engine/storage/overflow_folders.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/kept_copy_dates.h"
#include "foundation/files/byte_path_files.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"
#include "platform/process_alive.h"
#include "platform/thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_count.h"

namespace vt::engine {
namespace {

constexpr char kLibraryDocs[] = "/usr/share/doc/libstdc++-12-doc";

class OverflowFoldersTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
    FreeOverflowCache();
    SetOverflowRandom([](int32_t) { return 5; });  // every call counts the folder
  }
  void TearDown() override {
    WaitForOverflowListing();
    FreeOverflowCache();
    SetOverflowRandom(nullptr);
    SetKeptCopyReport(nullptr);
    Params().OverflowFolders = true;
    FilesPerFolderLimit = 1000;
    TempFolderTest::TearDown();
  }
  std::string Folder(const std::string& name) {
    platform::EnsureFolder(Path(name));
    return Path(name);
  }
  // The names of the files (not folders) in `folder`.
  static std::set<std::string> Files(const std::string& folder) {
    std::vector<platform::TFileInfo> entries;
    platform::ListFolder(folder, &entries);
    std::set<std::string> names;
    for (const auto& entry : entries) {
      if ((entry.attributes & platform::kFileAttributeDirectory) == 0) names.insert(entry.name);
    }
    return names;
  }
  // Saves `name` into `folder` as a downloaded file is placed: into an
  // overflow subfolder when the folder is full, into the next one when that
  // one is full too. True when the file was already there.
  bool Place(TDClass& project, const std::string& folder, const std::string& name) {
    std::string path = folder;
    bool existed = foundation::PathExists(folder + "/" + name);
    if (!existed && OverflowNeeded(folder, project.FullFolders)) {
      int32_t number = -1;
      existed = ChooseOverflowDir(&project, folder, name, number);
      if (number >= 0) {
        path = OverflowSubfolder(folder, number);
        if (!existed && OverflowNeeded(path, project.FullFolders)) {
          path = OverflowSubfolder(folder, number + 1);
          existed = foundation::PathExists(path + "/" + name);
        }
      }
    }
    if (!existed) {
      ForceFolders(path);
      foundation::AppendToFile(path + "/" + name, name.data(), static_cast<int64_t>(name.size()));
    }
    return existed;
  }
  // Every file placed lies in the folder or one overflow subfolder, once.
  void ExpectEachOnce(const std::string& folder, const std::vector<std::string>& names, int subfolders) {
    std::map<std::string, int> seen;
    for (int n = -1; n < subfolders; ++n) {
      for (const std::string& name : Files(n < 0 ? folder : OverflowSubfolder(folder, n))) {
        if (name != kOverflowMarkerName) ++seen[name];
      }
    }
    EXPECT_EQ(seen.size(), names.size());
    for (const std::string& name : names) EXPECT_EQ(seen[name], 1) << name;
  }
  static uint32_t MarkerCount(const std::string& folder) {
    const std::string marker = ReadFile(folder + "/" + kOverflowMarkerName);
    return marker.size() == 4 ? platform::ReadLittleEndian32(marker.data()) : 0;
  }
};

TEST_F(OverflowFoldersTest, FolderBecomesFullAtTheLimit) {
  TSortedStrings full;
  const std::string folder = Folder("d");
  for (int i = 0; i < 999; ++i) WriteFile("d/f" + std::to_string(i), "");
  WriteFile("d/page.html.PRIMARY", "");   // not counted
  platform::EnsureFolder(Path("d/sub"));  // nor are subfolders
  EXPECT_FALSE(OverflowNeeded(folder, full));
  EXPECT_FALSE(foundation::PathExists(folder + "/" + kOverflowMarkerName));
  WriteFile("d/f999", "");
  SetOverflowRandom([](int32_t) { return 4; });  // no count this time
  EXPECT_FALSE(OverflowNeeded(folder, full));
  SetOverflowRandom([](int32_t) { return 5; });
  EXPECT_TRUE(OverflowNeeded(folder, full));
  EXPECT_EQ(MarkerCount(folder), 1000u);
  EXPECT_TRUE(full.Contains(folder));

  // A folder holding an overflow subfolder (in any case) is full at its next count.
  const std::string other = Folder("e");
  platform::EnsureFolder(Path("e/%&OVR0"));
  TSortedStrings none;
  EXPECT_TRUE(OverflowNeeded(other, none));
  EXPECT_EQ(OverflowSubfolder(other, 0), Path("e/%&OVR0"));
  // The marker this process writes is seen at once, though the folder was
  // found without one a moment before.
  const std::string filling = Folder("g");
  FilesPerFolderLimit = 2;
  WriteFile("g/a.jpg", "");
  EXPECT_FALSE(OverflowNeeded(filling, none));
  EXPECT_FALSE(HasOverflowMarker(filling));
  WriteFile("g/b.jpg", "");
  EXPECT_TRUE(OverflowNeeded(filling, none));
  EXPECT_TRUE(HasOverflowMarker(filling));
  FilesPerFolderLimit = 1000;
  // A marker in another case counts, without a count.
  const std::string marked = Folder("m");
  WriteFile("m/%&ovrl.TMP", "");
  SetOverflowRandom([](int32_t) { return 0; });
  EXPECT_TRUE(OverflowNeeded(marked, none));

  EXPECT_FALSE(OverflowNeeded(Path("missing"), none));
  Params().OverflowFolders = false;
  TSortedStrings again;
  EXPECT_FALSE(OverflowNeeded(folder, again));
}

// Files saved one after the other, each asking first as the engine does: a
// count kept from an earlier call never hides the file that fills the folder,
// and a file another writer adds is found at the first count after the
// counts are forgotten.
TEST_F(OverflowFoldersTest, AFolderFilledFileByFileIsFullAtTheLimit) {
  FilesPerFolderLimit = 5;
  TSortedStrings full;
  const std::string folder = Folder("one");
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(OverflowNeeded(folder, full)) << i;
    WriteFile("one/f" + std::to_string(i) + ".jpg", "");
  }
  EXPECT_TRUE(OverflowNeeded(folder, full));
  EXPECT_EQ(MarkerCount(folder), 5u);

  TSortedStrings none;
  const std::string shared = Folder("two");
  WriteFile("two/a.jpg", "");
  EXPECT_FALSE(OverflowNeeded(shared, none));
  for (const char* theirs : {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}) WriteFile(std::string("two/") + theirs, "");
  FreeOverflowCache();
  EXPECT_TRUE(OverflowNeeded(shared, none));
}

// Only saved files count towards the limit. The engine's own entries come and
// go while files are saved (the description file once the first file is
// described, a file being placed until it is renamed, a description file
// being rewritten), so counting them made a folder that holds exactly the
// limit full or not depending on when it was counted.
TEST_F(OverflowFoldersTest, OnlySavedFilesCountTowardsTheLimit) {
  FilesPerFolderLimit = 3;
  const std::string placing = "%&" + std::to_string(platform::CurrentProcessId()) + "-0badf00d1.tmp";
  const std::vector<std::string> engineEntries = {"Descr.QN3", placing, "%&Descr.QN3", "b.jpg.primary"};
  int row = 0;
  for (const std::string& entry : engineEntries) {
    SCOPED_TRACE(entry);
    const std::string name = "f" + std::to_string(row++);
    const std::string folder = Folder(name);
    WriteFile(name + "/a.jpg", "");
    WriteFile(name + "/b.jpg", "");
    WriteFile(name + "/" + entry, "");
    TSortedStrings full;
    EXPECT_FALSE(OverflowNeeded(folder, full));
    EXPECT_FALSE(foundation::PathExists(folder + "/" + kOverflowMarkerName));
    WriteFile(name + "/c.jpg", "");
    EXPECT_TRUE(OverflowNeeded(folder, full));
    EXPECT_EQ(MarkerCount(folder), 3u);
  }
  // All of them at once, beside a folder of exactly the limit: the marker
  // does not count either.
  const std::string folder = Folder("all");
  for (const std::string& entry : engineEntries) WriteFile("all/" + entry, "");
  for (const char* picture : {"a.jpg", "b.jpg"}) WriteFile(std::string("all/") + picture, "");
  TSortedStrings full;
  EXPECT_FALSE(OverflowNeeded(folder, full));
  WriteFile("all/c.jpg", "");
  EXPECT_TRUE(OverflowNeeded(folder, full));
  EXPECT_EQ(MarkerCount(folder), 3u);
}

// 2,500 names saved into one folder, with the real one-in-twenty counts from a
// seeded generator: the folder and its first overflow subfolder fill up and
// carry markers, the rest lands in the second.
TEST_F(OverflowFoldersTest, AMarkerSpelledOtherwiseLaterIsFoundOnceTheListingIsRenewed) {
  // Other spellings come from a listing of the folder that is kept a short
  // while; the exact spelling is always looked up on the disk.
  TSortedStrings none;
  const std::string folder = Folder("late");
  SetOverflowRandom([](int32_t) { return 0; });  // no count
  EXPECT_FALSE(OverflowNeeded(folder, none));
  WriteFile("late/%&OVRL.TMP", "");
  FreeOverflowCache();
  EXPECT_TRUE(OverflowNeeded(folder, none));

  // A folder found without a marker is not asked again for a moment: a
  // marker another process writes meanwhile counts once that moment is over.
  const std::string exact = Folder("exact");
  EXPECT_FALSE(OverflowNeeded(exact, none));
  WriteFile(std::string("exact/") + kOverflowMarkerName, "");
  FreeOverflowCache();
  EXPECT_TRUE(OverflowNeeded(exact, none));
  // A spelling that went away is not reported.
  EXPECT_EQ(OverflowSubfolder(folder, 0), folder + "/%&ovr0");
  platform::EnsureFolder(Path("late/%&OVR0"));
  FreeOverflowCache();
  EXPECT_EQ(OverflowSubfolder(folder, 0), Path("late/%&OVR0"));
  ASSERT_TRUE(platform::RemoveDirectory(Path("late/%&OVR0")));
  EXPECT_EQ(OverflowSubfolder(folder, 0), folder + "/%&ovr0");
}

TEST_F(OverflowFoldersTest, ThousandsOfNamesSpillIntoOverflowFolders) {
  auto generator = std::make_shared<std::mt19937>(35);
  SetOverflowRandom([generator](int32_t range) { return static_cast<int32_t>((*generator)() % range); });
  std::mt19937 nameSource(2500);
  std::set<std::string> unique;
  while (unique.size() < 2500) unique.insert("img" + std::to_string(nameSource()) + ".jpg");
  const std::vector<std::string> names(unique.begin(), unique.end());
  TDClass project;
  const std::string folder = Folder("site");
  for (const std::string& name : names) EXPECT_FALSE(Place(project, folder, name)) << name;

  const std::string ovr0 = folder + "/%&ovr0", ovr1 = folder + "/%&ovr1";
  EXPECT_GE(MarkerCount(folder), 1000u);
  EXPECT_EQ(MarkerCount(folder) + 1, Files(folder).size());  // the count, and the marker itself
  EXPECT_GE(MarkerCount(ovr0), 1000u);
  EXPECT_GT(Files(ovr1).size(), 0u);
  EXPECT_LT(Files(ovr1).size(), 1000u);
  EXPECT_FALSE(foundation::PathExists(folder + "/%&ovr2"));
  ExpectEachOnce(folder, names, 2);

  // Saved again, every name is found where it is.
  WaitForOverflowListing();
  for (const std::string& name : names) EXPECT_TRUE(Place(project, folder, name)) << name;
  ExpectEachOnce(folder, names, 2);
  int32_t number = -2;
  EXPECT_FALSE(ChooseOverflowDir(&project, folder, "new.jpg", number));
  EXPECT_EQ(number, 1);  // "%&ovr1" is not full
}

// A real tree with thousands of files in one folder, placed twice.
TEST_F(OverflowFoldersTest, LibraryReferenceTreeIsPlacedOnce) {
  std::string source;
  size_t most = 0;
  if (std::filesystem::is_directory(kLibraryDocs)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kLibraryDocs)) {
      if (!entry.is_directory()) continue;
      const size_t count = Files(entry.path().string()).size();
      if (count > most) {
        most = count;
        source = entry.path().string();
      }
    }
  }
  if (most < 2000) GTEST_SKIP() << "libstdc++-12-doc is not installed (scripts/install-deps.sh installs it)";
  const std::set<std::string> files = Files(source);
  const std::vector<std::string> names(files.begin(), files.end());
  TDClass project;
  const std::string folder = Folder("docs");
  for (const std::string& name : names) EXPECT_FALSE(Place(project, folder, name)) << name;
  WaitForOverflowListing();
  for (const std::string& name : names) EXPECT_TRUE(Place(project, folder, name)) << name;
  int subfolders = 0;
  while (foundation::PathExists(OverflowSubfolder(folder, subfolders))) ++subfolders;
  EXPECT_GE(subfolders, static_cast<int>(names.size() / 1000));
  ExpectEachOnce(folder, names, subfolders);
}

// Another writer works in a full folder between the engine's saves: the
// subfolders the engine found full answer from their sets, and whatever the
// other writer adds after them is seen on the disk at the next save.
TEST_F(OverflowFoldersTest, AnotherWritersFilesBetweenSavesAreFound) {
  FilesPerFolderLimit = 2;
  struct TCase {
    const char* what;
    std::vector<std::string> written;  // by the other writer, before the save
    const char* name;                  // the file the engine saves
    bool exists;
    int32_t number;
    // The sets are made anew before the save: a full folder answers from
    // the set listed before, which holds only what was there then.
    bool renewed = false;
  };
  const TCase cases[] = {
      {"a new name goes to the first subfolder not full", {}, "new.jpg", false, 1},
      {"its file in the open subfolder", {"%&ovr1/theirs.jpg"}, "theirs.jpg", true, 1},
      {"a subfolder made after the open one", {"%&ovr2/b.jpg"}, "b.jpg", true, 2},
      {"that subfolder filled and marked; a new name goes after it",
       {"%&ovr2/c.jpg", std::string("%&ovr2/") + kOverflowMarkerName},
       "next.jpg",
       false,
       3,
       true},
      {"its file in the top folder", {"top.jpg"}, "top.jpg", true, -1, true},
  };
  TDClass project;
  const std::string folder = Folder("shared");
  for (const char* file : {"a.jpg", "b0.jpg", "%&ovr0/d.jpg", "%&ovr0/e.jpg", "%&ovr1/f.jpg"}) {
    WriteFile(std::string("shared/") + file, "");
  }
  ASSERT_TRUE(OverflowNeeded(folder, project.FullFolders));
  ASSERT_TRUE(OverflowNeeded(folder + "/%&ovr0", project.FullFolders));
  WaitForOverflowListing();
  int32_t number = -2;
  ASSERT_TRUE(ChooseOverflowDir(&project, folder, "e.jpg", number));  // %&ovr0 now answers from its set
  ASSERT_EQ(number, 0);
  WaitForOverflowListing();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& file : c.written) {
      platform::EnsureFolder(Path("shared/" + file.substr(0, file.find('/'))));
      WriteFile("shared/" + file, "");
    }
    // A subfolder the engine has seen without a marker is taken at its word
    // for a moment, and the top folder's set was listed before the other
    // writer's file came: both count once the sets are made anew.
    if (c.renewed) FreeOverflowCache();
    number = -2;
    EXPECT_EQ(ChooseOverflowDir(&project, folder, c.name, number), c.exists);
    EXPECT_EQ(number, c.number);
  }
}

// Two folders whose cache keys agree keep answering for themselves.
TEST_F(OverflowFoldersTest, FoldersSharingAKeyKeepSeparateSets) {
  // "aQ" and "bA" feed the hash the same sum: ('a' << 4) + 'Q' == ('b' << 4) + 'A'.
  const std::string first = Path("kaQ"), second = Path("kbA");
  ASSERT_EQ(OverflowFolderKey(first), OverflowFolderKey(second));
  for (const std::string& folder : {first, second}) {
    platform::EnsureFolder(folder);
    foundation::AppendToFile(folder + "/" + kOverflowMarkerName, "", 0);
  }
  foundation::AppendToFile(first + "/only1.jpg", "1", 1);
  foundation::AppendToFile(second + "/only2.jpg", "2", 1);
  EXPECT_TRUE(FileInFolder(first, "only1.jpg"));
  EXPECT_TRUE(FileInFolder(second, "only2.jpg"));
  WaitForOverflowListing();
  // Files added after the listing are not in the sets: the answers below come
  // from each folder's own set.
  foundation::AppendToFile(second + "/late.jpg", "3", 1);
  EXPECT_TRUE(FileInFolder(first, "only1.jpg"));
  EXPECT_FALSE(FileInFolder(first, "only2.jpg"));
  EXPECT_TRUE(FileInFolder(second, "only2.jpg"));
  EXPECT_FALSE(FileInFolder(second, "only1.jpg"));
  EXPECT_FALSE(FileInFolder(second, "late.jpg"));
  int32_t number = -2;
  EXPECT_FALSE(ChooseOverflowDir(nullptr, second, "only1.jpg", number));
  EXPECT_EQ(number, 0);
  EXPECT_TRUE(ChooseOverflowDir(nullptr, first, "only1.jpg", number));
  EXPECT_EQ(number, -1);
  // Names compare byte for byte.
  EXPECT_FALSE(FileInFolder(first, "ONLY1.jpg"));
}

// Emptying the cache ends and joins the listing thread, also while folders
// are still queued: teardown leaves no thread behind.
TEST_F(OverflowFoldersTest, FreeingTheCacheJoinsTheListingThread) {
  const int before = vt::testing::ProcessThreadCount();
  for (int round = 0; round < 20; ++round) {
    for (int n = 0; n < 8; ++n) {
      const std::string folder = Folder("full" + std::to_string(n));
      foundation::AppendToFile(folder + "/" + kOverflowMarkerName, "", 0);
      EXPECT_FALSE(FileInFolder(folder, "absent.jpg"));
    }
    FreeOverflowCache();
    EXPECT_EQ(vt::testing::ThreadCountOnceSettled(before), before) << "round " << round;
  }
  // A cache queued again after being freed lists again.
  const std::string folder = Folder("again");
  foundation::AppendToFile(folder + "/" + kOverflowMarkerName, "", 0);
  foundation::AppendToFile(folder + "/here.jpg", "1", 1);
  EXPECT_TRUE(FileInFolder(folder, "here.jpg"));
  WaitForOverflowListing();
  EXPECT_EQ(vt::testing::ThreadCountOnceSettled(before), before);
  EXPECT_TRUE(FileInFolder(folder, "here.jpg"));
}

// A call of another thread waits for this one while a full folder is listed
// for the first time: the routines leave it waiting. Their caller is in the
// middle of saving a file (the overflow lock held, the record half placed);
// a call run there came back into these routines, replaced the ended listing
// thread that the first call was still joining, and the failure that followed
// lost the file being saved.
TEST_F(OverflowFoldersTest, ListingAFullFolderRunsNoCallOfAnotherThread) {
  ASSERT_TRUE(platform::IsMainThread());
  const std::function<void(const std::string&)> routines[] = {
      [](const std::string& folder) { EXPECT_FALSE(FileInFolder(folder, "absent.jpg")); },
      [](const std::string& folder) {
        int32_t number = -2;
        EXPECT_FALSE(ChooseOverflowDir(nullptr, folder, "absent.jpg", number));
        EXPECT_EQ(number, 0);
      },
  };
  const int before = vt::testing::ProcessThreadCount();
  int row = 0;
  for (const auto& routine : routines) {
    SCOPED_TRACE(row);
    const std::string tag = std::to_string(row++);
    const auto fullFolder = [&](const std::string& name) {
      const std::string folder = Folder(name + tag);
      foundation::AppendToFile(folder + "/" + kOverflowMarkerName, "", 0);
      return folder;
    };
    // A listing that has ended by itself: its thread is on record, not joined.
    routine(fullFolder("first"));
    ASSERT_EQ(vt::testing::ThreadCountOnceSettled(before), before);
    const std::string second = fullFolder("second"), third = fullFolder("third");

    platform::TMessageLoop& loop = platform::TMessageLoop::Current();
    loop.DispatchReady();  // nothing waits: the wake-up descriptor is read
    bool inside = false, ran = false, ranInside = false;
    std::thread worker([&] {
      platform::Synchronize([&] {
        ran = true;
        ranInside = inside;
        routine(third);  // what the engine's handlers do: the same routines again
      });
    });
    // Until the call waits for this thread.
    pollfd wake = loop.Watches().front();
    ASSERT_EQ(poll(&wake, 1, 20000), 1);
    inside = true;
    routine(second);
    inside = false;
    EXPECT_FALSE(ranInside);
    // The call runs when this thread next handles its messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran && std::chrono::steady_clock::now() < deadline) loop.WaitAndDispatch(100);
    worker.join();
    EXPECT_TRUE(ran);
    FreeOverflowCache();
  }
}

TEST_F(OverflowFoldersTest, KeptCopiesByNumber) {
  std::vector<std::pair<std::string, int64_t>> reported;
  SetKeptCopyReport([&reported](TGetRec& record, int64_t size) { reported.emplace_back(record.FName, size); });
  TGetRec record;
  record.FName = Path("d/a.jpg");
  WriteFile("d/a.jpg", "v1");
  KeepOldCopy(record, 3, Path("d/a.jpg"), "", false, 1);
  EXPECT_EQ(ReadFile(Path("d/a_1.jpg")), "v1");
  EXPECT_FALSE(foundation::PathExists(Path("d/a.jpg")));
  WriteFile("d/a.jpg", "v2!");
  KeepOldCopy(record, 3, Path("d/a.jpg"), "", false, 1);
  EXPECT_EQ(ReadFile(Path("d/a_2.jpg")), "v1");
  EXPECT_EQ(ReadFile(Path("d/a_1.jpg")), "v2!");
  WriteFile("d/a.jpg", "v3");
  WriteFile("d/a_3.jpg", "old");
  WriteFile("d/a_4.jpg", "older");
  KeepOldCopy(record, 3, Path("d/a.jpg"), "", false, 1);
  EXPECT_EQ(ReadFile(Path("d/a_3.jpg")), "v1");
  EXPECT_FALSE(foundation::PathExists(Path("d/a_4.jpg")));
  EXPECT_EQ(record.FName, Path("d/a.jpg"));
  ASSERT_EQ(reported.size(), 6u);
  EXPECT_EQ(reported[0], std::make_pair(Path("d/a_1.jpg"), int64_t{2}));
  EXPECT_EQ(reported[1], std::make_pair(Path("d/a_2.jpg"), int64_t{2}));

  const struct {
    int32_t copies;
    bool zeros;
    int32_t form;
    const char* file;
    const char* copy;
  } cases[] = {
      {10, true, 2, "z/a.jpg", "z/a(01).jpg"},   {10, false, 2, "y/a.jpg", "y/a(1).jpg"},
      {5, false, 0, "x/a.jpg", "x/a.jpg(1)"},    {5, false, 1, "w/noext", "w/noext_1"},
      {5, false, 1, "v.d/noext", "v.d/noext_1"},
  };
  for (const auto& c : cases) {
    WriteFile(c.file, "x");
    KeepOldCopy(record, c.copies, Path(c.file), "", c.zeros, c.form);
    EXPECT_TRUE(foundation::PathExists(Path(c.copy))) << c.copy;
  }
}

// Dated copies: the file takes its own date; pruning keeps the newest copies
// and spares every name that is not a date in the format.
TEST_F(OverflowFoldersTest, KeptCopiesByDate) {
  SetOverflowRandom([](int32_t) { return 3; });
  const auto age = [this](const std::string& relative, int days) {
    std::filesystem::last_write_time(Path(relative),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };
  for (const char* old : {"p/a_2020-01-01.jpg", "p/a_2021-01-01.jpg", "p/a_2022-01-01.jpg"}) WriteFile(old, "old");
  age("p/a_2020-01-01.jpg", 30);
  age("p/a_2021-01-01.jpg", 20);
  age("p/a_2022-01-01.jpg", 10);
  WriteFile("p/a_mine-2-me.jpg", "user");   // same length, not a date
  WriteFile("p/a_2023-13-01.jpg", "user");  // same length, no such month
  age("p/a_mine-2-me.jpg", 40);
  age("p/a_2023-13-01.jpg", 40);
  WriteFile("p/a.jpg", "current");
  age("p/a.jpg", 1);
  platform::TFileInfo info;
  ASSERT_TRUE(platform::GetFileInfo(Path("p/a.jpg"), &info));
  const std::string copy =
      KeptCopyName(Path("p/a.jpg"),
                   FormatCopyDate("yyyy-mm-dd", platform::UnixTimeToDateTime(info.lastWriteUnixNanos / 1000000000)), 1);
  TGetRec record;
  KeepOldCopy(record, 2, Path("p/a.jpg"), "yyyy-mm-dd", false, 1);
  EXPECT_EQ(ReadFile(copy), "current");
  EXPECT_TRUE(foundation::PathExists(Path("p/a_2022-01-01.jpg")));
  EXPECT_FALSE(foundation::PathExists(Path("p/a_2021-01-01.jpg")));
  EXPECT_FALSE(foundation::PathExists(Path("p/a_2020-01-01.jpg")));
  EXPECT_TRUE(foundation::PathExists(Path("p/a_mine-2-me.jpg")));
  EXPECT_TRUE(foundation::PathExists(Path("p/a_2023-13-01.jpg")));
}

TEST(KeptCopyDatesTest, FormatsAndReadsBack) {
  platform::TDateTime date = 0;
  ASSERT_TRUE(platform::EncodeDateTime({2024, 5, 6, 7, 8, 9, 0}, date));
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd", "2024-05-06"},   {"yyyymmdd_hhnnss", "20240506_070809"},
      {"d.m.yy h-mm", "6.5.24 7-08"},                      // mm after an hour: minutes
      {"'at' hh", "at 07"},           {"dd/mm", "06-05"},  // a separator never makes a folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCopyDate(c.format, date), c.text) << c.format;
    EXPECT_TRUE(IsCopyDateText(c.format, c.text)) << c.format;
  }
  EXPECT_FALSE(IsCopyDateText("yyyy-mm-dd", "2024-02-30"));
  EXPECT_FALSE(IsCopyDateText("yyyy-mm-dd", "2024-5-06"));
  EXPECT_FALSE(IsCopyDateText("yyyy-mm-dd", "abcd-ef-gh"));
  EXPECT_TRUE(IsCopyDateText("d.m.yyyy", "31.12.1999"));
}

TEST_F(OverflowFoldersTest, FolderCreationAndErrorTexts) {
  ForceFolders(Path("a/b/c"));
  EXPECT_TRUE(foundation::PathExists(Path("a/b/c")));
  ForceFileFolder(Path("x/y/file.txt"));
  EXPECT_TRUE(foundation::PathExists(Path("x/y")));
  EXPECT_FALSE(foundation::PathExists(Path("x/y/file.txt")));
  const std::pair<int32_t, const char*> texts[] = {
      {2, "File not found"}, {32, "Sharing violation"},  {39, "Disk full"},
      {112, "Disk full"},    {1117, "I/O device error"}, {4, ""},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(FileErrorText(code), text) << code;
}

}  // namespace
}  // namespace vt::engine
