/*
 * Exercises the registry calls against real store files in a temporary folder. The tests set
 * values and keys, read them back under other spellings, and check the last error after calls that
 * should fail. Some look beneath the calls at the store file itself: its inode shows whether a
 * write took place, and its bytes are cut or replaced to see how much is recovered. Two tests run
 * a child process on the same store, to check that changes are seen across processes and that
 * writes made at the same time are all kept.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry_format.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

using Names = std::vector<std::string>;
constexpr TRegRoot kUser = TRegRoot::kCurrentUser;
constexpr char kParameters[] = "Software\\Quorvane\\Vistrel\\Parameters";

class RegistryTest : public vt::testing::TempFolderTest {};

TEST_F(RegistryTest, TypedValuesRoundTripUnderCaseInsensitiveNames) {
  // The length is given because the data begins with a NUL; without it the string would be empty.
  const std::string binary("\x00\x01\xFF\x00", 4);
  ASSERT_TRUE(RegSetDWord(kUser, kParameters, "Channels", 10));
  ASSERT_TRUE(RegSetString(kUser, kParameters, "UAgent", "Microsoft Internet Explorer"));
  ASSERT_TRUE(RegSetString(kUser, kParameters, "TempDir", "%TEMP%", kRegExpandSz));
  ASSERT_TRUE(RegSetValue(kUser, kParameters, "Blob", kRegBinary, binary));
  ASSERT_TRUE(RegSetString(kUser, kParameters, "", "default"));

  struct TCase {
    const char* path;
    const char* name;
    uint32_t type;
    std::string data;
  } const cases[] = {
      {"software\\QUORVANE\\vistrel\\parameters", "channels", kRegDword, std::string("\x0A\0\0\0", 4)},
      {kParameters, "UAGENT", kRegSz, std::string("Microsoft Internet Explorer\0", 28)},
      {kParameters, "TempDir", kRegExpandSz, std::string("%TEMP%\0", 7)},
      {kParameters, "Blob", kRegBinary, binary},
      {"Software\\Quorvane\\Vistrel\\Parameters\\", "", kRegSz, std::string("default\0", 8)},
  };
  // The paths and names differ in case from those stored, and the last path ends in a backslash,
  // which is accepted. Strings come back with their terminating NUL: "Microsoft Internet Explorer"
  // is 27 characters and 28 bytes.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRegValue value;
    ASSERT_TRUE(RegQueryValue(kUser, c.path, c.name, &value));
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.data, c.data);
  }
  TRegValue value;
  ASSERT_TRUE(RegQueryValue(kUser, kParameters, "Channels", &value));
  EXPECT_EQ(value.DWord(), 10u);
  ASSERT_TRUE(RegQueryValue(kUser, kParameters, "UAgent", &value));
  // Text() leaves out the terminating NUL that the raw data holds.
  EXPECT_EQ(value.Text(), "Microsoft Internet Explorer");

  // Setting a value under another spelling replaces it and keeps its place.
  ASSERT_TRUE(RegSetDWord(kUser, kParameters, "CHANNELS", 4));
  Names names;
  ASSERT_TRUE(RegEnumValues(kUser, kParameters, &names));
  EXPECT_EQ(names, (Names{"Channels", "UAgent", "TempDir", "Blob", ""}));
  ASSERT_TRUE(RegQueryValue(kUser, kParameters, "Channels", &value));
  EXPECT_EQ(value.type, kRegDword);
  EXPECT_EQ(value.DWord(), 4u);

  // Roots are separate stores.
  EXPECT_FALSE(RegQueryValue(TRegRoot::kLocalMachine, kParameters, "Channels", &value));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(RegistryTest, ABatchSetsManyValuesAtOnceAndAnUnchangedValueLeavesTheFileAlone) {
  const std::string key = "Software\\Batch";
  ASSERT_TRUE(RegSetDWord(TRegRoot::kCurrentUser, key, "Kept", 7));
  const std::vector<TRegNamedValue> batch = {
      {"Kept", kRegDword, std::string("\x09\0\0\0", 4)},
      {"Added", kRegSz, std::string("text\0", 5)},
  };
  // With true as the last argument, values that exist are left alone: "Kept" stays 7 although the
  // batch says 9, while "Added" is new and is stored. The same batch with false then overwrites
  // "Kept" with 9.
  ASSERT_TRUE(RegSetValues(TRegRoot::kCurrentUser, key, batch, true));
  TRegValue value;
  ASSERT_TRUE(RegQueryValue(TRegRoot::kCurrentUser, key, "Kept", &value));
  EXPECT_EQ(value.DWord(), 7u);
  ASSERT_TRUE(RegQueryValue(TRegRoot::kCurrentUser, key, "Added", &value));
  EXPECT_EQ(value.Text(), "text");
  ASSERT_TRUE(RegSetValues(TRegRoot::kCurrentUser, key, batch, false));
  ASSERT_TRUE(RegQueryValue(TRegRoot::kCurrentUser, key, "Kept", &value));
  EXPECT_EQ(value.DWord(), 9u);

  // Storing what is stored already does not write the file.
  struct stat before {};
  // A write is expected to put a new file in place of the old one, so an unchanged inode number
  // means that nothing was written.
  ASSERT_EQ(stat(RegistryFilePath(TRegRoot::kCurrentUser).c_str(), &before), 0);
  EXPECT_TRUE(RegSetDWord(TRegRoot::kCurrentUser, key, "Kept", 9));
  // Both names exist by now, so a batch that keeps existing values has nothing to store.
  EXPECT_TRUE(RegSetValues(TRegRoot::kCurrentUser, key, batch, true));
  struct stat after {};
  ASSERT_EQ(stat(RegistryFilePath(TRegRoot::kCurrentUser).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The counter-check: a value that does change must give the file a new inode, or the comparison
  // above would prove nothing.
  EXPECT_TRUE(RegSetDWord(TRegRoot::kCurrentUser, key, "Kept", 10));
  ASSERT_EQ(stat(RegistryFilePath(TRegRoot::kCurrentUser).c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(RegistryTest, KeysEnumerateDeleteAndReportMissingOrMalformedPaths) {
  ASSERT_TRUE(RegCreateKey(kUser, "Software\\b"));
  ASSERT_TRUE(RegCreateKey(kUser, "Software\\C\\Deep\\Deeper"));
  ASSERT_TRUE(RegSetDWord(kUser, "Software\\a", "x", 1));
  // Creating a key that exists succeeds; only the last error tells it from a new one.
  EXPECT_TRUE(RegCreateKey(kUser, "SOFTWARE\\B"));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  Names names;
  ASSERT_TRUE(RegEnumKeys(kUser, "software", &names));
  // The keys were made in the order b, C, a. They come back sorted without regard to case, where
  // plain byte order would put "C" first, and each keeps the spelling it was created with.
  EXPECT_EQ(names, (Names{"a", "b", "C"}));
  // The empty path stands for the root key, which can be listed but, as checked below, not
  // deleted.
  ASSERT_TRUE(RegEnumKeys(kUser, "", &names));
  EXPECT_EQ(names, (Names{"Software"}));

  // Deleting a key takes its whole subtree along, so "Deep" is gone as well.
  EXPECT_TRUE(RegDeleteKey(kUser, "Software\\c"));
  EXPECT_FALSE(RegKeyExists(kUser, "Software\\C\\Deep"));
  EXPECT_FALSE(RegDeleteKey(kUser, "Software\\C"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(RegDeleteKey(kUser, ""));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  EXPECT_TRUE(RegDeleteValue(kUser, "Software\\A", "X"));
  EXPECT_FALSE(RegDeleteValue(kUser, "Software\\A", "X"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A key stays when its last value is deleted.
  EXPECT_TRUE(RegKeyExists(kUser, "Software\\A"));

  TRegValue value;
  // A leading backslash, an empty part in the middle and a lone backslash are refused by reads and
  // writes alike, with an error distinct from that of a missing key.
  for (const char* bad : {"\\Software", "Software\\\\A", "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RegQueryValue(kUser, bad, "x", &value));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(RegSetDWord(kUser, bad, "x", 1));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_FALSE(RegEnumKeys(kUser, "Nowhere", &names));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(RegistryTest, AStoreInTheFileSystemRootIsNeverWritten) {
  setenv("VISTREL_HOME", "/", 1);  // the fixture restores it
  const std::string file = RegistryFilePath(kUser);
  // The machine may already have such a file, so the test compares its presence before and after
  // instead of expecting none.
  const bool existed = access(file.c_str(), F_OK) == 0;
  EXPECT_FALSE(RegSetDWord(kUser, kParameters, "Channels", 10));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(access(file.c_str(), F_OK) == 0, existed);
}

TEST_F(RegistryTest, ValuesWrittenByOneProcessAreReadByAnother) {
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([](vt::testing::TChildProcess& self) {
    // The child waits for the parent's value to be stored before it reads. Each step that can fail
    // has its own exit code, so the result of Wait() names the step.
    if (self.Receive() != 'r') return 1;
    TRegValue value;
    if (!RegQueryValue(kUser, kParameters, "FromParent", &value) || value.Text() != "hello") return 2;
    if (!RegSetDWord(kUser, kParameters, "FromChild", 77)) return 3;
    return 0;
  }));
  // Read once first, so the parent holds the file in its cache when the child changes it.
  ASSERT_TRUE(RegSetString(kUser, kParameters, "FromParent", "hello"));
  TRegValue value;
  EXPECT_FALSE(RegQueryValue(kUser, kParameters, "FromChild", &value));
  child.Send('r');
  EXPECT_EQ(child.Wait(), 0);
  // The parent must notice that the file has changed since its last read; an answer from a stale
  // cache would fail here.
  ASSERT_TRUE(RegQueryValue(kUser, kParameters, "FromChild", &value));
  EXPECT_EQ(value.DWord(), 77u);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // Being constexpr, it can be used inside writeMany without a capture.
  constexpr int kEach = 1000;
  const auto writeMany = [](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      if (!RegSetDWord(kUser, kParameters, prefix + std::to_string(i), static_cast<uint32_t>(i))) {
        ADD_FAILURE() << prefix << i << " error " << GetLastError();
        return false;
      }
    }
    return true;
  };
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&writeMany](vt::testing::TChildProcess& self) {
    // The child holds back until the parent is about to start its own loop, so that the two runs
    // overlap.
    if (self.Receive() != 'g') return 1;
    return writeMany("child") ? 0 : 2;
  }));
  child.Send('g');
  EXPECT_TRUE(writeMany("parent"));
  EXPECT_EQ(child.Wait(), 0);

  Names names;
  ASSERT_TRUE(RegEnumValues(kUser, kParameters, &names));
  // The two prefixes keep the names apart, so 2 x 1000 values must exist. If one process stored a
  // tree read before the other's write, names would be missing here.
  EXPECT_EQ(names.size(), 2u * kEach);
  for (const char* prefix : {"parent", "child"}) {
    for (int i = 0; i < kEach; ++i) {
      TRegValue value;
      ASSERT_TRUE(RegQueryValue(kUser, kParameters, prefix + std::to_string(i), &value)) << prefix << i;
      ASSERT_EQ(value.DWord(), static_cast<uint32_t>(i));
    }
  }
}

TEST_F(RegistryTest, DamagedFileKeepsWhatCanBeReadAndIsSetAside) {
  ASSERT_TRUE(RegSetDWord(kUser, "Software\\A", "first", 1));
  ASSERT_TRUE(RegSetDWord(kUser, "Software\\B", "second", 2));
  const std::string file = RegistryFilePath(kUser);
  const std::string whole = ReadFile(file);
  // Cut inside the last value: the first key survives.
  const std::string cut = whole.substr(0, whole.size() - 6);
  // The file ends with the 4 data bytes of "second" and the 4-byte subkey count of B. Cutting 6
  // bytes leaves half the data, so that value is lost while A, stored earlier, is whole. WriteFile
  // takes a path relative to the home folder, hence the substr.
  WriteFile(file.substr(Home().size() + 1), cut);

  TRegValue value;
  EXPECT_TRUE(RegQueryValue(kUser, "Software\\A", "first", &value));
  EXPECT_FALSE(RegQueryValue(kUser, "Software\\B", "second", &value));
  // The first write after the damage saves the damaged bytes under ".bad" and stores a whole file
  // again.
  ASSERT_TRUE(RegSetDWord(kUser, "Software\\B", "second", 22));
  EXPECT_EQ(ReadFile(file + ".bad"), cut);
  TRegKeyNode reread;
  EXPECT_TRUE(DecodeRegistry(ReadFile(file), reread));
  EXPECT_TRUE(RegQueryValue(kUser, "Software\\B", "second", &value));
  EXPECT_EQ(value.DWord(), 22u);

  WriteFile(file.substr(Home().size() + 1), "not a registry file");
  // Without the magic nothing is decoded, so not even the keys stored before are found.
  EXPECT_FALSE(RegKeyExists(kUser, "Software\\A"));
  EXPECT_TRUE(RegSetDWord(kUser, "Software\\A", "again", 3));
  // The newer damaged file has replaced the earlier ".bad" copy.
  EXPECT_EQ(ReadFile(file + ".bad"), "not a registry file");
}

}  // namespace
}  // namespace vt::platform
