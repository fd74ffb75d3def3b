// The start page's files in the temporary folder: written when missing, a
// user's own file kept, drawn pictures that decode, and nothing written into
// a folder another user controls.
#include "ui/main/browser/start_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

class StartResourcesTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    fs::create_directories(Path("log"));
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("log/")));
  }
  std::string PrivateFolder(const std::string& name) const {
    fs::create_directories(Path(name));
    fs::permissions(Path(name), fs::perms::owner_all, fs::perm_options::replace);
    return Path(name) + "/";
  }
};

TEST_F(StartResourcesTest, MissingFilesAreWrittenAndAUsersOwnFileIsKept) {
  const std::string temp = PrivateFolder("temp");
  WriteFile("temp/logo.jpg", "the user's own");
  ASSERT_TRUE(ExtractResources(temp));
  for (const char* name : kStartPageResources) {
    SCOPED_TRACE(name);
    const std::string path = temp + name;
    ASSERT_TRUE(fs::exists(path));
    const std::string bytes = ReadFile(path);
    if (std::string_view(name).ends_with(".swf")) {
      EXPECT_EQ(bytes.substr(0, 3), "FWS");
    } else if (std::string(name) != "logo.jpg") {
      // A picture of the kind its name says, that decodes.
      EXPECT_EQ(bytes.substr(0, 3), std::string_view(name).ends_with(".gif") ? "GIF" : "\xFF\xD8\xFF");
      EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
    }
  }
  EXPECT_EQ(ReadFile(temp + "logo.jpg"), "the user's own");
  EXPECT_EQ(ScreenCursor(kHandCursor).shape(), Qt::BitmapCursor);
  EXPECT_EQ(ScreenCursor(kHandMoveCursor).shape(), Qt::BitmapCursor);

  // A file deleted meanwhile is back after the next call.
  fs::remove(temp + "logo.jpg");
  fs::remove(temp + "lamp.gif");
  ASSERT_TRUE(ExtractResources(temp));
  EXPECT_FALSE(QImage(QString::fromStdString(temp + "logo.jpg")).isNull());
  EXPECT_FALSE(QImage(QString::fromStdString(temp + "lamp.gif")).isNull());
  EXPECT_FALSE(fs::exists(Path("log/vt.log")) && ReadFile(Path("log/vt.log")).find("failed") != std::string::npos);
}

TEST_F(StartResourcesTest, AFolderAnotherUserControlsGetsNothing) {
  const std::string foreign = PrivateFolder("foreign");
  ASSERT_EQ(chown(foreign.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(StartPageFolderFault(foreign), "it belongs to another user");
  EXPECT_FALSE(ExtractResources(foreign));
  EXPECT_TRUE(fs::is_empty(foreign));
  // A link to a private folder is no private folder either.
  const std::string own = PrivateFolder("own");
  fs::create_directory_symlink(Path("own"), Path("link"));
  EXPECT_EQ(StartPageFolderFault(Path("link") + "/"), "it is a link");
  EXPECT_EQ(StartPageFolderFault(own), "");
}

}  // namespace
}  // namespace vt::ui
