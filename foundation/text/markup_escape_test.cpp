/*
 * Escapes each text twice, with quotes kept and with quotes escaped, and compares both results
 * with the spellings in its row.
 */
#include "foundation/text/markup_escape.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vt::foundation {
namespace {

TEST(MarkupEscapeTest, QuotesAreEscapedOnlyWhenAsked) {
  struct TCase {
    std::string_view text, kept, escaped;
  };
  // The accented letter is two bytes above 127, which pass through singly and unchanged; an empty
  // text stays empty in both modes.
  const TCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"Tom & <Jerry>", "Tom &amp; &lt;Jerry&gt;", "Tom &amp; &lt;Jerry&gt;"},
      {"\"said\" 'hi'", "\"said\" 'hi'", "&quot;said&quot; &#39;hi&#39;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // a reference in the text is text
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EscapeMarkup(c.text, TQuotes::kKeep), c.kept) << c.text;
    EXPECT_EQ(EscapeMarkup(c.text, TQuotes::kEscape), c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace vt::foundation
