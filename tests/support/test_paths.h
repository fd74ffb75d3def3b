// Where the tests find the source tree and the programs and libraries built
// beside them.
//
// The paths differ from one checkout to the next, so they live in one
// generated source of the build (see vt_test_built_files in
// cmake/VtLibrary.cmake) rather than in macros on the test programs' command
// lines: a macro with a checkout's path would make the compiler cache entry of
// every source of the program particular to that checkout.
#pragma once

#include <string>
#include <string_view>

namespace vt::testing {

// The source tree's root folder.
const std::string& SourceFolder();
// SourceFolder() joined with a path relative to it ("testdata/x/y.txt").
std::string SourcePath(std::string_view relative);

// The file built by the build target named `target` (a helper program or
// library that tests run or load), registered with vt_test_built_files().
// Throws std::invalid_argument for a target that is not registered.
std::string BuiltFile(std::string_view target);
// The folder that holds BuiltFile(target).
std::string BuiltFolder(std::string_view target);

}  // namespace vt::testing
