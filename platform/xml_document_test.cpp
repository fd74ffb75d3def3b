/*
 * Drives the XML document class through GoogleTest, mostly by loading a small literal document and
 * comparing what its nodes give back. Reading is covered first (names, lookup, attributes,
 * encodings), then refusal of broken input, bounds on entity expansion and outside resources, and
 * finally changing and saving. Most tests go through Load, which fills a document owned by the
 * test and returns its root, so that document has to outlive the nodes used. Tests that need real
 * files take a temporary folder from a fixture.
 */
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

// The caller passes the document in because the returned node only borrows from it; a document
// local to this function would leave the node dangling. A load failure passes through as
// EXmlDocumentError, which several tests catch. Calling it again on the same document invalidates
// the nodes from the earlier call.
TXmlNode Load(TXmlDocument& document, std::string_view bytes) {
  document.LoadFromMemory(bytes);
  return document.DocumentElement();
}

TEST(XmlDocumentTest, NamesNamespacesAndChildKinds) {
  TXmlDocument document;
  const TXmlNode root = Load(document,
                             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
                             " xmlns='http://purl.org/rss/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                             "  <item>\n    <title>T</title>\n    <dc:date>2003</dc:date>\n"
                             "    <description><![CDATA[<b>bold</b>]]></description>\n"
                             "    <mixed>a<b>x</b></mixed><empty/><blank>  \n </blank><!-- note -->\n"
                             "  </item>\n</rdf:RDF>");
  EXPECT_EQ(root.NodeName(), "rdf:RDF");
  EXPECT_EQ(root.LocalName(), "RDF");
  EXPECT_EQ(root.NamespaceURI(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
  // Blank text between elements is gone: the only child is the item.
  ASSERT_EQ(root.ChildNodes().size(), 1u);
  const TXmlNode item = root.ChildNodes()[0];
  EXPECT_EQ(item.NodeName(), "item");
  EXPECT_EQ(item.NamespaceURI(), "http://purl.org/rss/1.0/");
  ASSERT_EQ(item.ChildNodes().size(), 7u);
  // The blanks between the elements were dropped, so the indices count only title, dc:date,
  // description, mixed, empty, blank and the comment, which puts the comment at 6.
  EXPECT_EQ(item.ChildNodes()[6].Kind(), TXmlNodeKind::kComment);

  // The item lies in the default namespace: dc:date is not among its children by name.
  EXPECT_EQ(item.FindChild("title").Text(), "T");
  // Both spellings fail because the namespace filter applies before a name can count: the item is
  // in the RSS namespace and the date in the Dublin Core one. Such a child is still reachable
  // through ChildNodes().
  EXPECT_TRUE(item.FindChild("dc:date").IsNull());
  EXPECT_TRUE(item.FindChild("date").IsNull());
  EXPECT_EQ(item.ChildNodes()[1].NodeName(), "dc:date");
  EXPECT_EQ(item.ChildNodes()[1].LocalName(), "date");

  const TXmlNode description = item.FindChild("description");
  EXPECT_EQ(description.ChildNodes()[0].Kind(), TXmlNodeKind::kCData);
  EXPECT_EQ(description.Text(), "<b>bold</b>");
  EXPECT_EQ(item.FindChild("empty").Text(), "");
  // The element held only spaces and a line feed, which the default options drop at load, so it
  // ends up like an element written empty.
  EXPECT_FALSE(item.FindChild("blank").HasChildNodes());
  // Two children, the text "a" and the element b, make this mixed content, which Text() refuses to
  // flatten; InnerText() is the call for that.
  EXPECT_THROW(item.FindChild("mixed").Text(), EXmlDocumentError);
}

TEST(XmlDocumentTest, InnerTextFlattensMarkup) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"<t>plain</t>", "plain"},
      {"<t/>", ""},
      {"<t>a <b>bold</b> word</t>", "a bold word"},
      {"<t><div xmlns='http://www.w3.org/1999/xhtml'><p>One <em>two</em></p><![CDATA[<three>]]></div></t>",
       "One two<three>"},
      {"<t>a<!-- note --><?pi x?>b</t>", "ab"},
      {"<!DOCTYPE t [<!ENTITY who 'world'>]><t>hello <b>&who;</b></t>", "hello world"},
  };
  for (const auto& c : cases) {
    TXmlDocument document;
    EXPECT_EQ(Load(document, c.bytes).InnerText(), c.text) << c.bytes;
  }
}

TEST(XmlDocumentTest, ChildrenWithoutNamespaceMatchByQualifiedOrLocalName) {
  TXmlDocument document;
  const TXmlNode item = Load(document,
                             "<item xmlns:media='http://search.yahoo.com/mrss/' "
                             "xmlns:content='http://purl.org/rss/1.0/modules/content/'>"
                             "<media:content url='u'/><content:encoded>E</content:encoded></item>");
  // The first match in document order wins: media:content matches by its local name. In
  // content:encoded the word "content" is only the prefix, so that element does not match here but
  // does under "encoded".
  EXPECT_EQ(item.FindChild("content").NodeName(), "media:content");
  EXPECT_EQ(item.FindChild("content:encoded").Text(), "E");
  EXPECT_EQ(item.FindChild("encoded").Text(), "E");
  EXPECT_TRUE(item.FindChild("title").IsNull());
}

TEST(XmlDocumentTest, MissingChildIsCreatedOnlyWhenAsked) {
  TXmlDocument creating;
  const TXmlNode root = Load(creating, "<rss xmlns='urn:x'/>");
  // Child() changes the document although the handle is const. The new element takes over the
  // root's namespace urn:x; without that, the FindChild() below would filter it out.
  const TXmlNode channel = root.Child("channel");
  EXPECT_EQ(channel.NodeName(), "channel");
  EXPECT_EQ(channel.NamespaceURI(), "urn:x");
  EXPECT_FALSE(channel.HasChildNodes());
  EXPECT_EQ(root.FindChild("channel").NodeName(), "channel");

  // Both lookup options are switched off here. The missing child then raises instead of being
  // appended, and the absent attribute gives an optional that holds an empty text, which differs
  // from std::nullopt.
  TXmlDocument strict(TXmlDocumentOptions{.nodeAutoCreate = false, .attributeNull = false});
  const TXmlNode strictRoot = Load(strict, "<rss/>");
  EXPECT_THROW(strictRoot.Child("channel"), EXmlDocumentError);
  EXPECT_EQ(strictRoot.Attribute("version"), std::optional<std::string>(""));
}

TEST(XmlDocumentTest, AttributesReadNullWhenAbsent) {
  TXmlDocument document;
  const TXmlNode root = Load(document, "<feed xmlns:x='urn:x' version='0.3' x:mode='base64' empty=''/>");
  EXPECT_EQ(root.Attribute("version"), std::optional<std::string>("0.3"));
  EXPECT_EQ(root.Attribute("mode"), std::optional<std::string>("base64"));
  EXPECT_EQ(root.Attribute("x:mode"), std::optional<std::string>("base64"));
  EXPECT_EQ(root.Attribute("empty"), std::optional<std::string>(""));
  EXPECT_EQ(root.Attribute("missing"), std::nullopt);
  // The declaration xmlns:x is not counted as an attribute, which leaves version, x:mode and
  // empty, with x:mode at index 1.
  EXPECT_FALSE(root.HasAttribute("xmlns:x"));
  ASSERT_EQ(root.AttributeNodes().size(), 3u);
  EXPECT_EQ(root.AttributeNodes()[1].NodeName(), "x:mode");
}

TEST(XmlDocumentTest, EncodingComesFromMarkOrDeclaration) {
  const struct {
    // A std::string rather than a char pointer, because the UTF-16 row contains zero bytes. Its
    // length is given as 18: two bytes of mark and eight characters of two bytes each.
    std::string bytes;
    const char* title;
  } cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?><t>caf\xE9</t>", "caf\xC3\xA9"},
      {"<?xml version='1.0' encoding='windows-1251'?><t>\xC4\xE0</t>", "\xD0\x94\xD0\xB0"},
      {"\xEF\xBB\xBF<t>\xC3\xA9</t>", "\xC3\xA9"},
      {std::string("\xFF\xFE<\0t\0>\0\xE9\0<\0/\0t\0>\0", 18), "\xC3\xA9"},
      {"<t>a &amp; b &#233;</t>", "a & b \xC3\xA9"},
  };
  for (const auto& c : cases) {
    TXmlDocument document;
    EXPECT_EQ(Load(document, c.bytes).Text(), c.title);
  }
}

TEST(XmlDocumentTest, BrokenDocumentsRaiseAndLeaveTheDocumentEmpty) {
  for (std::string_view bytes : {"", "<rss><channel></rss>", "not xml", "<a></a><b/>"}) {
    TXmlDocument document;
    EXPECT_THROW(document.LoadFromMemory(bytes), EXmlDocumentError) << bytes;
    EXPECT_TRUE(document.DocumentElement().IsNull());
  }
  // A document that already has content must lose it when the next load fails, rather than keep
  // the old root.
  TXmlDocument document;
  Load(document, "<ok/>");
  EXPECT_THROW(document.LoadFromMemory("<broken"), EXmlDocumentError);
  EXPECT_TRUE(document.DocumentElement().IsNull());
}

TEST(XmlDocumentTest, EntityExpansionStaysBounded) {
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
  laughs += "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>";
  // Each level refers ten times to the one before: lol1 gives 10 copies of "lol", lol2 gives 100,
  // and lol9 would give 1,000,000,000 copies, or 3,000,000,000 bytes, from a very short document.
  for (int level = 2; level <= 9; ++level) {
    const std::string previous = "&lol" + std::to_string(level - 1) + ";";
    std::string body;
    for (int i = 0; i < 10; ++i) body += previous;
    laughs += "<!ENTITY lol" + std::to_string(level) + " '" + body + "'>";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  TXmlDocument document;
  // Either outcome passes: a load that stays under ten million bytes of text, or a refusal that
  // leaves the document empty.
  try {
    const TXmlNode root = Load(document, laughs);
    EXPECT_LT(root.Text().size(), 10'000'000u);
  } catch (const EXmlDocumentError&) {
    EXPECT_TRUE(document.DocumentElement().IsNull());
  }

  // A small internal entity is an ordinary part of the text.
  Load(document, "<!DOCTYPE t [<!ENTITY who 'world'>]><t>hello &who;</t>");
  EXPECT_EQ(document.DocumentElement().Text(), "hello world");
}

// A document declaring `value` as entity "e" and referring to it `count`
// times, `separator` after each reference.
std::string EntityDocument(const std::string& value, int count, const std::string& separator = "") {
  // The value goes between single quotes unescaped, so it must not contain a single quote itself.
  std::string bytes = "<!DOCTYPE t [<!ENTITY e '" + value + "'>]><t>";
  // Three bytes for each "&e;" plus its separator, and four for the closing tag, so that the large
  // rows are built without repeated reallocation.
  bytes.reserve(bytes.size() + static_cast<size_t>(count) * (3 + separator.size()) + 4);
  for (int i = 0; i < count; ++i) bytes += "&e;" + separator;
  return bytes + "</t>";
}

TEST(XmlDocumentTest, EntityReferencesAreBounded) {
  // The substitution costs the text before it: a million references would
  // keep the parser busy for a minute. Past the bounds the load stops there.
  const std::string kilobyte(1000, 'x');
  // Entity b expands to ten times a, 10,000 bytes. Ninety references bring in 900,000 bytes and
  // stay within the limit of 1,000,000; 120 would bring in 1,200,000 and are refused.
  const std::string nested = "<!ENTITY a '" + kilobyte + "'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>";
  auto repeated = [](const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  // Rows sit on both sides of a bound: 10,000 references load and 10,001 do not; 1,000 references
  // of 1,000 bytes reach exactly 1,000,000 and load, one more does not. The row with 300
  // references gives 300 * (1 + 300) = 90,300 bytes.
  const struct {
    std::string bytes;
    size_t length;  // of the text read; 0 for a refused document
  } cases[] = {
      {EntityDocument("x", 10000), 10000},
      {EntityDocument("x", 1000000), 0},
      {EntityDocument("x", 10001, "<b/>"), 0},
      {EntityDocument(kilobyte, 1000, "<b/>"), 1000000},
      {EntityDocument(kilobyte, 1001, "<b/>"), 0},
      // Text between the references is rescanned with each of them.
      {EntityDocument("x", 300, std::string(300, 'y')), 90300},
      {EntityDocument("x", 10000, std::string(300, 'y')), 0},
      // Nested: each outer reference brings ten kilobytes.
      {"<!DOCTYPE t [" + nested + "]><t>" + repeated("<b>&b;</b>", 90) + "</t>", 900000},
      {"<!DOCTYPE t [" + nested + "]><t>" + repeated("<b>&b;</b>", 120) + "</t>", 0},
      // Predefined entities and character references are no entities of the document.
      {"<t>" + repeated("&amp;&#120;", 100000) + "</t>", 200000},
  };
  for (const auto& c : cases) {
    TXmlDocument document;
    if (c.length == 0) {
      try {
        document.LoadFromMemory(c.bytes);
        ADD_FAILURE() << "loaded " << c.bytes.substr(0, 80);
      } catch (const EXmlDocumentError& error) {
        // The same wording is expected whichever bound was passed, so also for the rows with only
        // 1,001 or 120 references.
        EXPECT_NE(std::string(error.what()).find("own entities more than 10000 times"), std::string::npos)
            << error.what();
      }
      EXPECT_TRUE(document.DocumentElement().IsNull());
    } else {
      SCOPED_TRACE(c.bytes.substr(0, 80));
      // InnerText() is needed because the rows with b elements have markup below the root, on
      // which Text() would raise.
      EXPECT_EQ(Load(document, c.bytes).InnerText().size(), c.length);
    }
  }
}

class XmlDocumentFileTest : public vt::testing::TempFolderTest {};

TEST_F(XmlDocumentFileTest, NoOutsideResourceIsRead) {
  WriteFile("secret.txt", "SECRET-CONTENT");
  WriteFile("subset.dtd", "<!ENTITY leak 'SECRET-FROM-DTD'>");
  const std::string secret = "file://" + Path("secret.txt");
  const std::string subset = "file://" + Path("subset.dtd");
  // The ways to pull in outside content: an external entity by file URL, by plain path and over
  // HTTP, a parameter entity that loads declarations, and an external DTD subset.
  const std::string documents[] = {
      "<!DOCTYPE t [<!ENTITY x SYSTEM '" + secret + "'>]><t>&x;</t>",
      "<!DOCTYPE t [<!ENTITY x SYSTEM '" + Path("secret.txt") + "'>]><t>&x;</t>",
      "<!DOCTYPE t [<!ENTITY % p SYSTEM '" + subset + "'> %p;]><t>&leak;</t>",
      "<!DOCTYPE t SYSTEM '" + subset + "'><t>&leak;</t>",
      "<!DOCTYPE t [<!ENTITY x SYSTEM 'http://127.0.0.1:1/x'>]><t>&x;</t>",
  };
  for (const std::string& bytes : documents) {
    TXmlDocument document;
    // Loading may succeed or fail; what matters is that the file's content shows up neither in the
    // text nor in the error message.
    try {
      const TXmlNode root = Load(document, bytes);
      for (const TXmlNode& child : root.ChildNodes()) {
        // libxml2 represents an entity reference left in place by a node of its own kind, not a
        // text node, so such a child is passed over.
        if (child.Kind() != TXmlNodeKind::kText) continue;
        EXPECT_EQ(child.Text().find("SECRET"), std::string::npos) << bytes;
      }
    } catch (const EXmlDocumentError& error) {
      EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos);
    }
  }
}

TEST(XmlDocumentTest, SetTextReadsBackAfterSaving) {
  // Several texts depend on escaping at save. A parser turns a literal carriage return and line
  // feed into a single line feed, so the carriage return survives only as a character reference.
  // The ampersand of "&amp; stays text" has to be escaped once more, or it would read back as "&".
  const std::string texts[] = {"plain",
                               "",
                               "a<b>&c\"d'e",
                               "]]>",
                               "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x90\x88",
                               "line\r\nnext\tcolumn",
                               "  blanks around  ",
                               "&amp; stays text"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TXmlDocument document;
    const TXmlNode root = Load(document, "<r><a>old<b>inner</b></a><c>x</c></r>");
    root.FindChild("a").SetText(text);
    // Blanks are kept on the second load so that the comparison sees the text as it was saved. The
    // sibling c is checked too, since replacing the content of a must not reach beyond it.
    TXmlDocument reread(TXmlDocumentOptions{.preserveWhiteSpace = true});
    const TXmlNode again = Load(reread, document.SaveToMemory());
    EXPECT_EQ(again.FindChild("a").Text(), text);
    EXPECT_EQ(again.FindChild("c").Text(), "x");
  }
}

TEST(XmlDocumentTest, SetTextRefusesWhatXmlCannotCarry) {
  // The explicit length of 10 keeps the zero byte and what follows it; a plain literal would end
  // at "nul", which is valid text.
  const std::string texts[] = {
      std::string("nul\0inside", 10),  // U+0000
      "bell\x07",                      // a control character
      "\xff\xfe",                      // no UTF-8
      "\xc0\x80",                      // overlong form
      "\xed\xa0\x80",                  // a surrogate
      "\xef\xbf\xbe",                  // U+FFFE
      "cut \xe6\x97",                  // a character cut short
  };
  for (const std::string& text : texts) {
    TXmlDocument document;
    const TXmlNode root = Load(document, "<r><a>old</a></r>");
    EXPECT_THROW(root.FindChild("a").SetText(text), EXmlDocumentError);
    // The old text is still there, so the check has to come before the existing children are
    // removed.
    EXPECT_EQ(root.FindChild("a").Text(), "old");
  }
}

TEST(XmlDocumentTest, SavedFormIsUtf8WithEmptyElementsAsPairs) {
  TXmlDocument document;
  // The declared encoding governs reading only: byte E9 is loaded as ISO-8859-1 and saved as C3 A9
  // under a UTF-8 declaration. The standalone flag is carried over, and f, written in short form,
  // comes out as a start and end tag like e.
  Load(document, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?><p><n>caf\xe9</n><e></e><f/></p>");
  const std::string bytes = document.SaveToMemory();
  EXPECT_EQ(bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<p><n>caf\xc3\xa9</n><e></e><f></f></p>\n");
  TXmlDocument empty;
  EXPECT_THROW(empty.SaveToMemory(), EXmlDocumentError);
}

class XmlDocumentSaveTest : public vt::testing::TempFolderTest {};

TEST_F(XmlDocumentSaveTest, SaveReplacesTheFileOrRaisesNamingIt) {
  WriteFile("p.xml", "old content");
  TXmlDocument document;
  Load(document, "<p><a>new</a></p>");
  document.SaveToFile(Path("p.xml"));
  EXPECT_EQ(ReadFile(Path("p.xml")), document.SaveToMemory());
  try {
    // The temporary file is created beside the target, so a missing folder already stops the save
    // there. The error has to name the requested path, and the folder must not be created along
    // the way.
    document.SaveToFile(Path("missing/p.xml"));
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EXmlDocumentError& error) {
    EXPECT_NE(std::string(error.what()).find(Path("missing/p.xml")), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

}  // namespace
}  // namespace vt::platform
