/*
 * Tests loading, initialising, asking and unloading a filter library with real shared libraries
 * built for the tests. The fixture's project goes through the functions under test, while a
 * TFilterProbe holds its own handle to the same file and reads what the library recorded about its
 * calls. Call counts are compared with a count read earlier in the same test, so they need not
 * start at zero.
 */
#include "engine/project/dll_filter.h"

#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "platform/dynamic_library.h"
#include "platform/folders.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

// The test library's record of its calls, read through its getters. The
// test keeps its own load of the library, so the record outlives the
// project's unload.
class TFilterProbe {
 private:
  // F has to be the getter's exact function pointer type, as the cast checks nothing. The symbol
  // is looked up in the probe's own handle, so the library must have loaded before a getter is
  // used.
  template <typename F>
  auto Call(const char* name) const {
    return reinterpret_cast<F>(platform::DynamicLibrarySymbol(library_, name))();
  }

 public:
  explicit TFilterProbe(const std::string& file) : library_(platform::LoadDynamicLibrary(file)) {}
  ~TFilterProbe() { platform::FreeDynamicLibrary(library_); }
  // The destructor frees the handle, so a copy would free it a second time.
  TFilterProbe(const TFilterProbe&) = delete;
  TFilterProbe& operator=(const TFilterProbe&) = delete;

  bool Loaded() const { return library_ != nullptr; }
  std::string LastParameter() const { return Call<const char* (*)()>("TestFilterLastParameter"); }
  int32_t LastReserved() const { return Call<int32_t (*)()>("TestFilterLastReserved"); }
  int InitializeCalls() const { return Call<int (*)()>("TestFilterInitializeCalls"); }
  int ShutdownCalls() const { return Call<int (*)()>("TestFilterShutdownCalls"); }

 private:
  void* library_;
};

class DllFilterTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_.ResetDefaults();
    // The value that "{:iid}" expands to in the first test.
    project_.IID = 42;
  }
  // Unloads here as well, so a test that stops at a failed ASSERT leaves no library loaded; after
  // a test that unloaded it already, this does nothing.
  void TearDown() override {
    UnloadDllFilter(project_);
    EngineTest::TearDown();
  }
  TDClass project_;
};

TEST_F(DllFilterTest, InitializeReceivesTheExpandedParameterAndTheProjectsValue) {
  TFilterProbe probe(vt::testing::BuiltFile("vt_test_filter_complete"));
  ASSERT_TRUE(probe.Loaded());
  const int before = probe.InitializeCalls();
  ApplyDllFilterLine(project_, vt::testing::BuiltFile("vt_test_filter_complete") + ",mode=strict; id {:iid}, more");
  ASSERT_NE(project_.FilterLibrary, nullptr);
  EXPECT_NE(project_.FilterInitialize, nullptr);
  EXPECT_NE(project_.FilterAllowFile, nullptr);
  EXPECT_NE(project_.FilterShutdown, nullptr);
  EXPECT_EQ(probe.LastParameter(), "mode=strict; id 42, more");
  EXPECT_EQ(probe.LastReserved(), 0);
  EXPECT_EQ(probe.InitializeCalls(), before + 1);
  // The expected value includes the call count: with before = 0 it is 4712, so a value left by
  // another call would not match.
  EXPECT_EQ(project_.FilterData, 4711 + before + 1);  // written through the pointer it was given

  // A second line initialises the library already loaded again.
  void* library = project_.FilterLibrary;
  // The library name on this line is not looked at, because the project has one loaded; only the
  // parameter reaches Initialize.
  ApplyDllFilterLine(project_, "/elsewhere/other.so,second");
  EXPECT_EQ(project_.FilterLibrary, library);
  EXPECT_EQ(probe.LastParameter(), "second");
  EXPECT_EQ(probe.InitializeCalls(), before + 2);
}

TEST_F(DllFilterTest, ANameWithoutFolderIsInTheProgramFolder) {
  const std::string file = vt::testing::BuiltFile("vt_test_filter_complete");
  // Splits the path at its last slash. Only the bare file name goes into the line, so the load
  // works only if the program's folder is put in front of it.
  const size_t cut = file.find_last_of('/');
  ASSERT_EQ(file.substr(0, cut), platform::ProgramFolder()) << "the test library is built beside the tests";
  TFilterProbe probe(file);
  ApplyDllFilterLine(project_, file.substr(cut + 1) + ",p");
  ASSERT_NE(project_.FilterLibrary, nullptr);
  EXPECT_EQ(probe.LastParameter(), "p");
}

TEST_F(DllFilterTest, UnusableLibrariesAreNotUsed) {
  TFilterProbe incomplete(vt::testing::BuiltFile("vt_test_filter_incomplete"));
  ASSERT_TRUE(incomplete.Loaded());
  const int before = incomplete.InitializeCalls();
  // The first value loads but is dropped for its missing routine. The third names a complete
  // library and is still ignored, because it has no comma.
  for (const std::string& value :
       {vt::testing::BuiltFile("vt_test_filter_incomplete") + ",p", Path("missing.so") + ",p",
        vt::testing::BuiltFile("vt_test_filter_complete"), Path("") + ",p"}) {
    ApplyDllFilterLine(project_, value);
    EXPECT_EQ(project_.FilterLibrary, nullptr) << value;
    EXPECT_EQ(project_.FilterInitialize, nullptr) << value;
  }
  EXPECT_EQ(incomplete.InitializeCalls(), before);  // it lacks Shutdown: never initialised
  // This file exists, so it passes the existence check and it is the loader that has to refuse it.
  WriteFile("fake.so", "not a library");
  ApplyDllFilterLine(project_, Path("fake.so") + ",p");
  EXPECT_EQ(project_.FilterLibrary, nullptr);
}

TEST_F(DllFilterTest, AllowFileDecidesAndUnloadShutsDown) {
  TFilterProbe probe(vt::testing::BuiltFile("vt_test_filter_complete"));
  // Starts with a text so that the empty result below proves the call clears it even without a
  // library.
  std::string message = "old";
  EXPECT_FALSE(DllFilterDiscards(project_, "drop me", "text/html", message));  // nothing loaded
  EXPECT_EQ(message, "");
  ApplyDllFilterLine(project_, vt::testing::BuiltFile("vt_test_filter_complete") + ",p");
  EXPECT_TRUE(DllFilterDiscards(project_, "<p>please drop me</p>", "text/html", message));
  EXPECT_EQ(message, "dropped");
  // The message of the discarded body must not carry over to this one, which is kept without a
  // text.
  EXPECT_FALSE(DllFilterDiscards(project_, "<p>keep</p>", "text/html", message));
  EXPECT_EQ(message, "");

  const int shutdowns = probe.ShutdownCalls();
  UnloadDllFilter(project_);
  EXPECT_EQ(probe.ShutdownCalls(), shutdowns + 1);
  EXPECT_EQ(project_.FilterLibrary, nullptr);
  EXPECT_EQ(project_.FilterAllowFile, nullptr);
  UnloadDllFilter(project_);  // nothing loaded: nothing called
  EXPECT_EQ(probe.ShutdownCalls(), shutdowns + 1);
}

}  // namespace
}  // namespace vt::engine
