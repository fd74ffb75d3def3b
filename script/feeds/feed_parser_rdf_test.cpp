/*
 * Checks how RDF feeds are read when channel, items and image lie side by side under the root. One
 * test uses a fixture with a default namespace, the others wrap their markup with Rdf(), and the
 * results are read back from the TFeedReader. They cover the order in which values replace each
 * other, the parts that are left out, and missing parts, which are noted without ending the load.
 */
#include "script/feeds/feed_parser_rdf.h"

#include <gtest/gtest.h>

#include "script/feeds/feed_test_support.h"

namespace vt::script {
namespace {

// Declares the prefixes that the contents use but no default namespace, so plain elements such as
// item lie in none. That differs from the fixture, and it matters for finding dc:date by name.
std::string Rdf(const std::string& content) {
  return "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
         "xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:content='http://purl.org/rss/1.0/modules/content/'>" +
         content + "</rdf:RDF>";
}

TEST(FeedParserRDFTest, Rss10FeedWithDefaultNamespace) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, ReadFeedFixture("rss10.xml")), "");
  EXPECT_EQ(reader.XMLType(), xtRDF);
  const TRSSChannel& channel = reader.Channel();
  EXPECT_EQ(channel.Required.GetTitle(), "XML.com");
  EXPECT_EQ(channel.Required.GetLink(), "http://xml.com/pub");
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // test.
  EXPECT_EQ(channel.Required.GetDesc().rfind("XML.com features", 0), 0u);
  // dc:language is no channel-level name; the channel's image reference is not read.
  EXPECT_EQ(channel.Optional.Language, langEN);
  EXPECT_TRUE(channel.Optional.Image.Include);
  EXPECT_EQ(channel.Optional.Image.Required.GetURL(), "http://xml.com/universal/images/xml_tiny.gif");
  EXPECT_EQ(channel.Optional.Image.Required.GetLink(), "http://www.xml.com");
  // "textinput" in this spelling is not the RSS textInput.
  EXPECT_FALSE(channel.Optional.TextInput.Include);

  ASSERT_EQ(reader.Items().Count(), 2);
  const TRSSItem& first = reader.Items().GetItem(0);
  EXPECT_EQ(first.Title, "Processing Inclusions with XSLT");
  EXPECT_EQ(first.Link, "http://xml.com/pub/2000/08/09/xslt/xslt.html");
  EXPECT_EQ(first.Description, "Processing document <i>inclusions</i> with general XML tools can be problematic.");
  // The item lies in the RSS 1.0 namespace: its dc:date is not found by name.
  TRFC822DateTime dcDate;
  dcDate.ParseISODate("2000-08-09T12:00:00Z");
  EXPECT_NE(first.PubDate.DateTime, dcDate.DateTime);
  const TRSSItem& second = reader.Items().GetItem(1);
  EXPECT_TRUE(second.GUID.Include);
  EXPECT_FALSE(second.GUID.IsPermaLink);
  ASSERT_EQ(second.Categories.Count(), 1);
  EXPECT_EQ(second.Categories.GetItem(0).Title, "RDF");
}

TEST(FeedParserRDFTest, RootLevelElementsAndDocumentOrder) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, Rdf("<title>Root title</title><channel><title>Channel title</title><copyright>x"
                                 "</copyright></channel><category domain='d'>Top</category>"
                                 "<item><title>A</title><content:encoded>enc</content:encoded>"
                                 "<dc:date>2003-12-13T18:30:02Z</dc:date><category>In item</category>"
                                 "<guid isPermaLink='true'>g</guid></item>"
                                 "<item><description><![CDATA[<b>cdata</b>]]></description></item>"
                                 "<copyright>root</copyright>")),
            "");
  // The root title comes first in the document and the channel's title replaces it.
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "Channel title");
  EXPECT_EQ(reader.Channel().Required.GetLink(), "Link Required");
  EXPECT_EQ(reader.Channel().Optional.Copyright, "root");
  // The category inside the item does not count here; it is found in that item's own list below.
  ASSERT_EQ(reader.Channel().Optional.Categories.Count(), 1);
  EXPECT_EQ(reader.Channel().Optional.Categories.GetItem(0).Domain, "d");
  ASSERT_EQ(reader.Items().Count(), 2);
  const TRSSItem& first = reader.Items().GetItem(0);
  // In an RDF item content:encoded does not stand in for a missing description, although it does
  // so in an RSS item.
  EXPECT_EQ(first.Description, "");
  EXPECT_TRUE(first.GUID.IsPermaLink);
  // The "Z" is the suffix of the dc:date text, which shows that the date was read from that
  // element.
  EXPECT_EQ(first.PubDate.TimeZone, "Z");
  ASSERT_EQ(first.Categories.Count(), 1);
  EXPECT_EQ(first.Categories.GetItem(0).Title, "In item");
  EXPECT_EQ(reader.Items().GetItem(1).Description, "<b>cdata</b>");
}

TEST(FeedParserRDFTest, MissingPartsAreNotedAndTheFeedGoesOn) {
  const struct {
    std::string document;
    const char* message;
    int items;
  } cases[] = {
      {Rdf("<channel><title>T</title></channel><item><title>1</title></item><image><title>t</title>"
           "<link>l</link></image><item><title>2</title></item>"),
       "Required Field Missing. Field: image -> url", 2},
      {Rdf("<channel><title>T</title></channel><item><title>1</title></item><item><content:encoded>c"
           "</content:encoded><link>l</link></item><item><title>2</title></item>"),
       "Required Field Missing. Field: item -> title", 3},
  };
  for (const auto& c : cases) {
    TFeedReader reader;
    EXPECT_EQ(LoadFeed(reader, c.document), "");
    // The list must hold exactly this one message, so a second note for the same document fails
    // the case.
    EXPECT_EQ(reader.Messages(), std::vector<std::string>{c.message});
    ASSERT_EQ(reader.Items().Count(), c.items);
    // In both cases the item titled "2" follows the incomplete element, so finding it at the end
    // proves that reading went on. In the second case the item without a title is counted too,
    // which makes three.
    EXPECT_EQ(reader.Items().GetItem(c.items - 1).Title, "2");
    EXPECT_EQ(reader.Channel().Required.GetTitle(), "T");
  }
}

}  // namespace
}  // namespace vt::script
