// The file-operation tests' fixture: its own folder and VISTREL_HOME, the
// engine's temporary files in its "tmp", and every worker ended and the
// pool's settings restored afterwards.
#pragma once

#include <string>

#include "engine/fetch/file_operations.h"
#include "engine/model/params.h"
#include "engine/project/engine_threads.h"
#include "platform/file_system.h"
#include "tests/support/temp_folder.h"

namespace vt::engine::testing {

class FileOperationFixture : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    savedTempDir_ = Params().TempDir;
    Params().TempDir = Path("tmp") + "/";
    platform::CreateDirectory(Path("tmp"));
  }

  void TearDown() override {
    EndAllEngineThreads();
    SetFileOperationMover(nullptr);
    SetFileOperationWorkerLimit(4);
    Params().TempDir = savedTempDir_;
    TempFolderTest::TearDown();
  }

 private:
  std::string savedTempDir_;
};

}  // namespace vt::engine::testing
