/*
 * Checks that a project's settings text is one block that reads back with the same URL and level.
 */
#include "engine/project/settings_text.h"

#include <gtest/gtest.h>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"

namespace vt::engine {
namespace {

class SettingsTextTest : public testing::EngineTest {};

TEST_F(SettingsTextTest, ProjectTextIsOneBlockWithoutHeaderAndReadsBack) {
  TDClass project;
  project.ResetDefaults();
  project.IID = 3;
  project.SetURL("http://h.example/start");
  project.Lev = 4;
  // Marks the map as modified; the flag must still be set after writing.
  project.AddToMap("site\\a.html");

  const std::string text = SaveObjectToText(project);
  ASSERT_TRUE(text.starts_with("[Object]\r\nType=0\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\n"));
  // The search starts behind the heading at index 0, so a hit would mean a second block.
  EXPECT_EQ(text.find("[Object]", 1), std::string::npos);
  EXPECT_NE(text.find("\r\nIID=3\r\n"), std::string::npos);
  // A settings text never saves the map.
  EXPECT_TRUE(services_.savedMaps.empty());
  EXPECT_TRUE(project.MapModified);

  auto back = ReadAs<TDClass>(SplitLines(text));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->URL, project.URL);
  EXPECT_EQ(back->Lev, 4);
}

}  // namespace
}  // namespace vt::engine
