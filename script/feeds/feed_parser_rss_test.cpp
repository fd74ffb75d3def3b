/*
 * Checks RSS 0.91 and 2.0 documents from fixtures and from inline markup, mostly wrapped by
 * Channel() so that a test spells out only what it is about. Two kinds of trouble are kept apart:
 * a missing required part is noted in Messages() and reading goes on, while a value that cannot be
 * converted throws EFeedValueError and ends the parse. The remaining tests settle which element
 * wins when several could fill one field, and what a reader holds when it is used for a second
 * document.
 */
#include "script/feeds/feed_parser_rss.h"

#include <gtest/gtest.h>

#include "script/feeds/feed_dates.h"
#include "script/feeds/feed_test_support.h"

namespace vt::script {
namespace {

// Builds the expected date from plain numbers, so unlike a comparison of two parsed texts it also
// checks the conversion of the date text.
double RssDate(int year, int month, int day, int hour, int minute, int second) {
  double value = 0;
  TryEncodeDateTime(year, month, day, hour, minute, second, value);
  return value;
}

// An RSS 2.0 document with the given channel content after title, link and
// description.
std::string Channel(const std::string& content) {
  // The three required texts are already there, so the only messages a test sees come from its own
  // content. The content and media prefixes are declared here because some contents use them. A
  // title in the content follows "T" and so replaces it.
  return "<rss version='2.0' xmlns:content='http://purl.org/rss/1.0/modules/content/'"
         " xmlns:media='http://search.yahoo.com/mrss/'><channel><title>T</title><link>L</link>"
         "<description>D</description>" +
         content + "</channel></rss>";
}

TEST(FeedParserRSSTest, Rss091Feed) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, ReadFeedFixture("rss091.xml")), "");
  EXPECT_EQ(reader.XMLType(), xtRSS);
  EXPECT_EQ(reader.Version(), "0.91");
  const TRSSChannel& channel = reader.Channel();
  EXPECT_EQ(channel.Required.GetTitle(), "WriteTheWeb");
  EXPECT_EQ(channel.Required.GetLink(), "http://writetheweb.com");
  EXPECT_EQ(channel.Optional.Language, langEN_US);
  // XLang carries the language text only when the language has no value of its own and Language is
  // langX; for a recognised language it stays empty.
  EXPECT_EQ(channel.Optional.XLang, "");
  EXPECT_EQ(channel.Optional.Copyright, "Copyright 2000, WriteTheWeb team.");
  EXPECT_EQ(channel.Optional.ManagingEditor, "editor@writetheweb.com");
  EXPECT_EQ(channel.Optional.WebMaster, "webmaster@writetheweb.com");
  // A match at position 0 means that the rating begins with this text; the rest of the long label
  // is not compared.
  EXPECT_EQ(channel.Optional.Rating.rfind("(PICS-1.1", 0), 0u);

  const TRSSImage& image = channel.Optional.Image;
  EXPECT_TRUE(image.Include);
  EXPECT_EQ(image.Required.GetURL(), "http://writetheweb.com/images/mynetscape88.gif");
  EXPECT_EQ(image.Optional.GetWidth(), 88);
  EXPECT_EQ(image.Optional.GetHeight(), 31);
  EXPECT_EQ(image.Optional.Description, "News for web users that write back");

  // Only the element spelled textInput is read.
  EXPECT_TRUE(channel.Optional.TextInput.Include);
  EXPECT_EQ(channel.Optional.TextInput.TextInputName, "query");

  // All 24 hours are checked, so an hour set by mistake fails as well as one of 0, 7 and 23 that
  // is not set.
  for (int hour = 0; hour < 24; ++hour) {
    EXPECT_EQ(channel.Optional.SkipHours.Hour(hour), hour == 0 || hour == 7 || hour == 23) << hour;
  }
  EXPECT_TRUE(channel.Optional.SkipDays.Saturday);
  EXPECT_FALSE(channel.Optional.SkipDays.Sunday);

  ASSERT_EQ(reader.Items().Count(), 3);
  EXPECT_EQ(reader.Items().GetItem(0).Link, "http://writetheweb.com/read.php?item=24");
  // The literal is split because a hex escape takes in all hex digits that follow: the "a" of
  // "allowing" would otherwise become part of \x94.
  EXPECT_NE(reader.Items().GetItem(0).Description.find("Gnutella\xE2\x80\x94"
                                                       "allowing"),
            std::string::npos);
  // Latin-1 bytes arrive as UTF-8.
  EXPECT_EQ(reader.Items().GetItem(2).Title, "Caf\xC3\xA9 culture on the web");
  // The accented letter is the single byte E9 in Latin-1 and the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(reader.Items().GetItem(2).Description, "A caf\xC3\xA9 near you.");
}

TEST(FeedParserRSSTest, Rss20Feed) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, ReadFeedFixture("rss20.xml")), "");
  const TRSSChannel& channel = reader.Channel();
  EXPECT_EQ(channel.Required.GetLink(), "https://liftoff.example.org/");
  // The language is matched with regard to case: "en-US" is not recognised, so it becomes langX
  // and its text is kept in XLang.
  EXPECT_EQ(channel.Optional.Language, langX);
  EXPECT_EQ(channel.Optional.XLang, "en-US");
  EXPECT_DOUBLE_EQ(channel.Optional.PubDate.DateTime, RssDate(2003, 6, 10, 4, 0, 0));
  EXPECT_DOUBLE_EQ(channel.Optional.LastBuildDate.DateTime, RssDate(2003, 6, 10, 9, 41, 1));
  EXPECT_EQ(channel.Optional.Generator, "Weblog Editor 2.0");
  EXPECT_EQ(channel.Optional.GetTTL(), 40);
  ASSERT_EQ(channel.Optional.Categories.Count(), 1);
  // The text of a channel category is stored in Category, while that of an item category is stored
  // in Title, as checked for the first item below.
  EXPECT_EQ(channel.Optional.Categories.GetItem(0).Category, "Science/Space");
  EXPECT_EQ(channel.Optional.Categories.GetItem(0).Domain, "http://www.dmoz.org");
  const TRSSCloud& cloud = channel.Optional.Cloud;
  EXPECT_TRUE(cloud.Include);
  EXPECT_EQ(cloud.Domain, "rpc.sys.com");
  EXPECT_EQ(cloud.GetPort(), 80);
  EXPECT_EQ(cloud.RegisterProcedure, "pingMe");
  EXPECT_EQ(cloud.Protocol, "soap");
  // Width clamped; an empty height leaves the default.
  EXPECT_EQ(channel.Optional.Image.Optional.GetWidth(), 144);
  EXPECT_EQ(channel.Optional.Image.Optional.GetHeight(), 0);

  ASSERT_EQ(reader.Items().Count(), 3);
  const TRSSItem& star = reader.Items().GetItem(0);
  EXPECT_EQ(star.Title, "Star City");
  // The empty media:content is read first and replaced; the description wins over content:encoded.
  EXPECT_EQ(star.Description.rfind("How do Americans get ready", 0), 0u);
  EXPECT_NE(star.Description.find("<a href=\"https://liftoff.example.org/iss\">"), std::string::npos);
  EXPECT_TRUE(star.GUID.Include);
  EXPECT_FALSE(star.GUID.IsPermaLink);
  EXPECT_EQ(star.GUID.GUID, "tag:liftoff.example.org,2003:starcity");
  EXPECT_DOUBLE_EQ(star.PubDate.DateTime, RssDate(2003, 6, 3, 9, 39, 21));
  ASSERT_EQ(star.Categories.Count(), 1);
  EXPECT_EQ(star.Categories.GetItem(0).Title, "Training");

  const TRSSItem& eclipse = reader.Items().GetItem(1);
  EXPECT_EQ(eclipse.Title, "");
  EXPECT_TRUE(eclipse.GUID.IsPermaLink);
  EXPECT_EQ(eclipse.Comments, "");
  EXPECT_TRUE(eclipse.Enclosure.Include);
  EXPECT_EQ(eclipse.Enclosure.URL, "https://liftoff.example.org/audio/eclipse.mp3");
  EXPECT_EQ(eclipse.Enclosure.Length, 12216320);
  EXPECT_EQ(eclipse.Enclosure.EnclosureType, "audio/mpeg");

  // The item after the empty comments element is read in full.
  const TRSSItem& dilemma = reader.Items().GetItem(2);
  EXPECT_EQ(dilemma.Link, "https://liftoff.example.org/news/2003/05/27.html");
  EXPECT_EQ(dilemma.Description, "<p>Before landing, an <em>astronaut</em> must decide.</p>");
  EXPECT_EQ(dilemma.Author.Name, "writer@example.org (A. Writer)");
  EXPECT_EQ(dilemma.Comments, "https://liftoff.example.org/news/2003/05/27.html#comments");
  EXPECT_DOUBLE_EQ(dilemma.PubDate.DateTime, RssDate(2003, 5, 27, 8, 37, 32));
  EXPECT_EQ(dilemma.PubDate.TimeZone, "Z");
  EXPECT_TRUE(dilemma.Source.Include);
  EXPECT_EQ(dilemma.Source.Title, "Other News");
  EXPECT_EQ(dilemma.Source.URL, "https://other.example.org/rss.xml");
  ASSERT_EQ(dilemma.Categories.Count(), 2);
  EXPECT_EQ(dilemma.Categories.GetItem(0).Domain, "https://liftoff.example.org/tags");
  EXPECT_EQ(dilemma.Categories.GetItem(1).Title, "");
}

TEST(FeedParserRSSTest, MissingRequiredElementsAreNotedAndTheFeedGoesOn) {
  using Messages = std::vector<std::string>;
  const std::string kMissing = "Required Field Missing. Field: ";
  // Every channel case ends with an item that must still be read.
  const std::string last = "<item><title>last</title><link>l</link></item>";
  const struct {
    std::string document;
    Messages messages;
    // Counts all items of the document, the closing "last" one included. The document without a
    // channel has none.
    int items;
  } cases[] = {
      {"<rss><channel><link>L</link><description>D</description>" + last + "</channel></rss>", {kMissing + "title"}, 1},
      {"<rss><channel><title>T</title><description>D</description>" + last + "</channel></rss>",
       {kMissing + "link"},
       1},
      {"<rss><channel><title>T</title><link>L</link>" + last + "</channel></rss>", {kMissing + "description"}, 1},
      {"<rss/>", {kMissing + "title", kMissing + "link", kMissing + "description"}, 0},
      {Channel("<item><title>1</title></item><item><link>x</link></item><item><link>y</link></item>" + last),
       {kMissing + "item -> title", kMissing + "item -> title"},
       4},
      {Channel("<item><title>1</title><enclosure url='u' type='t'/></item>" + last),
       {kMissing + "enclosure -> length"},
       2},
      {Channel("<item><title>1</title><enclosure/></item>" + last),
       {kMissing + "enclosure -> url", kMissing + "enclosure -> length", kMissing + "enclosure -> type"},
       2},
      {Channel("<item><title>1</title><source>S</source></item>" + last), {kMissing + "source -> url"}, 2},
      {Channel("<image><title>t</title><link>l</link></image>" + last), {kMissing + "image -> url"}, 1},
      {Channel("<image><url>u</url><link>l</link></image>" + last), {kMissing + "image -> title"}, 1},
      {Channel("<textInput><title>t</title><description>d</description><link>l</link></textInput>" + last),
       {kMissing + "textInput -> name"},
       1},
  };
  for (const auto& c : cases) {
    TFeedReader reader;
    // A missing part is no error of the load: the result stays empty and the notes are found in
    // Messages().
    EXPECT_EQ(LoadFeed(reader, c.document), "") << c.document;
    // A message names the parent and the part but not which item it was, so two items without a
    // title give the same line twice. An enclosure without attributes is noted once for each of
    // them, in the order url, length, type.
    EXPECT_EQ(reader.Messages(), c.messages) << c.document;
    ASSERT_EQ(reader.Items().Count(), c.items) << c.document;
    // With no items the index below would be -1.
    if (c.items > 0) {
      EXPECT_EQ(reader.Items().GetItem(c.items - 1).Title, "last") << c.document;
    }
  }

  // What is missing keeps its placeholder; what is there is read.
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, Channel("<image><title>logo</title><link>l</link></image>"
                                     "<item><link>http://a.example/1</link><enclosure url='u'/>"
                                     "<source>S</source></item>")),
            "");
  // Image texts are taken one by one: the missing url keeps its placeholder although the title
  // beside it is read.
  EXPECT_EQ(reader.Channel().Optional.Image.Required.GetURL(), "URL Required");
  EXPECT_EQ(reader.Channel().Optional.Image.Required.GetTitle(), "logo");
  const TRSSItem& item = reader.Items().GetItem(0);
  EXPECT_EQ(item.Title, "");
  EXPECT_EQ(item.Link, "http://a.example/1");
  // An enclosure is taken whole or not at all. This one has url='u' but neither length nor type,
  // so even its URL stays empty.
  EXPECT_FALSE(item.Enclosure.Include);
  EXPECT_EQ(item.Enclosure.URL, "");
  // The source has its text "S" but no url attribute, and so it is not included either.
  EXPECT_FALSE(item.Source.Include);
  // One message for the image's url, one for the item's title, two for the enclosure's length and
  // type, and one for the source's url.
  EXPECT_EQ(reader.Messages().size(), 5u);
  // A new parse starts with no messages.
  ASSERT_EQ(LoadFeed(reader, Channel(last)), "");
  EXPECT_TRUE(reader.Messages().empty());
}

TEST(FeedParserRSSTest, MarkupInsideTextIsReadAsItsText) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, Channel("<item><title>a <b>bold</b> title</title><link>l1</link></item>"
                                     "<item><title>2</title><description><p>Raw <a href='x'>HTML</a></p>"
                                     "</description></item>"
                                     "<item><title>3</title><link>l3</link></item>"
                                     "<skipHours><hour>1<b/></hour></skipHours><copyright>after</copyright>")),
            "");
  ASSERT_EQ(reader.Items().Count(), 3);
  // The title is put together from "a ", "bold" and " title".
  EXPECT_EQ(reader.Items().GetItem(0).Title, "a bold title");
  EXPECT_EQ(reader.Items().GetItem(1).Description, "Raw HTML");
  EXPECT_EQ(reader.Items().GetItem(2).Link, "l3");
  // The empty element inside the hour adds no text, so "1" remains and still converts to a number.
  EXPECT_TRUE(reader.Channel().Optional.SkipHours.Hour(1));
  EXPECT_EQ(reader.Channel().Optional.Copyright, "after");
}

TEST(FeedParserRSSTest, ValuesThatCannotBeReadEndTheParseThere) {
  // A ttl, a width and a port that are no numbers, and a cloud without a port. Unlike the absent
  // parts above, an absent port is not just noted: it ends the parse like an unreadable one.
  const char* const cases[] = {
      "<ttl>soon</ttl>",
      "<image><url>u</url><title>t</title><link>l</link><width>wide</width></image>",
      "<cloud domain='d' path='/'/>",
      "<cloud domain='d' port='eighty' path='/' registerProcedure='r' protocol='p'/>",
  };
  for (const char* content : cases) {
    TFeedReader reader;
    EXPECT_THROW(reader.LoadFromStream(Channel(std::string(content) + "<copyright>after</copyright>")), EFeedValueError)
        << content;
    // What was read before the exception stays in the reader, so a caller that catches it finds a
    // partly filled channel.
    EXPECT_EQ(reader.Channel().Required.GetTitle(), "T");
    EXPECT_EQ(reader.Channel().Optional.Copyright, "") << content;
  }
}

TEST(FeedParserRSSTest, ItemDescriptionAndGuidRules) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, Channel("<item><description>a<b>bold</b></description></item>"
                                     "<item><title>t</title><content:encoded>encoded</content:encoded></item>"
                                     "<item><title>t</title><content>plain</content><guid isPermaLink='TRUE'>g"
                                     "</guid></item>"
                                     "<item><title>t</title><media:content url='u'/><guid isPermaLink='true'>g"
                                     "</guid></item>"
                                     "<item><title/><link>l1</link><link>l2</link><comments></comments></item>")),
            "");
  ASSERT_EQ(reader.Items().Count(), 5);
  // This description begins with a text of its own, and just that text is expected. Compare the
  // description holding only a paragraph element, which reads as all the text within it, "Raw
  // HTML".
  EXPECT_EQ(reader.Items().GetItem(0).Description, "a");
  // Without a description, an RSS item takes content:encoded, and in the next item a plain content
  // element, as its description.
  EXPECT_EQ(reader.Items().GetItem(1).Description, "encoded");
  EXPECT_EQ(reader.Items().GetItem(2).Description, "plain");
  // Only the lower-case "true" marks a permanent link; "TRUE" does not, as the next item's GUID
  // shows by contrast.
  EXPECT_FALSE(reader.Items().GetItem(2).GUID.IsPermaLink);
  // A media:content element has its data in attributes and holds no text, so it leaves the
  // description empty.
  EXPECT_EQ(reader.Items().GetItem(3).Description, "");
  EXPECT_TRUE(reader.Items().GetItem(3).GUID.IsPermaLink);
  EXPECT_EQ(reader.Items().GetItem(4).Title, "");
  // Within an item the first link wins, whereas for a channel's single values the last element
  // does.
  EXPECT_EQ(reader.Items().GetItem(4).Link, "l1");
}

TEST(FeedParserRSSTest, ChannelElementsInDocumentOrder) {
  TFeedReader reader;
  ASSERT_EQ(LoadFeed(reader, Channel("<title>Second</title><language>EN</language><ttl>0</ttl>"
                                     "<skipDays><day>Monday</day><day>monday</day><day/></skipDays>")),
            "");
  // Channel() has already written the title "T"; the second title comes later and replaces it.
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "Second");
  // Upper-case "EN" is not recognised as a language and is handed on as text through XLang.
  EXPECT_EQ(reader.Channel().Optional.Language, langX);
  EXPECT_EQ(reader.Channel().Optional.XLang, "EN");
  EXPECT_EQ(reader.Channel().Optional.GetTTL(), 0);
  // Monday is set, and neither the lower-case repetition nor the empty day ends the parse.
  EXPECT_TRUE(reader.Channel().Optional.SkipDays.Monday);

  // A channel without items still yields its own texts.
  ASSERT_EQ(LoadFeed(reader, Channel("<copyright>c</copyright>")), "");
  // The same reader is used again: "Second" is gone because each parse starts with a new channel,
  // not with the old values.
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "T");
  EXPECT_EQ(reader.Channel().Required.GetDesc(), "D");
  EXPECT_EQ(reader.Channel().Optional.Copyright, "c");
  EXPECT_EQ(reader.Items().Count(), 0);
}

}  // namespace
}  // namespace vt::script
