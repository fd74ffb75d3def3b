/*
 * Checks the feed page in two ways. The FeedPageTest cases call FeedPageText directly and compare
 * the HTML down to its line ends, for a broken feed and for one with an image, items and an
 * author. The FeedToPageTest cases run a feed through the whole document processing, to see that
 * links in the page are found and that the project setting can switch the conversion off.
 */
#include "engine/formats/feed_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/formats/format_test_support.h"

namespace vt::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lines of a page joined as the converter joins them.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  // The ending follows the last line as well, so an expected block matches only whole lines.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Has to stay equal to the constant of the same name in the converter, which is local to its own
// source file.
const std::string kFont = "<FONT FACE=\"Arial\" SIZE=\"2\">";

TEST(FeedPageTest, UnreadableFeedGivesTheSkeleton) {
  // The feed breaks off inside the title, and the text read up to there does not reach the page.
  // The Docs row is expected although the feed has no such element: its value comes from the
  // reader.
  const std::string page = FeedPageText("<?xml version=\"1.0\"?><rss><channel><title>Broken");
  EXPECT_EQ(page,
            Lines({"<HTML>", "<HEAD>", "<TITLE></TITLE>", "</HEAD>", "<BODY BGCOLOR=#FFFFFF>", kFont,
                   "<BR>RSS Channel:", "<A HREF=\"\"></A><BR>", "</A>", "<TABLE BORDER=0>",
                   "<TR><TD>" + kFont + "Docs:</TD><TD>" + kFont + "https://cyber.harvard.edu/rss/rss.html</TD></TR>",
                   "</TABLE>", "<HR SIZE=1>", "</FONT>", "</BODY>", "</HTML>"}));
}

TEST(FeedPageTest, ChannelImageItemsAndAuthors) {
  const std::string feed =
      "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>"
      "<title>News &amp; more</title><link>http://site.example/</link><description>Daily</description>"
      "<copyright>Site</copyright><docs></docs>"
      "<image><url>http://site.example/logo.gif</url><title>Logo</title><link>http://site.example/</link>"
      "<width>0</width><height>31</height></image>"
      "<item><title>One</title><link>http://site.example/one.htm</link>"
      "<description>&lt;a href=\"http://site.example/in.htm\"&gt;in&lt;/a&gt;</description>"
      "<comments>http://site.example/c1</comments></item>"
      "<item><title>Two</title><link>http://site.example/two.htm</link><description>d</description>"
      "<author>ann@site.example (Ann)</author></item>"
      "</channel></rss>";
  const std::string page = FeedPageText(feed);
  // Width 0 gives no WIDTH attribute; texts are copied unescaped.
  EXPECT_THAT(page, HasSubstr("<A HREF=\"http://site.example/\">\r\n<IMG BORDER=0 SRC=\"http://site.example/logo.gif\" "
                              "ALT=\"Logo\" HEIGHT=31>\r\n</A>\r\n"));
  // The reader decodes the entity and the page writes the bare character.
  EXPECT_THAT(page, HasSubstr("<TITLE>News & more</TITLE>"));
  EXPECT_THAT(page, HasSubstr("<TR><TD>" + kFont + "Copyright:</TD><TD>" + kFont + "Site</TD></TR>\r\n</TABLE>"));
  // An item without an author has only the separator after its comments.
  EXPECT_THAT(page, HasSubstr(Lines({"<A HREF=\"http://site.example/one.htm\">One</A><BR>",
                                     "<a href=\"http://site.example/in.htm\">in</a><BR>", "http://site.example/c1",
                                     "<HR SIZE=1>"})));
  // The blank line is the second item's missing comments text. The match stops after the label and
  // so does not fix how the reader splits name and address.
  EXPECT_THAT(page, HasSubstr("<A HREF=\"http://site.example/two.htm\">Two</A><BR>\r\nd<BR>\r\n\r\n<BR>Author: "));
  EXPECT_THAT(page, Not(HasSubstr("WIDTH=")));
}

class FeedToPageTest : public testing::FormatTest {};

TEST_F(FeedToPageTest, FeedBecomesAPageWhoseLinksAreFound) {
  const std::string feed =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title><link>http://site.example/dir/</link>"
      "<description>D</description><item><title>A</title><link>http://site.example/dir/a.htm</link>"
      "<description>&lt;img src=\"pic.gif\"&gt;</description></item></channel></rss>";
  // The description's image has a relative address. It is found only if the decoded markup reaches
  // the tag loop, and it resolves against the folder of the page.
  const std::string page = Run(feed, "feed.xml", "application/rss+xml");
  EXPECT_EQ(rec_->MIMEType, "text/html");
  EXPECT_THAT(page, HasSubstr("<TITLE>T</TITLE>"));
  // A superset is enough, since the page holds other links too, such as the channel's own.
  EXPECT_THAT(SeenUrls(), ::testing::IsSupersetOf(std::vector<std::string>{"http://site.example/dir/a.htm",
                                                                           "http://site.example/dir/pic.gif"}));
}

TEST_F(FeedToPageTest, ProjectWithoutConversionKeepsTheFeed) {
  project_->ConvertRSS = false;
  const std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>";
  Run(feed, "feed.xml", "text/plain");
  // FeedToPage would have set "text/html", so the unchanged type shows that it did not run.
  EXPECT_EQ(rec_->MIMEType, "text/plain");
}

}  // namespace
}  // namespace vt::engine
