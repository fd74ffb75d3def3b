/*
 * Loads Atom documents through a TFeedReader and compares the channel, the items and the noted
 * messages with what the markup should give. Two tests read fixture files, the others build their
 * documents inline so that the input stands beside its result. A missing part shows up in the
 * reader's Messages(), while LoadFeed still gives an empty string, so the two are checked
 * separately. DecodeBase64Text is called directly and once more through an entry whose content is
 * marked as base64.
 */
#include "script/feeds/feed_parser_atom.h"

#include <gtest/gtest.h>

#include "script/feeds/feed_dates.h"
#include "script/feeds/feed_test_support.h"

namespace vt::script {
namespace {

// Gives the expected side of the date checks by running ParseISODate on the text. A match
// therefore shows that the right element was picked and stored, not that the conversion itself is
// correct.
double IsoDate(const char* text) {
  TRFC822DateTime date;
  date.ParseISODate(text);
  return date.DateTime;
}

TEST(FeedParserAtomTest, Atom03FeedWithHeadAndBase64Content) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, ReadFeedFixture("atom03.xml")), "");
  EXPECT_EQ(reader.XMLType(), xtAtom);
  EXPECT_EQ(reader.Version(), "0.3");
  const TRSSChannel& channel = reader.Channel();
  EXPECT_EQ(channel.Required.GetTitle(), "dive into mark");
  // The last header link with an href wins.
  EXPECT_EQ(channel.Required.GetLink(), "http://diveintomark.org/atom.xml");
  EXPECT_EQ(channel.Required.GetDesc(), "A lot of effort went into making this effortless");
  EXPECT_EQ(channel.Optional.Generator, "Example Toolkit");
  EXPECT_DOUBLE_EQ(channel.Optional.PubDate.DateTime, IsoDate("2003-12-13T18:30:02Z"));
  EXPECT_EQ(channel.Optional.Language, langEN);

  // The entries beside the head are read.
  ASSERT_EQ(reader.Items().Count(), 2);
  const TRSSItem& first = reader.Items().GetItem(0);
  EXPECT_EQ(first.Title, "Atom 0.3 snapshot");
  EXPECT_EQ(first.Link, "http://diveintomark.org/2003/12/13/atom03");
  EXPECT_EQ(first.Description, "<p>Hello, <b>Atom 0.3</b> world!</p>");
  EXPECT_EQ(first.Author.Name, "Mark Pilgrim");
  EXPECT_EQ(first.Author.EMail, "mark@example.org");
  EXPECT_EQ(first.Author.URL, "http://diveintomark.org/");
  EXPECT_TRUE(first.GUID.Include);
  // An entry's id fills the GUID but is not taken for a permanent link; here it is a tag URI,
  // which cannot be opened as a page.
  EXPECT_FALSE(first.GUID.IsPermaLink);
  EXPECT_EQ(first.GUID.GUID, "tag:diveintomark.org,2003:3.2397");
  EXPECT_DOUBLE_EQ(first.PubDate.DateTime, IsoDate("2003-12-13T18:30:02Z"));
  const TRSSItem& second = reader.Items().GetItem(1);
  // The first link, even with rel="related"; escaped content as it stands.
  EXPECT_EQ(second.Link, "http://example.org/escaped");
  EXPECT_EQ(second.Description, "<p>Escaped &amp; kept</p>");
}

// The reader chooses its parser by the root name "feed" alone, so Atom 1.0 goes through the same
// parser as 0.3. The test pins down which of the newer format's parts come through.
TEST(FeedParserAtomTest, Atom10Feed) {
  TFeedReader reader;
  const std::string message = LoadFeed(reader, ReadFeedFixture("atom10.xml"));
  // The third entry's XHTML div holds one text: it reads as that text.
  EXPECT_EQ(message, "");
  const TRSSChannel& channel = reader.Channel();
  EXPECT_EQ(channel.Required.GetTitle(), "Example Feed");
  EXPECT_EQ(channel.Required.GetLink(), "http://example.org/feed/");
  // subtitle and updated are not Atom 0.3 names.
  EXPECT_EQ(channel.Required.GetDesc(), "Description Required");
  EXPECT_EQ(channel.Optional.Generator, "Example Generator");

  ASSERT_EQ(reader.Items().Count(), 3);
  const TRSSItem& robots = reader.Items().GetItem(0);
  EXPECT_EQ(robots.Title, "Atom-Powered Robots Run Amok");
  EXPECT_EQ(robots.Link, "http://example.org/2003/12/13/atom03");
  EXPECT_EQ(robots.Description, "");
  EXPECT_EQ(robots.Author.Name, "John Doe");
  EXPECT_EQ(robots.Author.URL, "");
  // Empty categories read as empty titles and do not end the feed.
  ASSERT_EQ(robots.Categories.Count(), 2);
  EXPECT_EQ(robots.Categories.GetItem(0).Title, "");
  const TRSSItem& second = reader.Items().GetItem(1);
  EXPECT_EQ(second.Title, "Second <em>entry</em>");
  EXPECT_EQ(second.Link, "http://example.org/2003/12/14/second");
  EXPECT_EQ(second.Description, "<p>Second entry body</p>");
  EXPECT_EQ(reader.Items().GetItem(2).Description, "Plain xhtml body");
  EXPECT_EQ(reader.Items().GetItem(2).Link, "http://example.org/2003/12/15/third");
}

TEST(FeedParserAtomTest, EntryRules) {
  const std::string kMissing = "Required Field Missing. Field: ";
  const struct {
    const char* entries;
    std::vector<std::string> messages;
    // Counts the entries in the case's own markup, without the "last" entry appended by the loop.
    // The first case has 2, so three items are expected and "last" sits at index 2.
    int items;
  } cases[] = {
      {"<entry><title>a</title></entry><entry><summary>only a summary</summary></entry>",
       {kMissing + "entry -> title"},
       2},
      {"<entry><title>a</title><enclosure url='u' length='1'/></entry>", {kMissing + "enclosure -> type"}, 1},
      {"<entry><title>a</title><source/></entry>", {kMissing + "source -> url"}, 1},
  };
  for (const auto& c : cases) {
    TFeedReader reader;
    // The entry after the one with a missing part is read as well.
    EXPECT_EQ(LoadFeed(reader,
                       std::string("<feed><title>F</title>") + c.entries + "<entry><title>last</title></entry></feed>"),
              "");
    // Comparing the whole list also catches a surplus message or a different order; the streamed
    // markup tells which case failed.
    EXPECT_EQ(reader.Messages(), c.messages) << c.entries;
    ASSERT_EQ(reader.Items().Count(), c.items + 1) << c.entries;
    EXPECT_EQ(reader.Items().GetItem(c.items).Title, "last");
    EXPECT_EQ(reader.Channel().Required.GetTitle(), "F");
  }

  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader,
                     "<feed><entry><title>t</title><id>urn:1</id><modified>2003-12-13T18:30:02Z</modified>"
                     "<pubDate>Sun, 14 Dec 2003 10:00:00 GMT</pubDate></entry>"
                     "<entry><title>u</title><modified>2004-01-02T03:04:05+01:00</modified></entry>"
                     "<ttl>15</ttl><copyright>not read</copyright></feed>"),
            "");
  const TRSSItem& first = reader.Items().GetItem(0);
  EXPECT_EQ(first.Link, "");
  EXPECT_EQ(first.GUID.GUID, "urn:1");
  double expected = 0;
  TryEncodeDateTime(2003, 12, 14, 10, 0, 0, expected);
  // The first entry has both dates: modified gives 13 December 18:30:02, pubDate gives 14 December
  // 10:00:00. The later pubDate element is the one expected to stand.
  EXPECT_DOUBLE_EQ(first.PubDate.DateTime, expected);
  // The expected text has no offset, yet the values are equal: the +01:00 does not shift DateTime,
  // which stays at 03:04:05 and does not become 02:04:05.
  EXPECT_DOUBLE_EQ(reader.Items().GetItem(1).PubDate.DateTime, IsoDate("2004-01-02T03:04:05"));
  EXPECT_EQ(reader.Channel().Optional.GetTTL(), 15);
  EXPECT_EQ(reader.Channel().Optional.Copyright, "");
}

TEST(FeedParserAtomTest, XhtmlTextsAreReadAsTheirText) {
  // An XHTML title in the header, XHTML content in the second of three entries.
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader,
                     "<feed xmlns='http://www.w3.org/2005/Atom'>"
                     "<title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>The <b>bold</b> feed</div></title>"
                     "<entry><title>1</title></entry>"
                     "<entry><title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>Two <i>and</i> a half"
                     "</div></title><content type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'><p>Hello "
                     "<em>there</em></p><p>again</p></div></content></entry>"
                     "<entry><title>3</title><link href='http://example.org/3'/></entry></feed>"),
            "");
  // The text pieces around and inside the markup are joined in order: "The ", "bold" and " feed".
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "The bold feed");
  ASSERT_EQ(reader.Items().Count(), 3);
  EXPECT_EQ(reader.Items().GetItem(1).Title, "Two and a half");
  // Nothing is put between the pieces, so the end of a paragraph leaves no blank: "Hello ",
  // "there" and "again" run together.
  EXPECT_EQ(reader.Items().GetItem(1).Description, "Hello thereagain");
  // The entry after the one with markup still has its link, so nested elements do not cut the feed
  // short.
  EXPECT_EQ(reader.Items().GetItem(2).Link, "http://example.org/3");
}

TEST(FeedParserAtomTest, Base64Decoding) {
  // Four base64 characters carry 24 bits, which make three bytes.
  EXPECT_EQ(DecodeBase64Text("YWJj"), "abc");
  // The break falls inside the group of four, so the decoder has to carry the bits of "YW" across
  // the blanks until "Jj" completes them.
  EXPECT_EQ(DecodeBase64Text("YW\r\n Jj\n"), "abc");
  // One padding character means that the last group holds two bytes only.
  EXPECT_EQ(DecodeBase64Text("YWI="), "ab");
  EXPECT_EQ(DecodeBase64Text(""), "");
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, "<feed><entry><content mode='base64'>YWJj</content></entry></feed>"), "");
  EXPECT_EQ(reader.Items().GetItem(0).Description, "abc");
}

}  // namespace
}  // namespace vt::script
