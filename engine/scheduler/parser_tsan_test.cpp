// The parser thread against the main thread: documents parsed on the parser
// thread while the main thread keeps queuing documents and downloads, stops
// a project and reads the low-disk notice the parser writes. This program is
// also built alone under ThreadSanitizer (VT_TSAN), where any race between
// the two stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/document/document_processor.h"
#include "engine/fetch/fetch.h"
#include "engine/fetch/file_operations_test_support.h"
#include "engine/links/found_links.h"
#include "engine/macros/url_macros.h"
#include "engine/model/automation.h"
#include "engine/model/engine_streams.h"
#include "engine/model/low_disk_notice.h"
#include "engine/model/params.h"
#include "engine/project/engine_threads.h"
#include "engine/project/project_test_support.h"
#include "engine/scheduler/parser.h"
#include "engine/scheduler/scheduler_test_support.h"
#include "engine/storage/description_files.h"
#include "engine/storage/overflow_folders.h"
#include "net/client/http_client.h"
#include "platform/message_loop.h"

namespace vt::engine::testing {
namespace {

constexpr int kDocuments = 200;
constexpr int kLinksPerDocument = 5;

class ParserTsanTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    Params().TempDir = Path("tmp") + "/";
    MakeManager(2);
    QueueManager = manager_.get();
    manager_->OnCanStart = [](void*, bool& allow) { allow = false; };
  }
  void TearDown() override {
    manager_.reset();
    QueueManager = nullptr;
    SetDocumentProcessor({});
    ClearLowDiskNotice();
    SchedulerTest::TearDown();
  }
  // Serves the main thread until `finished` holds and no parser thread is
  // left.
  bool ParsersDone(const std::function<bool()>& finished) {
    return PumpUntil(
        [&] {
          EngineThreads(TEngineThreadKind::kParser).Reap();
          return finished() && manager_->ParserCount() == 0 && manager_->ParseList.empty() &&
                 EngineThreads(TEngineThreadKind::kParser).Count() == 0;
        },
        300);
  }
  // Document `i` of site.example, received whole: `page` in its memory
  // buffer, to be written to dl/ (which must exist).
  std::unique_ptr<TGetRec> PageRecord(TDClass& project, int i, const std::string& page) {
    auto document = Rec(project, "http://site.example/doc" + std::to_string(i) + ".html");
    document->FName = Path("dl/doc" + std::to_string(i) + ".html");
    document->thrD = document->FName;
    document->Writable = true;
    document->Buffer = std::make_unique<char[]>(page.size() + 1);
    std::copy(page.begin(), page.end(), document->Buffer.get());
    document->BufferEnd = document->Buffer.get() + page.size();
    document->BufferLimit = document->BufferEnd + 1;
    return document;
  }
};

TEST_F(ParserTsanTest, ParserThreadParsesWhileTheMainThreadQueues) {
  TDClass& project = Project(0);
  TDClass& stopped = Project(1);
  manager_->EnsureQueue(project);
  std::atomic<int> parsed{0};
  SetDocumentProcessor([&](TGetRec& record, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    for (int i = 0; i < kLinksPerDocument; ++i) {
      auto link = std::make_unique<TGetRec>();
      link->URL = record.URL + "/link" + std::to_string(i);
      link->Project = record.Project;
      FoundLinkHandlers().AddFound(*record.Parser, std::move(link));
    }
    SetLowDiskNotice("Low disk space. Project \"p\" stopped.", record.URL);
    record.Parser->Report("parsed " + record.URL, false);
    ++parsed;
  });
  int done = 0;
  manager_->OnFileDone = [&done](TGetRec&, int64_t) { ++done; };
  int reports = 0;
  manager_->OnStatus = [&reports](void*, const std::string& text, int32_t, int32_t kind) {
    if (kind == kStatusStop && text.starts_with("parsed ")) ++reports;
  };

  int noticesSeen = 0;
  for (int i = 0; i < kDocuments; ++i) {
    TDClass& owner = i % 2 == 1 ? stopped : project;
    auto document = Rec(owner, "http://h/doc" + std::to_string(i));
    owner.ParseAdded();
    manager_->QueueForParsing(document, true);
    Queue(project, "http://h/download" + std::to_string(i));
    if (!LowDiskNotice().Path.empty()) ++noticesSeen;
    manager_->StopProject(stopped, false);  // without a queue: only its parser is told to stop
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return done == kDocuments; }));
  EXPECT_EQ(parsed.load(), kDocuments);
  ASSERT_TRUE(PumpUntil([&] { return reports == kDocuments; }));
  // Every link of the running project's documents reached its queue once.
  const int32_t documents = kDocuments / 2;
  EXPECT_EQ(project.QueueCount, kDocuments + documents * kLinksPerDocument);
  EXPECT_EQ(project.ParseCount, 0);
  EXPECT_TRUE(LowDiskNotice().Path.starts_with("http://h/doc"));
  EXPECT_LE(noticesSeen, kDocuments);
}

// The automation interface changes a running project's filter lists and
// extraction patterns on the main thread while the parser thread admits the
// links it finds: the parser sees each change whole, and links judged after
// a change are judged by the new lists.
TEST_F(ParserTsanTest, SettingsChangedThroughAutomationWhileParsersRun) {
  using platform::automation::TVariant;
  TDClass& project = Project(0);
  project.PublishSettings();  // as the run's start does
  manager_->EnsureQueue(project);
  auto admit = [&project](TGetRec& link) {
    link.URL = "http://bad.example/a.zip";
    link.Project = &project;
    std::string anchor, last;
    return AdmitUrl(link, anchor, false, false, last, nullptr, false);
  };
  auto set = [&project](int32_t id, const std::u16string& text) {
    const TVariant value = TVariant::Str(text);
    TVariant result;
    return project.InvokeID(id, 0, {&value}, result);
  };
  std::atomic<int> parsed{0}, torn{0};
  SetDocumentProcessor([&](TGetRec&, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    TGetRec link;
    admit(link);
    // The extraction patterns as the page processor reads them: a list taken
    // once, whole, while the main thread publishes others.
    const TDClass::TPatternList patterns = project.ExtractionPatterns();
    if (patterns != nullptr && (patterns->size() != 1 || !patterns->front().starts_with("pattern"))) ++torn;
    ++parsed;
  });
  for (int i = 0; i < kDocuments; ++i) {
    auto document = Rec(project, "http://h/doc" + std::to_string(i));
    project.ParseAdded();
    manager_->QueueForParsing(document, true);
    EXPECT_EQ(set(kIdFilterServerEx, i % 2 == 0 ? u"bad.example" : u"other.example"), platform::automation::S_OK);
    EXPECT_EQ(set(kIdSetExtractionPatterns, u"pattern" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))),
              platform::automation::S_OK);
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return parsed == kDocuments; }));
  EXPECT_EQ(torn.load(), 0);

  // The compiled lists follow each change.
  TGetRec admitted, refused;
  ASSERT_EQ(set(kIdFilterServerEx, u"other.example"), platform::automation::S_OK);
  EXPECT_TRUE(admit(admitted)) << admitted.LinkFlags;
  ASSERT_EQ(set(kIdFilterServerEx, u"bad.example"), platform::automation::S_OK);
  EXPECT_FALSE(admit(refused));
  EXPECT_EQ(refused.LinkFlags, kServerExcluded);
}

// File-type settings and filter lists changed through automation while
// parser threads admit links by them: each parser reads one published copy,
// which no change touches (a change publishes another whole), and the
// admissions after a change follow it.
TEST_F(ParserTsanTest, FilterSettingsArePublishedWholeWhileParsersAdmit) {
  using platform::automation::TVariant;
  TDClass& project = Project(0);
  project.PublishSettings();  // as the run's start does
  manager_->EnsureQueue(project);
  auto admit = [&project](TGetRec& link, const std::string& url) {
    link.URL = url;
    link.Project = &project;
    std::string anchor, last;
    return AdmitUrl(link, anchor, false, false, last, nullptr, false);
  };
  auto setSkip = [&project](int32_t group, bool skip) {
    const TVariant number = TVariant::Int(platform::automation::VT_I4, group);
    const TVariant parameter = TVariant::Int(platform::automation::VT_I4, 0);
    const TVariant value = TVariant::Bool(skip);
    TVariant result;
    return project.InvokeID(kIdSetFFParameter, 0, {&number, &parameter, &value}, result);
  };
  auto setServerEx = [&project](const std::u16string& text) {
    const TVariant value = TVariant::Str(text);
    TVariant result;
    return project.InvokeID(kIdFilterServerEx, 0, {&value}, result);
  };
  std::atomic<int> parsed{0}, changedUnderfoot{0};
  SetDocumentProcessor([&](TGetRec&, const std::string&, const std::string&, bool, bool&, bool, TDBURLs2*) {
    const TDClass::TSettingsSnapshot settings = project.Settings();
    const bool skip = settings->Groups[kImages].Skip;
    const std::vector<std::string> excluded = settings->RSrvsEx;
    for (int i = 0; i < kLinksPerDocument; ++i) {
      TGetRec link;
      admit(link, "http://bad.example/p" + std::to_string(i) + ".jpg");
    }
    if (settings->Groups[kImages].Skip != skip || settings->RSrvsEx != excluded) ++changedUnderfoot;
    ++parsed;
  });
  for (int i = 0; i < kDocuments; ++i) {
    auto document = Rec(project, "http://h/doc" + std::to_string(i));
    project.ParseAdded();
    manager_->QueueForParsing(document, true);
    EXPECT_EQ(setSkip(kImages, i % 2 == 0), platform::automation::S_OK);
    EXPECT_EQ(setServerEx(i % 3 == 0 ? u"bad.example" : u"other.example"), platform::automation::S_OK);
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return parsed == kDocuments; }));
  EXPECT_EQ(changedUnderfoot.load(), 0);

  // Admissions follow each change.
  ASSERT_EQ(setServerEx(u"other.example"), platform::automation::S_OK);
  ASSERT_EQ(setSkip(kImages, true), platform::automation::S_OK);
  TGetRec skipped;
  EXPECT_FALSE(admit(skipped, "http://bad.example/x.jpg"));
  EXPECT_EQ(skipped.LinkFlags, kGroupNotTaken);
  ASSERT_EQ(setSkip(kImages, false), platform::automation::S_OK);
  TGetRec taken;
  EXPECT_TRUE(admit(taken, "http://bad.example/x.jpg")) << taken.LinkFlags;
  EXPECT_EQ(taken.PFT, &project.Group(kImages));
}

// A running project's settings replaced on the main thread, whole
// (ASSIGNSETTINGS) and one property at a time, while the parser thread reads
// them in every part of a real parse: the tag loop, links, forms with login
// filling, naming, admission and the look at existing files. Each change is
// published whole, so nothing is read while it is overwritten, and links
// admitted after a change follow it.
TEST_F(ParserTsanTest, RunningProjectSettingsChangedWhileDocumentsAreParsed) {
  using platform::automation::TVariant;
  TDClass& project = Project(0);
  project.SetURL("http://site.example/");
  project.User = "anna";
  project.Psw = "pw";
  project.EnableForms = true;
  project.Lev = 3;
  project.PublishSettings();  // as the run's start does
  manager_->EnsureQueue(project);
  SetDocumentProcessor(ProcessDocument);
  std::filesystem::create_directories(Path("dl"));
  const std::string page =
      "<html><body><a href=\"/a.html\">a</a> <a href=\"http://other.example/b.html\">b</a>"
      "<a href=\"/logout.php\">out</a> <a href=\"/skip/c.html\">c</a> <img src=\"/p.jpg\">"
      "<form action=\"/login\" method=\"post\"><input name=\"username\"><input name=\"password\">"
      "<input type=\"submit\"></form></body></html>";
  // Two settings texts the automation interface assigns in turn.
  auto settingsText = [](const std::string& url, const std::string& user, const std::string& skip, bool logout,
                         int32_t naming) {
    TDClass source;
    source.ResetDefaults();
    source.SetURL(url);
    source.Caption = "settings of " + url;
    source.User = user;
    source.Psw = user + "-pw";
    source.SkipURLs.SetText(skip);
    source.IgnoreLogout = logout;
    source.LTMethod = naming;
    source.Substs = "*\t.htm$\t.html";
    source.EnableForms = !user.empty();
    return ToWide(JoinLines(WrittenLines(source)));
  };
  const std::u16string texts[] = {
      settingsText("http://site.example/", "anna", "http://site.example/skip/", true, 0),
      settingsText("http://site.example/\r\nhttp://other.example/", "", "", false, 2),
  };
  auto call = [&project](int32_t id, const TVariant& value) {
    TVariant result;
    return project.InvokeID(id, 0, {&value}, result);
  };
  int done = 0;
  manager_->OnFileDone = [&done](TGetRec&, int64_t) { ++done; };
  for (int i = 0; i < kDocuments; ++i) {
    auto document = PageRecord(project, i, page);
    document->Lev = 2;
    project.ParseAdded();
    manager_->QueueForParsing(document, true);
    EXPECT_EQ(call(kIdAssignSettings, TVariant::Str(texts[i % 2])), platform::automation::S_OK);
    EXPECT_EQ(call(kIdURL, TVariant::Str(i % 3 == 0 ? u"http://site.example/" : u"http://www.site.example/")),
              platform::automation::S_OK);
    EXPECT_EQ(call(kIdUsr, TVariant::Str(i % 2 == 0 ? u"bob" : u"")), platform::automation::S_OK);
    EXPECT_EQ(call(kIdCaption, TVariant::Str(u"caption " + ToWide(std::to_string(i)))), platform::automation::S_OK);
    EXPECT_EQ(call(kIdLinksTranslation, TVariant::Int(platform::automation::VT_I4, i % 3)), platform::automation::S_OK);
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return done == kDocuments; }));
  EXPECT_EQ(project.ParseCount, 0);
  EXPECT_GT(project.QueueCount, 0);  // the pages' links were found and admitted

  // Admission follows the settings assigned last.
  auto admit = [&project](const std::string& url) {
    TGetRec link;
    link.URL = url;
    link.Project = &project;
    link.Lev = 2;
    std::string anchor, last;
    AdmitUrl(link, anchor, false, false, last, nullptr, false);
    return link;
  };
  ASSERT_EQ(call(kIdAssignSettings, TVariant::Str(texts[0])), platform::automation::S_OK);
  EXPECT_EQ(admit("http://site.example/skip/c.html").LinkFlags, kOnSkipList);
  EXPECT_EQ(admit("http://site.example/logout.php").LinkFlags, kLogoutLink);
  EXPECT_TRUE(admit("http://other.example/b.html").ForeignServer);
  ASSERT_EQ(call(kIdAssignSettings, TVariant::Str(texts[1])), platform::automation::S_OK);
  EXPECT_NE(admit("http://site.example/skip/c.html").LinkFlags, kOnSkipList);
  EXPECT_NE(admit("http://site.example/logout.php").LinkFlags, kLogoutLink);
  ASSERT_EQ(call(kIdUsr, TVariant::Str(u"carl")), platform::automation::S_OK);
  EXPECT_FALSE(admit("http://other.example/b.html").ForeignServer);  // a start server now
  EXPECT_EQ(project.Settings()->User, "carl");
}

// Three parser threads at once collect a running project's e-mail addresses
// (mailto links) and define its macro variables (a substitution rule that
// sets one) while the main thread reads the addresses and expands macros of
// its own: every address found lands once and every definition is whole.
TEST_F(ParserTsanTest, AddressesAndMacroVariablesSharedWithTheMainThread) {
  TDClass& project = Project(0);
  project.SetURL("http://site.example/");
  project.Substs = "*\t.htm$\t.html{:seen=parser}";
  project.Emails = std::make_unique<TSharedSortedStrings>();  // as a run with "collectemails=" starts
  project.PublishSettings();
  manager_->MaxParsers = 3;
  manager_->EnsureQueue(project);
  SetDocumentProcessor(ProcessDocument);
  std::filesystem::create_directories(Path("dl"));
  int done = 0;
  manager_->OnFileDone = [&done](TGetRec&, int64_t) { ++done; };
  auto expand = [&project](const std::string& text) {
    std::string result;
    ExpandUrlMacros(&project, text, false, result, {}, project.LastStart, 0, nullptr);
    return result;
  };
  size_t addressesSeen = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string page = "<html><body><a href=\"mailto:user" + std::to_string(i) +
                             "@site.example\">mail</a> <a href=\"/a.htm\">a</a></body></html>";
    auto document = PageRecord(project, i, page);
    project.ParseAdded();
    manager_->QueueForParsing(document, true);
    // The main thread's own definitions and reads, beside the parsers'.
    EXPECT_EQ(expand("{:main=" + std::to_string(i) + "}{:main}"), std::to_string(i));
    const std::string seen = expand("{:seen}");
    EXPECT_TRUE(seen.empty() || seen == "parser") << seen;
    const std::vector<std::string> addresses = project.Emails->Items();
    EXPECT_GE(addresses.size(), addressesSeen);
    addressesSeen = addresses.size();
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return done == kDocuments; }));
  EXPECT_EQ(project.Emails->Count(), static_cast<size_t>(kDocuments));
  EXPECT_TRUE(project.Emails->Contains("user0@site.example"));
  EXPECT_TRUE(project.Emails->Contains("user" + std::to_string(kDocuments - 1) + "@site.example"));
  EXPECT_EQ(expand("{:seen}"), "parser");
  EXPECT_EQ(project.MacroVariables.Count(), 2u);  // "seen" and "main", each once
}

// The project's saved-bytes counter gets the bytes of every file the main
// thread saves and, from parser threads, what unpacking a packed page added:
// with both at once no addition is lost (and none races under
// ThreadSanitizer).
TEST_F(ParserTsanTest, SavedBytesCountedByParsersAndTheMainThreadAtOnce) {
  TDClass& project = Project(0);
  project.Dir = Path("dl") + "/";
  project.PublishSettings();
  manager_->MaxParsers = 3;
  manager_->EnsureQueue(project);
  std::atomic<int> placed{0};
  SetDocumentProcessor([&placed](TGetRec& r, const std::string& s, const std::string& d, bool w, bool& deleteTemp, bool,
                                 TDBURLs2* table) {
    PlaceDocumentUnparsed(r, s, d, w, deleteTemp, false, table);
    ++placed;
  });
  std::filesystem::create_directories(Path("dl"));
  std::filesystem::create_directories(Path("tmp"));
  const std::string page = "<html><body>" + std::string(3000, 'p') + "</body></html>";
  const std::string packed = Gzip(page);
  const std::string body(1000, 'b');
  net::THTTPClient client;
  client.ResponseHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  for (int i = 0; i < kDocuments; ++i) {
    auto document = PageRecord(project, i, packed);
    document->GZipped = true;
    project.ParseAdded();
    manager_->QueueForParsing(document, true);

    const std::string name = "file" + std::to_string(i) + ".bin";
    auto file = Rec(project, "http://site.example/" + name);
    file->FName = Path("dl/" + name);
    file->Path = Path("dl");
    file->RFile = name;
    file->Header = client.ResponseHeader;
    file->MIMEType = "application/octet-stream";
    file->Size = static_cast<int32_t>(body.size());
    WriteFile("tmp/body" + std::to_string(i), body);
    file->Temp = Path("tmp/body" + std::to_string(i));
    project.ParseAdded();  // the completion counts the record while it works on it
    SaveCompleteAnswer(file, client);
    platform::ProcessMessages();
  }
  ASSERT_TRUE(ParsersDone([&] { return placed == kDocuments && WaitingSaveCount() == 0; }));
  const int64_t unpacking = static_cast<int64_t>(page.size() - packed.size());
  EXPECT_EQ(project.SSiz.load(), kDocuments * (unpacking + static_cast<int64_t>(body.size())));
  // The savings' file-operation workers and caches end with the test.
  WaitForOverflowListing();
  FreeOverflowCache();
  EndAllEngineThreads();
  FreeDescriptionCache();
}

}  // namespace
}  // namespace vt::engine::testing
