#include "foundation/ui/language_file.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(SplitTextLinesTest, AnyLineEnd) {
  EXPECT_EQ(SplitTextLines(std::string("a\r\nb\rc\nd")), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitTextLines(std::string("a\r\n\r\nb\r\n")), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitTextLines(std::u16string(u"x\n\ry")), (std::vector<std::u16string>{u"x", u"", u"y"}));
  EXPECT_TRUE(SplitTextLines(std::string()).empty());
}

}  // namespace
}  // namespace vt::foundation
