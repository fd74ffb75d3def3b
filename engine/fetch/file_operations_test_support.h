// The file-operation tests' fixture: its own folder and VISTREL_HOME, the
// engine's temporary files in its "tmp", and every worker ended and the
// pool's settings restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/fetch/file_operations.h"
#include "engine/model/params.h"
#include "engine/project/engine_threads.h"
#include "platform/file_system.h"
#include "tests/support/temp_folder.h"

namespace vt::engine::testing {

// One gzip member holding `plain`.
inline std::string Gzip(const std::string& plain) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, plain.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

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
    SetFileOperationWorkerLimit(1);
    Params().TempDir = savedTempDir_;
    TempFolderTest::TearDown();
  }

 private:
  std::string savedTempDir_;
};

}  // namespace vt::engine::testing
