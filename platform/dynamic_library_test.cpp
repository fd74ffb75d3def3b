/*
 * Loads a real library, the C library the test process already uses, and calls a routine found in
 * it. The other tests cover what must give null: paths that are no library, a null handle, and a
 * bare name that the loader could find by searching.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class DynamicLibraryTest : public vt::testing::TempFolderTest {};

// The file of the C library this test runs with, wherever the system keeps it.
std::string CLibraryFile() {
  Dl_info info{};
  // dladdr tells which loaded file contains an address, and returns 0 when none does.
  if (dladdr(reinterpret_cast<void*>(&std::strlen), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST_F(DynamicLibraryTest, LoadsALibraryAndFindsItsExports) {
  const std::string file = CLibraryFile();
  ASSERT_FALSE(file.empty());
  void* library = LoadDynamicLibrary(file);
  ASSERT_NE(library, nullptr);
  using TStrlen = size_t (*)(const char*);
  auto* length = reinterpret_cast<TStrlen>(DynamicLibrarySymbol(library, "strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(DynamicLibrarySymbol(library, "NoSuchExportAnywhere"), nullptr);
  FreeDynamicLibrary(library);
}

TEST_F(DynamicLibraryTest, WhatIsNoLibraryGivesNull) {
  WriteFile("text.so", "this is not a library");
  // In order: an empty path, a missing file, a file with the wrong content, and a folder.
  for (const std::string& path : {std::string(), Path("missing.so"), Path("text.so"), Home()}) {
    EXPECT_EQ(LoadDynamicLibrary(path), nullptr) << path;
  }
  EXPECT_EQ(DynamicLibrarySymbol(nullptr, "strlen"), nullptr);
  FreeDynamicLibrary(nullptr);
}

TEST_F(DynamicLibraryTest, BareNameIsNotSearchedFor) {
  // "libc.so.6" is on the loader's search path but not in this folder.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(Home().c_str()), 0);
  // An EXPECT, not an ASSERT, so that a failure still reaches the chdir back. The current folder
  // belongs to the whole process and would otherwise stay changed for later tests.
  EXPECT_EQ(LoadDynamicLibrary("libc.so.6"), nullptr);
  EXPECT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace vt::platform
