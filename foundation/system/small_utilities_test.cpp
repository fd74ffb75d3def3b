#include "foundation/system/small_utilities.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(SplitCommandLineTest, Table) {
  struct {
    const char* command;
    const char* program;
    const char* params;
  } const cases[] = {
      {"C:\\Program Files\\Viewer\\view.exe /s file.jpg", "C:\\Program Files\\Viewer\\view.exe", "/s file.jpg"},
      // dots inside folder names are followed by "\", not a blank: passed over
      {"C:\\my.tools\\v1.2\\run.exe -x", "C:\\my.tools\\v1.2\\run.exe", "-x"},
      {"/usr/bin/viewer.sh --full a.b", "/usr/bin/viewer.sh", "--full a.b"},
      {"prog. -x", "prog.", "-x"},        // a dot directly before a blank is an empty run
      {"prog.exe ", "prog.exe ", "old"},  // the blank is the last byte: no split
      {"prog.exe", "prog.exe", "old"},
      {"program -x", "program -x", "old"},
  };
  for (const auto& c : cases) {
    std::string command = c.command, params = "old";
    SplitCommandLine(command, params);
    EXPECT_EQ(command, c.program) << c.command;
    EXPECT_EQ(params, c.params) << c.command;
  }
}

TEST(SmallUtilitiesTest, PaddingAndLayout) {
  EXPECT_EQ(PadLeft("7", '0', 3), "007");
  EXPECT_EQ(PadLeft("1234", '0', 3), "1234");
  EXPECT_EQ(PadLeft("", ' ', 2), "  ");
  EXPECT_EQ(PadLeft("x", ' ', -1), "x");

  const TBesideLabel beside = PlaceBesideLabel(10, 40, 300);
  EXPECT_EQ(beside.left, 55);
  EXPECT_EQ(beside.width, 235);
  EXPECT_EQ(CenterOffset(100, 301), 100);
  EXPECT_EQ(CenterOffset(301, 100), 100);  // truncated towards zero, then made positive
  EXPECT_EQ(CenterOffset(100, 100), 0);
}

TEST(FormatHttpDateTest, Table) {
  struct {
    double dateTime;
    const char* text;
  } const cases[] = {
      {0.0, "Sat, 30 Dec 1899 00:00:00 "},
      {34644.36778935185, "Sun, 06 Nov 1994 08:49:37 "},
      {36585.5, "Tue, 29 Feb 2000 12:00:00 "},  // leap day
      {45657.99998842593, "Tue, 31 Dec 2024 23:59:59 "},
      {2.0, "Mon, 01 Jan 1900 00:00:00 "},
      {-1.25, "Fri, 29 Dec 1899 06:00:00 "},  // before day 0 the fraction still runs forwards
      {1e9, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHttpDate(c.dateTime), c.text) << c.dateTime;
}

}  // namespace
}  // namespace vt::foundation
