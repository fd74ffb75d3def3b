// Found-link processing: levels, the depth limit, selected blocks, script
// escapes, parent directories, credentials, applets, forms and the helpers.
#include "engine/links/found_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/admission/admission_test_support.h"
#include "engine/admission/site_values.h"
#include "engine/links/doc_parse_state.h"
#include "engine/model/engine_streams.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/storage/url_names.h"
#include "foundation/files/byte_path_files.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using testing::EngineTest;
using testing::ProjectFromSettings;

// Offsets the tests count on: the anchor starts at 6, its first value at 15; the image tag runs
// from 69 to 101, the frame tag starts at 102. Tests look tags up by their text, but a change in
// length before or inside the image tag also shifts what the selected-block test covers.
const std::string kLinksPage =
    "<html><a href=\"next.htm\" name=\"Top\"><b></b>Next <font>Page</font></a>"
    "<img src=\"a.gif\" alt=\"A Picture\"><frame src=\"f.htm\">"
    "<applet code=\"x\"><form action=\"send.cgi\"></html>";

// Fixture with one document record, one parse state over kLinksPage and two lists standing for the
// parser thread's found and refused lists. A test puts the scan on a tag with OnTag, passes a URL
// through Add and reads the outcome from the returned pointer, the two lists and the state.
class FoundLinksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = ProjectFromSettings("URL=http://s.example/");
    doc_.URL = "http://s.example/index.html";
    doc_.Project = project_.get();
    // Lev is what remains of the depth and falls as links go deeper; AbsLev counts the depth so
    // far and rises. From 1 and 3 a hyperlink gets 0 and 4, so one level is left before the limit.
    doc_.Lev = 1;
    doc_.AbsLev = 3;
    doc_.Img = true;
    // The handlers only pass the pointer on; no parser object is needed.
    doc_.Parser = reinterpret_cast<TParser*>(&parserToken_);
    // The state holds a pointer, not a copy, so tests can still change doc_ (its URL, Lev or
    // Parser) before adding a link.
    state_.Rec = &doc_;
    state_.SetText(kLinksPage);
    TFoundLinkHandlers& handlers = FoundLinkHandlers();
    // Takes every record, duplicates too, so any link missing from found_ was held back before
    // this point. The returned pointer stays valid while the vector grows, since only the
    // unique_ptrs move; found_.clear() ends it.
    handlers.AddFound = [this](TParser&, std::unique_ptr<TGetRec> record) {
      found_.push_back(std::move(record));
      return found_.back().get();
    };
    // Without a true answer here refused links would just be freed, and the tests could not read
    // the reason from LinkFlags.
    handlers.KeepsRefused = [](TParser&) { return true; };
    handlers.AddRefused = [this](TParser&, std::unique_ptr<TGetRec> record) { refused_.push_back(std::move(record)); };
  }
  void TearDown() override {
    // The handlers are process-wide and their lambdas hold this fixture's address. Left installed,
    // they would be called on a destroyed object by the next test that processes a link.
    FoundLinkHandlers() = {};
    EngineTest::TearDown();
  }

  // Puts the scan on the tag `tag` (a tag-table index) found at the first
  // occurrence of `text`, the scan position on its first value.
  void OnTag(int32_t tag, const std::string& text) {
    // The offset comes from the page as written but is used as a position in LowText, which works
    // because lower-casing keeps every byte in its place.
    const size_t at = kLinksPage.find(text);
    // A failed ASSERT leaves this helper only, not the test that called it; the test then goes on
    // with the scan position it had.
    ASSERT_NE(at, std::string::npos) << text;
    state_.TagIndex = tag;
    state_.TagTable[static_cast<size_t>(tag)].Pos = at;
    // For the anchor this is 15, the "n" of next.htm. The text passed in must be followed by a
    // quote somewhere: without one, npos + 1 would wrap to 0.
    state_.ScanPos = kLinksPage.find('"', at) + 1;
  }

  // Passes a record that has nothing but its URL through AddFoundLink. The result is for looking
  // at: the record belongs to found_, to the form or to `kept`. A caller that sets keepRecord must
  // pass `kept` as well, otherwise the accepted record dies with the local `link` and the result
  // dangles.
  TGetRec* Add(const std::string& url, bool isScript = false, bool keepRecord = false,
               std::unique_ptr<TGetRec>* kept = nullptr) {
    auto link = std::make_unique<TGetRec>();
    link->URL = url;
    TGetRec* result = AddFoundLink(state_, link, isScript, false, false, false, keepRecord);
    if (kept != nullptr) *kept = std::move(link);
    return result;
  }

  std::vector<std::string> FoundUrls() const {
    std::vector<std::string> urls;
    for (const auto& r : found_) urls.push_back(r->URL);
    return urls;
  }

  int parserToken_ = 0;
  // Declared before the records that point at it, so that it is destroyed after them: members go
  // in reverse order, refused_ and found_ first, project_ behind doc_ and state_.
  std::unique_ptr<TDClass> project_;
  TGetRec doc_;
  TDocParseState state_;
  std::vector<std::unique_ptr<TGetRec>> found_, refused_;
};

TEST_F(FoundLinksTest, HyperlinkIsCompletedFromItsDocumentAndCollected) {
  std::vector<std::string> reported;
  project_->OnLinkFound = [&reported](TGetRec&, const std::string& url) { reported.push_back(url); };
  OnTag(kTagAnchor, "<a href");
  TGetRec* r = Add("http://s.example/next.htm#part");
  // The callback sees the URL with "#part" already cut off, and sees it once.
  EXPECT_EQ(reported, (std::vector<std::string>{"http://s.example/next.htm"}));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(found_.size(), 1u);
  EXPECT_EQ(r, found_[0].get());
  EXPECT_EQ(r->URL, "http://s.example/next.htm");
  EXPECT_EQ(r->Referer, "http://s.example/index.html");
  EXPECT_EQ(r->Project, project_.get());
  EXPECT_EQ(r->LinkKind, kKindHyperlink);
  EXPECT_FALSE(r->NotHTML);
  // A "<font" tag inside the link restarts its text.
  EXPECT_EQ(r->LName, "Page top");
  EXPECT_EQ(r->LinkFlags, 0);
  // The state remembers the link in two forms: LastLinkUrl keeps the fragment as found,
  // LastPageLinkUrl has it removed.
  EXPECT_EQ(state_.LastLinkUrl, "http://s.example/next.htm#part");
  EXPECT_EQ(state_.LastPageLinkUrl, "http://s.example/next.htm");
}

TEST_F(FoundLinksTest, RefilingFreesTheLinkAndLeavesTheStateAlone) {
  OnTag(kTagAnchor, "<a href");
  // With Refiling set the routine frees the record and returns before it touches the state or
  // either list. The test calls AddFoundLink directly because it has to see `link` itself emptied.
  state_.Refiling = true;
  // A marker that is no URL, so any write to the field would show.
  state_.LastLinkUrl = "kept";
  auto link = std::make_unique<TGetRec>();
  link->URL = "http://s.example/next.htm";
  EXPECT_EQ(AddFoundLink(state_, link, false, false, false, false, false), nullptr);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(state_.LastLinkUrl, "kept");
  EXPECT_TRUE(found_.empty());
  EXPECT_TRUE(refused_.empty());
}

TEST_F(FoundLinksTest, LevelsOfHyperlinksFramesAndScripts) {
  struct Case {
    const char* what;
    int32_t tag;
    const char* at;
    bool isScript;
    int32_t lev, absLev;
  };
  // The document stands at Lev 1 and AbsLev 3. A frame belongs to the page that shows it and keeps
  // both values; a hyperlink moves to 0 and 4. The third case has the same frame tag as the
  // second, so isScript alone makes the difference.
  const std::vector<Case> cases = {
      {"a hyperlink goes one level deeper", kTagAnchor, "<a href", false, 0, 4},
      {"a frame stays on its page's level", kTagFrame, "<frame", false, 1, 3},
      {"a script string from a frame goes deeper", kTagFrame, "<frame", true, 0, 4},
  };
  for (const Case& c : cases) {
    found_.clear();
    OnTag(c.tag, c.at);
    TGetRec* r = Add("http://s.example/page.htm", c.isScript);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->Lev, c.lev) << c.what;
    EXPECT_EQ(r->AbsLev, c.absLev) << c.what;
  }
}

TEST_F(FoundLinksTest, PageAtTheDepthLimitIsRefusedUnlessItLeadsToAnotherLevel) {
  doc_.Lev = 0;
  OnTag(kTagAnchor, "<a href");
  EXPECT_EQ(Add("http://s.example/deeper.htm"), nullptr);
  ASSERT_EQ(refused_.size(), 1u);
  // LinkFlags packs two values: the refusal reason in the low 16 bits, here 1 for the depth limit,
  // and the link kind above them. Other reasons checked in these tests are 2, 17 and 19.
  EXPECT_EQ(refused_[0]->LinkFlags, 1 + (kKindHyperlink << 16));
  // The refused record keeps level 0; it is not counted down to -1.
  EXPECT_EQ(refused_[0]->Lev, 0);
  EXPECT_FALSE(state_.LinkTaken);
  // An image of the same page is no page: it is taken.
  OnTag(kTagImage, "<img");
  EXPECT_NE(Add("http://s.example/a.gif"), nullptr);
  // A page on another server that the project follows to its own depth.
  project_->RSrvsBx = 1;
  project_->OtherSrvLev = 2;
  // Links of this state have already gone through with the old values, so the two changed fields
  // are published before the next link is added.
  project_->PublishSettings();
  OnTag(kTagAnchor, "<a href");
  TGetRec* other = Add("http://other.example/start.htm");
  ASSERT_NE(other, nullptr);
  // The document is still at Lev 0, the level that refused deeper.htm. This page gets through
  // because it opens a level count of its own, which NewLev records.
  EXPECT_TRUE(other->NewLev);
  EXPECT_EQ(FoundUrls(), (std::vector<std::string>{"http://s.example/a.gif", "http://other.example/start.htm"}));
}

TEST_F(FoundLinksTest, LinksOutsideTheSelectedBlocksAreNotFollowedButImagesAre) {
  // One selected block that covers the image tag only.
  const int64_t img = static_cast<int64_t>(kLinksPage.find("<img"));
  // The block covers positions 69 to 98. The anchor is scanned at 15, with no block at or before
  // it; the frame at 114, beyond the end; the image at 79, inside.
  state_.SkipRanges = std::make_unique<std::vector<TBlockRange>>(std::vector<TBlockRange>{{img, 30}});
  OnTag(kTagAnchor, "<a href");
  EXPECT_EQ(Add("http://s.example/next.htm"), nullptr);
  ASSERT_EQ(refused_.size(), 1u);
  EXPECT_EQ(refused_[0]->LinkFlags, 17 + (kKindHyperlink << 16));
  OnTag(kTagFrame, "<frame");
  EXPECT_EQ(Add("http://s.example/f.htm"), nullptr);
  OnTag(kTagImage, "<img");
  EXPECT_NE(Add("http://s.example/a.gif"), nullptr);
  EXPECT_EQ(FoundUrls(), (std::vector<std::string>{"http://s.example/a.gif"}));
  // Inside the block a hyperlink is followed.
  state_.ScanPos = static_cast<size_t>(img) + 5;
  // The table still holds the anchor's own tag position, 6, which lies before the block. The scan
  // position, now 74, is what brings this link inside.
  state_.TagIndex = kTagAnchor;
  EXPECT_NE(Add("http://s.example/in.htm"), nullptr);
}

TEST_F(FoundLinksTest, ImagesAreRefusedWhenTheProjectTakesNone) {
  OnTag(kTagImage, "<img");
  project_->Group(kImages).Skip = true;
  EXPECT_EQ(Add("http://s.example/a.gif"), nullptr);
  ASSERT_EQ(refused_.size(), 1u);
  EXPECT_EQ(refused_[0]->LinkFlags, 2 + (kKindImage << 16));
  // A refused record is named as well: the alt text in lower case.
  EXPECT_EQ(refused_[0]->LName, "a picture");
  // Admission did not run: the page writer still gets the link's URL.
  EXPECT_EQ(state_.LastLinkUrl, "http://s.example/a.gif");
}

TEST_F(FoundLinksTest, ScriptStringsThatLookLikePagesAreHeldAtTheDepthLimit) {
  doc_.Lev = 0;
  // Two places to scan from: 13 is inside the first tag's src value, 39 is inside the string in
  // the second script's body. The first tag ends before 39, which is how a script's source is told
  // from a string in its code.
  const std::string text = "<script src=\"x.js\"></script><script>u=\"page.htm\";</script>";
  state_.SetText(text);
  state_.TagIndex = kTagScript;
  struct Case {
    const char* what;
    size_t scanPos;
    const char* url;
    bool followed;
  };
  // At Lev 0 whatever looks like a page is held back: a page extension, a trailing slash or a last
  // segment without a dot. The first and last cases add the same URL and differ in scan position
  // alone, so a source file is not judged as a page.
  const std::vector<Case> cases = {
      {"a page name", text.find("page.htm"), "http://s.example/page.htm", false},
      {"a folder", text.find("page.htm"), "http://s.example/dir/", false},
      {"a name without extension", text.find("page.htm"), "http://s.example/run", false},
      {"a picture", text.find("page.htm"), "http://s.example/pic.jpg", true},
      {"a script's own source", text.find("x.js"), "http://s.example/page.htm", true},
  };
  for (const Case& c : cases) {
    found_.clear();
    refused_.clear();
    state_.ScanPos = c.scanPos;
    Add(c.url, true);
    EXPECT_EQ(found_.size(), c.followed ? 1u : 0u) << c.what;
    if (!c.followed) {
      ASSERT_EQ(refused_.size(), 1u) << c.what;
      // The mask drops the link kind in the upper bits and leaves the reason, 1 for the depth
      // limit.
      EXPECT_EQ(refused_[0]->LinkFlags & 0xFFFF, 1) << c.what;
    }
  }
}

TEST_F(FoundLinksTest, ImagesOfAPageThatMissedTheKeywordsAreRefused) {
  doc_.KeywordsChecked = true;
  doc_.KeywordsNotFound = true;
  project_->CFKeywords = "cats";
  // Without the keep-images bit the image is refused; with it, taken. Each
  // page is parsed with the settings of its start.
  for (const int32_t flags : {0, 2}) {
    project_->CFFlags = flags;
    // A new state for each pass, as one already used would not show the changed flags. OnTag works
    // on state_ only, so its steps are repeated here for this state.
    TDocParseState page;
    page.Rec = &doc_;
    page.SetText(kLinksPage);
    page.TagIndex = kTagImage;
    page.TagTable[kTagImage].Pos = kLinksPage.find("<img");
    page.ScanPos = kLinksPage.find('"', kLinksPage.find("<img")) + 1;
    auto link = std::make_unique<TGetRec>();
    link->URL = "http://s.example/a.gif";
    refused_.clear();
    TGetRec* taken = AddFoundLink(page, link, false, false, false, false, false);
    if (flags == 0) {
      EXPECT_EQ(taken, nullptr);
      ASSERT_EQ(refused_.size(), 1u);
      // Reason 19 stands for a page without the wanted keywords. The same image from the same tag
      // is taken on the second pass, where CFFlags is 2.
      EXPECT_EQ(refused_[0]->LinkFlags, 19 + (kKindImage << 16));
    } else {
      EXPECT_NE(taken, nullptr);
    }
  }
}

TEST_F(FoundLinksTest, ScriptHexEscapes) {
  // Each doubled backslash is one backslash in the URL, so the first case turns two escapes of
  // value 0x2f into "/". After a zero or an invalid escape nothing more is decoded, though what
  // came before stays decoded: in the last case the first escape becomes "/" and the final one is
  // left as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\x2fimg\\x2fa.gif", "/img/a.gif"},   {"a\\x2", "a\\x2"}, {"a\\x2f", "a/"}, {"a\\x00\\x2fb", "a\\x00\\x2fb"},
      {"a\\x2fb\\xzz\\x2f", "a/b\\xzz\\x2f"},
  };
  for (const auto& [in, out] : cases) {
    std::string url = in;
    DecodeScriptHexEscapes(url);
    EXPECT_EQ(url, out) << in;
  }
  OnTag(kTagAnchor, "<a href");
  TGetRec* r = Add("http://s.example/js\\x2fimg\\x2fa.gif", true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->URL, "http://s.example/js/img/a.gif");
  // A script string takes no link text; the anchor's name still names it.
  EXPECT_EQ(r->LName, "top");
}

TEST_F(FoundLinksTest, ParentDirectoriesAreExploredOncePerDocument) {
  // Having this list is what turns the exploring on; other tests leave it unset and get no parent
  // directories. It must last as long as the document, since a later link is compared with the
  // directories tried before.
  state_.ExploreDirList = std::make_unique<TSortedStrings>();
  OnTag(kTagAnchor, "<a href");
  state_.LinkTaken = false;
  ASSERT_NE(Add("http://s.example/a/b/c.htm?x=1"), nullptr);
  EXPECT_TRUE(state_.LinkTaken);
  // The parents went through the same routine as generated links, yet the state still names the
  // link that was really in the page.
  EXPECT_EQ(state_.LastLinkUrl, "http://s.example/a/b/c.htm?x=1");
  ASSERT_NE(Add("http://s.example/a/b/d.htm"), nullptr);
  // The first link brings its parents before itself, the deepest first, with the query cut off and
  // the server root left out. The second link lies in the same directory and adds no parent.
  EXPECT_EQ(FoundUrls(), (std::vector<std::string>{"http://s.example/a/b/", "http://s.example/a/",
                                                   "http://s.example/a/b/c.htm?x=1", "http://s.example/a/b/d.htm"}));
  // Links of a page at level 0 explore nothing.
  found_.clear();
  doc_.Lev = 0;
  // An image is used because a page would be refused at level 0, which would hide whether its
  // parents were tried.
  OnTag(kTagImage, "<img");
  ASSERT_NE(Add("http://s.example/x/y/z.gif"), nullptr);
  EXPECT_EQ(FoundUrls(), (std::vector<std::string>{"http://s.example/x/y/z.gif"}));
}

TEST_F(FoundLinksTest, CredentialsGoOnlyToTheDocumentsHostAndStartHosts) {
  // The document's host differs from the project's start host, s.example, so the two grounds for
  // passing credentials on are tested apart.
  doc_.URL = "http://mirror.example/index.html";
  doc_.URLPsw = "anna:pw";
  doc_.Cookie = "sid=1";
  project_->RSrvsBx = 2;  // every server
  struct Case {
    const char* url;
    bool carries;
  };
  const std::vector<Case> cases = {
      {"http://mirror.example/a.htm", true},       {"http://s.example/b.htm", true},
      {"http://www.s.example/b.htm", true},        {"http://other.example/c.htm", false},
      {"http://mirror.example.evil/d.htm", false},
  };
  OnTag(kTagAnchor, "<a href");
  for (const Case& c : cases) {
    found_.clear();
    refused_.clear();
    Add(c.url);
    // Takes the record from whichever list has it, so the check does not depend on whether
    // admission accepted the link.
    TGetRec* r = !found_.empty() ? found_[0].get() : refused_.empty() ? nullptr : refused_[0].get();
    ASSERT_NE(r, nullptr) << c.url;
    EXPECT_EQ(r->URLPsw, c.carries ? "anna:pw" : "") << c.url;
    EXPECT_EQ(r->Cookie, c.carries ? "sid=1" : "") << c.url;
  }
}

TEST_F(FoundLinksTest, AppletClassNamesBecomeClassFiles) {
  OnTag(kTagApplet, "<applet");
  std::unique_ptr<TGetRec> kept;
  TGetRec* r = Add("http://s.example/app/com.acme.Main", false, true, &kept);
  ASSERT_NE(r, nullptr);
  // The caller owns the kept record, so the thread's list must stay empty; otherwise the record
  // would have two owners.
  ASSERT_EQ(kept.get(), r);
  EXPECT_TRUE(found_.empty());
  // The dots of the class name become folders and ".class" is added. The base stays the folder the
  // name was found in, without the package folders com/acme.
  EXPECT_EQ(r->URL, "http://s.example/app/com/acme/Main.class");
  EXPECT_EQ(r->ClassBase, "http://s.example/app/");
  EXPECT_TRUE(r->JavaClass);
}

TEST_F(FoundLinksTest, ClassesOfAnAppletWithACodeBaseLieBelowIt) {
  OnTag(kTagApplet, "<applet");
  state_.PageServer = "http://s.example";
  // The code base starts with "/", so it is joined to PageServer and closed with a slash. It
  // replaces the document's folder app/ for the class file and is stored in CodeBaseUrl.
  state_.CodeBase = "/lib";
  std::unique_ptr<TGetRec> kept;
  TGetRec* r = Add("http://s.example/app/Main.class", false, true, &kept);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->URL, "http://s.example/lib/Main.class");
  EXPECT_EQ(r->ClassBase, "http://s.example/lib/");
  EXPECT_EQ(state_.CodeBaseUrl, "http://s.example/lib/");
}

TEST_F(FoundLinksTest, StreamsOfAStartPlaylistStartTheProjectToo) {
  OnTag(kTagAnchor, "<a href");
  state_.IsPlaylist = true;
  doc_.StartingURL = true;
  doc_.URL = "http://s.example/list.asx";
  // Lets links to other servers in, as the streams lie on a different host from the start page.
  project_->RSrvsBx = 2;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"mms://media.example/live", true}, {"rtsp://media.example/a.rm", true}, {"http://s.example/b.htm", false}};
  for (const auto& [url, starting] : cases) {
    found_.clear();
    refused_.clear();
    Add(url);
    ASSERT_EQ(found_.size() + refused_.size(), 1u) << url;
    // Both arms are lvalues of one type, so this picks a vector by reference; a copy would not
    // compile, because the vectors hold unique_ptrs.
    EXPECT_EQ((found_.empty() ? refused_ : found_)[0]->StartingURL, starting) << url;
  }
}

TEST_F(FoundLinksTest, ArchiveEntriesBecomeLinksOfTheirOwn) {
  OnTag(kTagApplet, "<applet");
  state_.CodeBaseAttr = true;
  // Split at the comma with the blank dropped. The names are relative to the code base, which
  // first gets its closing slash: without it lib.jar would land beside classes, not in it.
  state_.ArchiveList = "lib.jar, extra.jar";
  ASSERT_NE(Add("http://s.example/classes"), nullptr);
  // The list is used up by the code base link, so the next link does not add the archives a second
  // time.
  EXPECT_TRUE(state_.ArchiveList.empty());
  EXPECT_EQ(state_.LastCodeBase, "http://s.example/classes/");
  EXPECT_FALSE(state_.CodeBaseAttr);
  // The archives are collected before the code base link that led to them.
  EXPECT_EQ(FoundUrls(), (std::vector<std::string>{"http://s.example/classes/lib.jar",
                                                   "http://s.example/classes/extra.jar", "http://s.example/classes/"}));
}

TEST_F(FoundLinksTest, FormActionIsKeptByTheOpenForm) {
  OnTag(21, "<form");
  state_.LinkTaken = true;
  TGetRec* r = Add("http://s.example/send.cgi");
  ASSERT_NE(r, nullptr);
  // The state owns the record while the form is open; `r` is a view of it.
  EXPECT_EQ(state_.FormRec.get(), r);
  EXPECT_TRUE(found_.empty());
  // A refused action leaves no form record.
  EXPECT_EQ(Add("mailto:someone"), nullptr);
  // The refused action also freed the record of the first one, so `r` must not be used from here
  // on.
  EXPECT_EQ(state_.FormRec, nullptr);
}

TEST_F(FoundLinksTest, WithoutAParserThreadLinksGoToTheQueueManagerOrAreFreed) {
  doc_.Parser = nullptr;
  OnTag(kTagAnchor, "<a href");
  // No queue manager in this process: nothing keeps the record.
  EXPECT_EQ(Add("http://s.example/next.htm"), nullptr);
  // The handlers are still installed, but with no parser set the thread's list is not asked.
  EXPECT_TRUE(found_.empty());
  // A link without a project is never followed.
  doc_.Project = nullptr;
  EXPECT_EQ(Add("http://s.example/next.htm"), nullptr);
}

// Uses the scheduler's fixture, not the one above, so no found-link handlers are installed and the
// real queue can take the record.
class FoundLinksQueueTest : public testing::SchedulerTest {};

TEST_F(FoundLinksQueueTest, WithoutAParserThreadFollowedLinksJoinTheirProjectsQueue) {
  TQueueManager& manager = MakeManager(1);
  // A global pointer to a manager of this test. It is set for the one call and cleared before the
  // first ASSERT, as a failing ASSERT would leave the test with the pointer still set.
  QueueManager = &manager;
  TDClass& project = Project(0);
  project.SetURL("http://s.example/");
  TGetRec doc;
  doc.URL = "http://s.example/index.html";
  doc.Project = &project;
  doc.Lev = 1;
  TDocParseState state;
  state.Rec = &doc;
  state.SetText(kLinksPage);
  state.TagIndex = kTagAnchor;
  state.TagTable[kTagAnchor].Pos = kLinksPage.find("<a href");
  auto link = std::make_unique<TGetRec>();
  link->URL = "http://s.example/next.htm";
  TGetRec* r = AddFoundLink(state, link, false, false, false, false, false);
  QueueManager = nullptr;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(link, nullptr);
  TQueue* queue = TQueueManager::QueueOf(project);
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->Records.size(), 1u);
  // The queue holds the very object that was passed in, not a copy, so the returned pointer may be
  // compared with it.
  EXPECT_EQ(queue->Records[0].get(), r);
  EXPECT_EQ(r->URL, "http://s.example/next.htm");
}

TEST_F(FoundLinksTest, LinkToTheLocalAddLinkServiceIsRefused) {
  struct Case {
    std::string_view url;
    bool followed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/AddLink?a=1", false},
      {"HTTP://127.0.0.1/ADDLINK?A", false},
      {"http://127.0.0.1/addlink?a", false},
      // Another address, scheme or path is a link like any other.
      {"http://127.0.0.2/addlink?a", true},
      {"http://227.0.0.1/addlink?a", true},
      {"https://127.0.0.1/addlink?a", true},
      {"http://s.example/addlink?a", true},
      {"http://127.0.0.1/addlink", true},
  };
  OnTag(kTagAnchor, "<a href");
  for (const Case& c : cases) {
    found_.clear();
    refused_.clear();
    const TGetRec* r = Add(std::string(c.url));
    EXPECT_EQ(r != nullptr, c.followed) << c.url;
    EXPECT_EQ(found_.size(), c.followed ? 1u : 0u) << c.url;
  }
}

TEST_F(FoundLinksTest, UrlRulesBeforeAdmission) {
  struct Case {
    const char* what;
    std::function<void(TDocParseState&)> setUp;
    const char* url;
    bool isScript;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a read-back URL replaces the link", [](TDocParseState& s) { s.ResolvedUrl = "http://s.example/real.htm"; },
       "http://s.example/local.htm", false, "http://s.example/real.htm"},
      {"a doubled scheme folder is repaired", {}, "http://https?s.example/x.htm", false, "http://s.example/x.htm"},
      {"the default page name is dropped", {}, "http://s.example/dir/default.htm", false, "http://s.example/dir/"},
      {"links of an archived page stay in the archive",
       [](TDocParseState& s) { s.ArchivePrefix = "http://archive.invalid/web/2001/"; }, "http://s.example/a.htm", false,
       "http://archive.invalid/web/2001/s.example/a.htm"},
      {"the archive's own hosts are left alone",
       [](TDocParseState& s) { s.ArchivePrefix = "http://archive.invalid/web/2001/"; }, "http://web.s.example/a.htm",
       false, "http://web.s.example/a.htm"},
      {"playlist links become streams", [](TDocParseState& s) { s.ToMms = true; }, "http://s.example/live", false,
       "mms://s.example/live"},
      {"a fullscreen watch page is its video",
       {},
       "http://video-service.invalid/watch_fullscreen?video_id=7",
       false,
       "http://video-service.invalid/get_video?video_id=7"},
      {"a flash variable's url parameter", [](TDocParseState& s) { s.FlashVarUrl = true; },
       "http://s.example/&url=v.flv&x=1", false, "http://s.example/v.flv"},
      {"a script's player file parameter",
       {},
       "http://s.example/play?file=v.flv&auto=1",
       true,
       "http://s.example/play?v.flv"},
      {"escaped query characters of a script string",
       {},
       "http://s.example/a%3Fb%3d1%26c=2",
       true,
       "http://s.example/a?b=1&c=2"},
  };
  OnTag(kTagAnchor, "<a href");
  for (const Case& c : cases) {
    found_.clear();
    refused_.clear();
    // All cases share one state, so the fields an earlier case set are reset before the next sets
    // its own.
    state_.ResolvedUrl.clear();
    state_.ArchivePrefix.clear();
    state_.ToMms = state_.FlashVarUrl = false;
    // Cases without preparation hold an empty std::function, and calling one throws.
    if (c.setUp) c.setUp(state_);
    Add(c.url, c.isScript);
    ASSERT_EQ(found_.size() + refused_.size(), 1u) << c.what;
    EXPECT_EQ((found_.empty() ? refused_ : found_)[0]->URL, c.expected) << c.what;
    // The read-back URL serves one link. Left in place it would replace the next link of the page
    // too.
    EXPECT_TRUE(state_.ResolvedUrl.empty()) << c.what;
  }
}

TEST_F(FoundLinksTest, VideoPlayerLinksGiveVideoRecords) {
  state_.PageScheme = "http://";
  state_.PageDir = "s.example/v/";
  OnTag(kTagAnchor, "<a href");
  Add("http://s.example/ccplayer.swf?ccVideoName=clip.flv&x=1");
  // The video record comes first, then the player link itself. Its URL is PageScheme and PageDir
  // followed by the parameter's value up to "&".
  ASSERT_EQ(found_.size(), 2u);
  EXPECT_EQ(found_[0]->URL, "http://s.example/v/clip.flv");
  EXPECT_TRUE(found_[0]->MediaLink);
  EXPECT_EQ(found_[0]->PFT, &project_->Group(kVideo));
  // The parameter nested in itself gives one video record, not one per copy.
  found_.clear();
  std::string nested = "http://s.example/p";
  // Guards against repeated expansion: if the video record were searched for the parameter again,
  // each nested copy would add a record. Two are expected, the link and one video.
  for (int i = 0; i < 2000; ++i) nested += "/ccplayer.swf?ccvideoname=";
  Add(nested + "a.flv");
  EXPECT_EQ(found_.size() + refused_.size(), 2u);
  // The search company's player names its video by document id.
  found_.clear();
  refused_.clear();
  Add(std::string(kSearchVideoPlayerPrefix) + "123");
  ASSERT_EQ(found_.size() + refused_.size(), 2u);
  std::vector<std::string> urls;
  for (const auto& r : found_) urls.push_back(r->URL);
  for (const auto& r : refused_) urls.push_back(r->URL);
  // The id is whatever follows the player prefix, here 123, put behind the feed address. Both
  // lists are searched, as the feed record may be collected or refused.
  EXPECT_NE(
      std::find(urls.begin(), urls.end(), std::string(kSearchVideoFeedAddress) + "videofeed?fgvns=1&fai=1&docid=123"),
      urls.end());
  // The player's address in any case gives the feed; one that differs in a
  // byte, or stops short of the id, gives no further record.
  struct Case {
    std::string url;
    size_t records;
  };
  std::string upper(kSearchVideoPlayerPrefix);
  // The cast matters because passing a negative char to toupper is undefined.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string firstByte(kSearchVideoPlayerPrefix);
  firstByte[0] = 'x';
  std::string lastByte(kSearchVideoPlayerPrefix);
  lastByte.back() = '-';
  // One record is the link alone; two are the link and its feed. The last case cuts the prefix by
  // one byte, so a link too short to hold the prefix must be handled as well.
  const Case cases[] = {
      {upper + "7", 2},
      {firstByte + "7", 1},
      {lastByte + "7", 1},
      {std::string(kSearchVideoPlayerPrefix.substr(0, kSearchVideoPlayerPrefix.size() - 1)), 1},
  };
  for (const Case& c : cases) {
    found_.clear();
    refused_.clear();
    Add(c.url);
    EXPECT_EQ(found_.size() + refused_.size(), c.records) << c.url;
  }
}

// A record taken back and handed out again reads as a new record, whatever
// it held; one naming a copy to clean up is freed, and the copy with it.
TEST_F(FoundLinksTest, ATakenBackRecordComesOutAsANewOne) {
  AddRootFolder({5});
  std::vector<std::unique_ptr<foundation::TClass>> objects;
  {
    TNewAStream in(vt::testing::SourcePath("testdata/engine/record_all_keys.stream"), foundation::TAnStream::kRead);
    std::string error;
    ASSERT_TRUE(ReadEngineObjects(in, objects, error)) << error;
  }
  ASSERT_EQ(objects.size(), 1u);
  std::unique_ptr<TGetRec> full(dynamic_cast<TGetRec*>(objects[0].release()));
  ASSERT_NE(full, nullptr);
  full->CopyFrom.clear();  // the stream's copy lies outside every folder of the test
  // What the stream form leaves out.
  full->Parser = doc_.Parser;
  full->Redirects = 3;
  full->Buffer = std::make_unique<char[]>(4);
  // Points into the record's own buffer. Were it to outlive the buffer in a reused record it would
  // dangle, which is why it is checked apart from Buffer below.
  full->BufferEnd = full->Buffer.get() + 4;
  full->AltURLs = {"http://s.example/alt.htm"};
  full->OnLinkURL = [](TGetRec&, std::string&, int32_t, int32_t) {};
  full->InProgress = full->ImgTagLink = full->AbsoluteURLs = full->ForeignServer = full->SniffType = true;
  full->KeepErrorPage = full->SingleURL = full->MultiStart = full->ParseOnly = full->MediaLink = true;
  full->KeywordsChecked = true;
  full->ProbeBuffer = std::make_unique<char[]>(2);
  full->ProbeLength = 2;
  full->BufferLimit = full->BufferEnd;
  full->LinkFlags = full->StatusCode = full->LinkKind = 7;
  full->Size = 9;
  full->FirstURL = full->Anchor = full->FoundURL = "http://s.example/first.htm";
  // Written before the record is given back, to show later that it really differed from a new one.
  const std::vector<std::string> fullLines = WrittenLines(*full);

  // The thread's spare records are taken out first, so that the record
  // taken back is the next one handed out.
  std::vector<std::unique_ptr<TGetRec>> taken;
  // The records stay in `taken` until the test ends, so none of them can be handed out again. The
  // count must be at least the number of spares the thread keeps.
  for (int i = 0; i < 64; ++i) taken.push_back(NewFoundRecord());
  TGetRec* const room = full.get();
  DropFoundRecord(full);
  EXPECT_EQ(full, nullptr);
  std::unique_ptr<TGetRec> again = NewFoundRecord();
  // Unless the same object comes back, the checks below would look at a plain new record and prove
  // nothing about clearing.
  ASSERT_EQ(again.get(), room);
  TGetRec fresh;
  EXPECT_NE(fullLines, WrittenLines(fresh));
  EXPECT_EQ(WrittenLines(*again), WrittenLines(fresh));
  EXPECT_EQ(again->Parser, nullptr);
  EXPECT_EQ(again->Redirects, 0);
  EXPECT_EQ(again->Buffer, nullptr);
  EXPECT_EQ(again->BufferEnd, nullptr);
  EXPECT_TRUE(again->AltURLs.empty());
  EXPECT_FALSE(again->OnLinkURL);
  // The fields the stream form leaves out.
  for (const bool flag : {again->InProgress, again->ImgTagLink, again->AbsoluteURLs, again->ForeignServer,
                          again->SniffType, again->KeepErrorPage, again->SingleURL, again->MultiStart, again->ParseOnly,
                          again->MediaLink, again->KeywordsChecked})
    EXPECT_FALSE(flag);
  EXPECT_EQ(again->ProbeBuffer, nullptr);
  EXPECT_EQ(again->BufferLimit, nullptr);
  // A zero sum is enough here: the values set above were all positive, so any one left behind
  // would show.
  EXPECT_EQ(again->ProbeLength + again->LinkFlags + again->StatusCode + again->LinkKind, 0);
  EXPECT_EQ(again->Size, 0);
  EXPECT_EQ(again->FirstURL + again->Anchor + again->FoundURL, "");
  // Compared with a new record rather than with 0, so the test holds whatever the starting value
  // is.
  EXPECT_EQ(again->Retries, fresh.Retries);

  const std::string copy = Params().TempDir + "body.gz";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before it is looked for.
  std::ofstream(copy) << "data";
  ASSERT_TRUE(foundation::PathExists(copy));
  again->CopyFrom = copy;
  again->CopyTo = "x";
  // This record names a copy to clean up, so it is destroyed instead of kept as a spare, and its
  // file goes with it.
  DropFoundRecord(again);
  EXPECT_EQ(again, nullptr);
  EXPECT_FALSE(foundation::PathExists(copy));
}

TEST(FoundLinkHelpersTest, CollapseDotDot) {
  // The second case needs two rounds: b/../ goes first, leaving a/../c, and then a/../ goes. A
  // closing "/.." without a slash after it is no match and stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/a/b/../c", "http://h/a/c"}, {"http://h/a/b/../../c", "http://h/c"},
      {"http://h/../c", "http://c"},         {"/../x", "/x"},
      {"http://h/a/..", "http://h/a/.."},
  };
  for (const auto& [in, out] : cases) {
    std::string url = in;
    CollapseDotDot(url);
    EXPECT_EQ(url, out) << in;
  }
}

TEST(FoundLinkHelpersTest, IsHashName) {
  EXPECT_TRUE(IsHashName("host/name0123ABCD"));
  EXPECT_FALSE(IsHashName("host/name0123abcd"));
  // Nine characters long; its last eight would pass, so the length alone refuses it.
  EXPECT_FALSE(IsHashName("a0123ABCD"));  // not longer than 10
  EXPECT_FALSE(IsHashName("host/page.htm"));
}

TEST(FoundLinkHelpersTest, InSelectedBlockLooksAtTheNearestBlockAtOrBefore) {
  TDocParseState state;
  EXPECT_TRUE(InSelectedBlock(state, 5));
  // The blocks are listed out of order on purpose: the nearest start has to be found by comparing,
  // not by position in the list.
  state.SkipRanges = std::make_unique<std::vector<TBlockRange>>(std::vector<TBlockRange>{{100, 10}, {20, 50}});
  // The block at 20 covers 20 to 69 and the one at 100 covers 100 to 109; the end is exclusive.
  // Position 5 has no block before it, and 70 lies in the gap.
  const std::vector<std::pair<int64_t, bool>> cases = {{5, false},  {20, true},  {69, true},
                                                       {70, false}, {100, true}, {110, false}};
  for (const auto& [pos, inside] : cases) EXPECT_EQ(InSelectedBlock(state, pos), inside) << pos;
}

TEST(FoundLinkHelpersTest, ReinsertSiteSessionPutsTheShopParametersBack) {
  TDocParseState state;
  const std::string shop = std::string(kShopSiteAddresses[0]);
  std::string url = shop + "/item?BV_SessionID=old&x=1";
  ReinsertSiteSession(state, url);
  EXPECT_EQ(url, shop + "/item?BV_SessionID=old&x=1");  // nothing known yet
  state.SiteIds.SessionId = "BV_SessionID=s1";
  state.SiteIds.EngineId = "BV_EngineID=e1";
  ReinsertSiteSession(state, url);
  // An existing session value is replaced where it stands, and the missing engine parameter is
  // added at the end with "&". The stored ids include their parameter names, so they go in as they
  // are.
  EXPECT_EQ(url, shop + "/item?BV_SessionID=s1&x=1&BV_EngineID=e1");
  std::string plain = shop + "/page";
  ReinsertSiteSession(state, plain);
  // Without a query there is nothing to put back, even on a shop site.
  EXPECT_EQ(plain, shop + "/page");
  std::string other = "http://s.example/item?x=1";
  ReinsertSiteSession(state, other);
  EXPECT_EQ(other, "http://s.example/item?x=1");
}

TEST(FoundLinkHelpersTest, LinkAltAndNameTexts) {
  TDocParseState state;
  state.SetText(
      "<a href=x><B>Bold\x01 Text</B></a><a href=y>x>y</a><img SRC=a ALT='My Pic' name=n1>"
      "<a href=z><font>Font</font>Rest</a><a name=\"open");
  const size_t first = 0;
  const size_t second = state.LowText.find("<a href=y");
  const size_t image = state.LowText.find("<img");
  const size_t font = state.LowText.find("<a href=z");
  // The control byte is dropped and the letter case kept, unlike the alt and name values, which
  // come out in lower case.
  EXPECT_EQ(LinkText(state, first), "Bold Text");
  // The run "x>y" holds a ">", so the whole text is given up, not just the part behind it.
  EXPECT_EQ(LinkText(state, second), "");
  EXPECT_EQ(LinkText(state, font), "Font");
  EXPECT_EQ(AltText(state, image), "my pic");
  EXPECT_EQ(NameText(state, image), "n1");
  // The search ends at this tag's own ">", so the alt text of the later image is not picked up.
  EXPECT_EQ(AltText(state, first), "");
  // The quote is never closed, so the value runs to the end of the text.
  EXPECT_EQ(NameText(state, state.LowText.find("<a name")), "open");
  std::string longText = "<a>" + std::string(600, 'w') + "</a>";
  // Replaces the text, so the positions found above no longer apply; from here on the tags start
  // at 0.
  state.SetText(longText);
  EXPECT_EQ(LinkText(state, 0).size(), 500u);
  // The walk over markup without text ends 4096 bytes after the tag, so a
  // page of many such links is not read once per link.
  std::string tags;
  for (int i = 0; i < 100; ++i) tags += "<b>";
  state.SetText("<a href=x>" + tags + "near</a>");
  EXPECT_EQ(LinkText(state, 0), "near");
  // Now 2100 tags of 3 bytes, 6300 in all, which puts the text beyond the 4096 bytes looked at;
  // the 100 tags before took only 300.
  for (int i = 0; i < 2000; ++i) tags += "<b>";
  state.SetText("<a href=x>" + tags + "far</a>");
  EXPECT_EQ(LinkText(state, 0), "");
  // A tag ending beyond that reach gives no text; its own name is still
  // read up to its end.
  state.SetText("<a name=far title=\"" + std::string(5000, 't') + "\">text</a>");
  EXPECT_EQ(LinkText(state, 0), "");
  EXPECT_EQ(NameText(state, 0), "far");
}

}  // namespace
}  // namespace vt::engine
