// Crawls over documents that are not HTML pages: a style sheet, line lists,
// PDF documents, playlists, a metalink file, a station file, an RSS feed and
// an applet's class files. Every file one of them names is fetched and
// saved; the feed is saved as the page that lists its channel and items.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/format_fixtures.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"

namespace vt::testing {
namespace {

// The files the fixture's documents name, as nginx logs their paths.
const std::vector<std::string> kNamed = {
    "/style.css",   "/bg%20image.gif", "/more.css",    "/deep.gif",     "/list.m3u",       "/song1.mp3",   "/list.rpm",
    "/song2.rm",    "/doc.pdf",        "/target.htm",  "/other.pdf",    "/clip.asx",       "/media/a.wmv", "/clip.ram",
    "/media/b.rm",  "/file.metalink",  "/media/c.iso", "/live.nsc",     "/media/live.wmv", "/feed.xml",    "/item1.htm",
    "/feedpic.gif", "/applet.html",    "/Main.class",  "/Helper.class", "/icon.gif",
};

// Serves a small site from the test's own nginx and crawls it. Each test calls MakeSite first,
// because the links inside the documents need the server's port. The longest chains are three
// links from index.html: style.css, more.css, deep.gif, and applet.html, Main.class, then
// Helper.class or icon.gif. What was fetched is read from nginx's access log, what was saved from
// the download folder.
class CrawlFormatsTest : public CrawlTest {
 protected:
  // Has to stay void, since ASSERT_TRUE returns from the function it stands in.
  void MakeSite() {
    // The asx, nsc, rpm and class files are all sent as application/octet-stream, so their
    // Content-Type does not tell the crawler which kind of document it got.
    ASSERT_TRUE(nginx_.Start(Path("site"),
                             "types { text/html html htm; text/css css; image/gif gif; application/pdf pdf;\n"
                             "      audio/x-mpegurl m3u; audio/x-pn-realaudio ram; application/metalink+xml metalink;\n"
                             "      application/rss+xml xml; application/octet-stream class nsc asx rpm; }\n"));
    // The port is known only once nginx has started, so the server comes before the files. The
    // address has no slash at its end; each use adds its own.
    const std::string root = nginx_.Url("");
    Write("index.html",
          "<html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>\n"
          "<a href=\"list.m3u\">m3u</a> <a href=\"list.rpm\">rpm</a> <a href=\"doc.pdf\">pdf</a>\n"
          "<a href=\"clip.asx\">asx</a> <a href=\"clip.ram\">ram</a> <a href=\"file.metalink\">metalink</a>\n"
          "<a href=\"live.nsc\">station</a> <a href=\"feed.xml\">feed</a> <a href=\"applet.html\">applet</a>\n"
          "</body></html>\n");
    // The name holds a space, which has to arrive at the server as %20, as kNamed lists it. The
    // @import stands after a rule, where CSS tells browsers to ignore it, yet more.css is expected
    // all the same.
    Write("style.css", "body { background: url(\"bg image.gif\") }\n@import \"more.css\";\n");
    Write("more.css", "p { background: url(deep.gif) }\n");
    // The lines that begin with # are directives; only song1.mp3 is an address, relative to the
    // list.
    Write("list.m3u", "#EXTM3U\n#EXTINF:3,Song\nsong1.mp3\n");
    // A plain list of addresses, one to a line, not a software package.
    Write("list.rpm", "song2.rm\n");
    // Two ways to name a file: a link annotation with an absolute URI, and a file entry, /F, with
    // a relative name. There is no cross-reference table, so the names must be found without one.
    Write("doc.pdf", "%PDF-1.4\n1 0 obj<</Type/Annot/Subtype/Link/A << /URI (" + root +
                         "/target.htm) >>>>\nendobj\n"
                         "2 0 obj<</F(other.pdf)>>\nendobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    Write("other.pdf", "%PDF-1.4\n%%EOF\n");
    Write("target.htm", "<html><body>target</body></html>\n");
    Write("clip.asx", "<ASX>\r\n<Entry><Ref href=\"" + root + "/media/a.wmv\"/></Entry>\r\n</ASX>\r\n");
    Write("clip.ram", root + "/media/b.rm\r\n");
    Write("file.metalink",
          "<?xml version=\"1.0\"?><metalink><files><file name=\"c.iso\"><resources>"
          "<url type=\"http\">" +
              root + "/media/c.iso</url></resources></file></files></metalink>\n");
    Write("live.nsc", "[Address]\r\nUnicast URL=" + engine::testing::StationRun(root + "/media/live.wmv") + "\r\n");
    Write("feed.xml", Feed(root));
    Write("applet.html",
          "<html><body><applet code=\"Main.class\" width=\"10\" height=\"10\"></applet></body></html>\n");
    // javac writes Helper to a class file of its own. Main.class then holds both the class name
    // Helper and the string icon.gif, the only places where the site names these two files.
    Write("Main.java",
          "public class Main {\n  private final Helper helper = new Helper();\n"
          "  public String icon() { return \"icon.gif\"; }\n}\nclass Helper {}\n");
    // Without debug data the class files do not carry the name of their source, so Main.java is
    // not named in them. The compiler needs Main.java on disk, and -d puts the results beside
    // applet.html.
    ASSERT_TRUE(
        RunProgram({RequireProgram("javac"), "-g:none", "-d", Path("site"), Path("site/Main.java")}, "", nullptr));
    // Only the names count here, so one byte will do. The names are unescaped, as they are on
    // disk.
    for (const char* file : {"bg image.gif", "deep.gif", "song1.mp3", "song2.rm", "media/a.wmv", "media/b.rm",
                             "media/c.iso", "media/live.wmv", "feedpic.gif", "icon.gif", "item1.htm"}) {
      Write(file, "x");
    }
  }

  // The item's description is escaped HTML, so feedpic.gif is found only after the entities are
  // decoded, and it is relative to the feed. The other two links are absolute.
  static std::string Feed(const std::string& root) {
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Fixture news</title>"
           "<link>" +
           root +
           "/index.html</link><description>All items</description>"
           "<item><title>First</title><link>" +
           root +
           "/item1.htm</link>"
           "<description>&lt;img src=\"feedpic.gif\"&gt;</description></item>"
           "</channel></rss>\n";
  }

  void Write(const std::string& name, const std::string& text) { WriteFile("site/" + name, text); }

  TNginxServer nginx_;
};

TEST_F(CrawlFormatsTest, EveryNamedFileIsFetchedAndSaved) {
  MakeSite();
  const TCrawlOutcome outcome =
      Crawl({"--kinds", "text,images,video,audio,archive,user,other", "-c", "2", "-d", "6", nginx_.Url("/index.html")});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::set<std::string> fetched;
  // A set, because only whether a path was fetched counts, not how often. Answers other than 200
  // are left out, so a name that led to an error shows up as missing.
  for (const TLogged& request : Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"), 0)) {
    if (request.status == "200") fetched.insert(request.path);
  }
  std::vector<std::string> missing;
  // Gathers every missing path before the check, so one failure lists them all. Paths outside
  // kNamed, such as /index.html, do no harm.
  for (const std::string& path : kNamed) {
    if (fetched.count(path) == 0) missing.push_back(path);
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << outcome.out;
  // Each fetched file is saved.
  const std::string server = DownloadFolder() + "/127.0.0.1_3A" + std::to_string(nginx_.Port());
  for (const char* file : {"style.css", "more.css", "deep.gif", "song1.mp3", "doc.pdf", "other.pdf", "target.htm",
                           "media/c.iso", "media/live.wmv", "Main.class", "Helper.class", "icon.gif"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(server + "/" + file)) << file;
  }
}

TEST_F(CrawlFormatsTest, FeedIsSavedAsItsPage) {
  MakeSite();
  const TCrawlOutcome outcome = Crawl({"-c", "1", "-d", "1", nginx_.Url("/feed.xml")});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string server = "127.0.0.1_3A" + std::to_string(nginx_.Port());
  const std::string page = ReadFile(DownloadFolder() + "/" + server + "/feed.xml");
  // Links are written the way the engine writes every saved page's links:
  // relative to the page, through the server's folder.
  const std::string here = "../" + server + "/";
  std::string golden;
  for (const std::string& line :
       std::vector<std::string>{"<HTML>",
                                "<HEAD>",
                                "<TITLE>Fixture news</TITLE>",
                                "</HEAD>",
                                "<BODY BGCOLOR=#FFFFFF>",
                                "<FONT FACE=\"Arial\" SIZE=\"2\">",
                                "<BR>RSS Channel:",
                                "<A HREF=\"" + here + "index.html\">Fixture news</A><BR>",
                                "All items</A>",
                                "<TABLE BORDER=0>",
                                "<TR><TD><FONT FACE=\"Arial\" SIZE=\"2\">Docs:</TD><TD><FONT FACE=\"Arial\" SIZE=\"2\">"
                                "https://cyber.harvard.edu/rss/rss.html</TD></TR>",
                                "</TABLE>",
                                "<HR SIZE=1>",
                                "<A HREF=\"" + here + "item1.htm\">First</A><BR>",
                                "<img src=\"" + here + "feedpic.gif\"><BR>",
                                "",
                                "<HR SIZE=1>",
                                "</FONT>",
                                "</BODY>",
                                "</HTML>"}) {
    // The last line gets its line end too, and the empty entry becomes a bare CR LF.
    golden += line + "\r\n";
  }
  // The whole page must match byte for byte. Its img link is the one from the escaped description,
  // now decoded and rewritten like the others.
  EXPECT_EQ(page, golden);
}

}  // namespace
}  // namespace vt::testing
