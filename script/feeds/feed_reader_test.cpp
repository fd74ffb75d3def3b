/*
 * Checks the feed loader from outside: documents, written inline or read from fixture files, go
 * through LoadFromStream, and the channel, items, version and format are read back through the
 * accessors. Tests that care about the exception type call the reader directly; the others use
 * LoadFeed, which turns the exception into its message and "" into success. Several tests load a
 * good feed first, so that what a later failing load keeps or clears becomes visible. The last
 * test repeats whole loads on several threads, with one reader per load.
 */
#include "script/feeds/feed_reader.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "script/feeds/feed_test_support.h"

namespace vt::script {
namespace {

// Holds the three required channel elements and one item, but no root: the tests wrap it in the
// root, and the version, that they need.
constexpr const char* kMinimalChannel =
    "<channel><title>T</title><link>L</link><description>D</description>"
    "<item><title>I</title></item></channel>";

// "Title Required" is what GetTitle answers while no title has been read, so other tests use it as
// the sign of a new channel.
TEST(FeedReaderTest, StartsEmpty) {
  TFeedReader reader;
  EXPECT_EQ(reader.Version(), "2.0");
  EXPECT_EQ(reader.XMLType(), xtRDF);
  EXPECT_EQ(reader.Items().Count(), 0);
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "Title Required");
  EXPECT_TRUE(reader.XMLFile().DocumentElement().IsNull());
  EXPECT_TRUE(reader.XMLFileOptions.Options.nodeAutoCreate);
  EXPECT_TRUE(reader.XMLFileOptions.Options.attributeNull);
}

// The prefix in the second RDF row is bound to an unrelated namespace, so the name as written
// decides, not the namespace. Channels without link or description still load, because a missing
// required element only leaves a message. xtRDF is also the type of a new reader, so in those rows
// it is the item count that shows the parser ran.
TEST(FeedReaderTest, RootNamePicksTheFormatInAnyCase) {
  const struct {
    std::string document;
    TXMLType type;
  } cases[] = {
      {std::string("<rss>") + kMinimalChannel + "</rss>", xtRSS},
      {std::string("<RSS>") + kMinimalChannel + "</RSS>", xtRSS},
      {std::string("<Rss>") + kMinimalChannel + "</Rss>", xtRSS},
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><channel><title>T</title></channel>"
       "<item><title>I</title></item></rdf:RDF>",
       xtRDF},
      {"<RDF:RDF xmlns:RDF='urn:x'><item><title>I</title></item></RDF:RDF>", xtRDF},
      {"<Feed><title>T</title><entry><title>I</title></entry></Feed>", xtAtom},
  };
  for (const auto& c : cases) {
    TFeedReader reader;
    reader.LoadFromStream(c.document);
    EXPECT_EQ(reader.XMLType(), c.type) << c.document;
    ASSERT_EQ(reader.Items().Count(), 1) << c.document;
    EXPECT_EQ(reader.Items().GetItem(0).Title, "I");
  }
}

TEST(FeedReaderTest, UnknownRootFailsWithItsName) {
  const struct {
    const char* document;
    const char* message;
  } cases[] = {
      {"<html><body><p>not a feed</p></body></html>", "unkown format: html"},
      {"<rdf:Description xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>", "unkown format: rdf:Description"},
  };
  for (const auto& c : cases) {
    TFeedReader reader;
    // Gives the reader something to lose: one item, a title, and xtRSS, which differs from the
    // xtRDF a reader starts with and so tells a kept format from a reset one.
    reader.LoadFromStream(std::string("<rss version='0.92'>") + kMinimalChannel + "</rss>");
    try {
      reader.LoadFromStream(c.document);
      ADD_FAILURE() << "no error for " << c.document;
    } catch (const TFeedReaderException& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The model is new and empty; the format of the last recognised feed stays.
    EXPECT_EQ(reader.Items().Count(), 0);
    EXPECT_EQ(reader.Channel().Required.GetTitle(), "Title Required");
    EXPECT_EQ(reader.XMLType(), xtRSS);
  }
}

// A root without the attribute leaves Version alone: the second load still answers "0.91" and does
// not fall back to the initial "2.0".
TEST(FeedReaderTest, VersionComesFromTheLastRootThatHasOne) {
  TFeedReader reader;
  reader.LoadFromStream(std::string("<rss version='0.91'>") + kMinimalChannel + "</rss>");
  EXPECT_EQ(reader.Version(), "0.91");
  reader.LoadFromStream(std::string("<rss>") + kMinimalChannel + "</rss>");
  EXPECT_EQ(reader.Version(), "0.91");
  reader.LoadFromStream("<feed version='0.3'><title>A</title></feed>");
  EXPECT_EQ(reader.Version(), "0.3");
}

TEST(FeedReaderTest, BytesThatAreNoXmlKeepTheModelBefore) {
  TFeedReader fresh;
  EXPECT_THROW(fresh.LoadFromStream("<rss><channel><title>T</title>"), platform::EXmlDocumentError);
  EXPECT_EQ(fresh.Channel().Required.GetTitle(), "Title Required");
  EXPECT_THROW(fresh.LoadFromStream(""), platform::EXmlDocumentError);

  TFeedReader loaded;
  // The failing load after this one throws before ParseDocument swaps in a new channel and item
  // list, so title "T" and the one item survive, although the document itself has already been
  // replaced.
  loaded.LoadFromStream(std::string("<rss>") + kMinimalChannel + "</rss>");
  EXPECT_THROW(loaded.LoadFromStream("\x01\x02garbage"), platform::EXmlDocumentError);
  EXPECT_EQ(loaded.Channel().Required.GetTitle(), "T");
  EXPECT_EQ(loaded.Items().Count(), 1);
  // Parsing again the (now empty) document is a clear error, not a crash.
  EXPECT_THROW(loaded.ParseDocument(), TFeedReaderException);
}

// The third item is in the list before it is complete: its title is kept, while its enclosure is
// not marked as included. The two items before it are whole.
TEST(FeedReaderTest, FeedBrokenAtItsThirdItemKeepsWhatWasRead) {
  TFeedReader reader;
  const std::string message = LoadFeed(reader, ReadFeedFixture("rss20_broken_third.xml"));
  EXPECT_NE(message.find("twelve"), std::string::npos) << message;
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "Broken feed");
  ASSERT_EQ(reader.Items().Count(), 3);
  EXPECT_EQ(reader.Items().GetItem(0).Link, "http://broken.example.org/1");
  EXPECT_EQ(reader.Items().GetItem(1).Link, "http://broken.example.org/2");
  EXPECT_EQ(reader.Items().GetItem(2).Title, "Three");
  EXPECT_FALSE(reader.Items().GetItem(2).Enclosure.Include);
  EXPECT_TRUE(reader.Channel().Optional.Copyright.empty());
}

// ParseDocument starts from a new item list, so a second run gives one item again, not two.
TEST(FeedReaderTest, ParseDocumentRunsAgainOnTheSameDocument) {
  TFeedReader reader;
  reader.LoadFromStream(std::string("<rss>") + kMinimalChannel + "</rss>");
  reader.ParseDocument();
  EXPECT_EQ(reader.Items().Count(), 1);
  EXPECT_EQ(reader.Channel().Required.GetLink(), "L");
}

TEST(FeedReaderTest, HostileDocumentsEndCleanly) {
  // Entities that would expand to gigabytes, and one that names a local file.
  std::string laughs = "<!DOCTYPE rss [<!ENTITY a 'aaaaaaaaaa'>";
  std::string previous = "a";
  // Each level refers ten times to the one before: e0 is 10 x 10 = 100 characters, e1 is 1,000,
  // and e8, which the title uses, would be 10,000,000,000.
  for (int level = 0; level < 9; ++level) {
    const std::string name = "e" + std::to_string(level);
    laughs += "<!ENTITY " + name + " '";
    for (int i = 0; i < 10; ++i) laughs += "&" + previous + ";";
    laughs += "'>";
    previous = name;
  }
  laughs += "]><rss><channel><title>&" + previous +
            ";</title><link>l</link><description>d</description>"
            "</channel></rss>";
  TFeedReader reader;
  // The returned message is ignored on purpose: refusing the feed and reading it with a short
  // title both pass, and only the size of the title is bounded.
  LoadFeed(reader, laughs);
  EXPECT_LT(reader.Channel().Required.GetTitle().size(), 10'000'000u);

  LoadFeed(reader,
           "<!DOCTYPE rss [<!ENTITY p SYSTEM 'file:///etc/passwd'>]><rss><channel><title>&p;</title>"
           "<link>l</link><description>d</description><item><title>i</title></item></channel></rss>");
  // "root:" is how a Unix password file usually begins, so finding it in the title would mean the
  // entity had been read from disk.
  EXPECT_EQ(reader.Channel().Required.GetTitle().find("root:"), std::string::npos);
}

TEST(FeedReaderTest, FeedLeaningOnItsOwnEntityIsRefused) {
  // A 3 MB feed referring to one declared entity a million times: refused at
  // the document layer's bound, long before the substitutions would add up.
  std::string feed =
      "<!DOCTYPE rss [<!ENTITY e 'x'>]><rss><channel><title>T</title><link>L</link>"
      "<description>";
  // Every reference takes three bytes and yields one, so the expanded description would be smaller
  // than its source. A limit on the expanded size alone would not catch this feed.
  for (int i = 0; i < 1000000; ++i) feed += "&e;";
  feed += "</description><item><title>I</title></item></channel></rss>";
  TFeedReader reader;
  reader.LoadFromStream(std::string("<rss>") + kMinimalChannel + "</rss>");
  EXPECT_NE(LoadFeed(reader, feed).find("own entities"), std::string::npos);
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "T");
  EXPECT_EQ(reader.Items().Count(), 1);

  // A feed that declares entities and uses them as feeds do reads in full.
  ASSERT_EQ(LoadFeed(reader,
                     "<!DOCTYPE rss [<!ENTITY nbsp '&#160;'><!ENTITY site 'Example'>]><rss><channel>"
                     "<title>&site;&nbsp;news</title><link>L</link><description>D</description>"
                     "<item><title>&site;</title></item></channel></rss>"),
            "");
  // Character 160 arrives as the two UTF-8 bytes C2 A0, so the model's strings are UTF-8.
  EXPECT_EQ(reader.Channel().Required.GetTitle(), "Example\xC2\xA0news");
  EXPECT_EQ(reader.Items().GetItem(0).Title, "Example");
}

// The error, channel title and item count of a load.
std::string LoadAndSummarise(const std::string& document) {
  TFeedReader reader;
  const std::string message = LoadFeed(reader, document);
  // A successful load of the minimal channel gives "|T|1"; after a failure the message stands
  // before the first bar and the rest shows what was kept.
  return message + "|" + reader.Channel().Required.GetTitle() + "|" + std::to_string(reader.Items().Count());
}

// The expected summaries are made on one thread first. The broken fixture is among them, so the
// exception path runs concurrently too.
TEST(FeedReaderTest, ReadersOnSeveralThreadsAreIndependent) {
  const char* fixtures[] = {"rss091.xml", "rss20.xml",  "rss10.xml",
                            "atom03.xml", "atom10.xml", "rss20_broken_third.xml"};
  std::vector<std::string> documents;
  std::vector<std::string> expected;
  for (const char* name : fixtures) {
    documents.push_back(ReadFeedFixture(name));
    expected.push_back(LoadAndSummarise(documents.back()));
  }
  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  // `seen` has its full size before the threads start and thread t writes only seen[t], so no lock
  // is needed.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Without the clear the summaries of all 20 rounds would pile up and never equal
        // `expected`; what is compared in the end is the last round.
        seen[t].clear();
        for (const std::string& document : documents) {
          seen[t].push_back(LoadAndSummarise(document));
        }
      }
    });
  }
  // Joining comes before the comparison because the threads write `seen` until they end.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace vt::script
