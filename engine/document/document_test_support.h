// A fixture for the document processor's tests: a project saving into
// "dl/", a page record, found links collected instead of queued, and the
// extractor hook and report seam recording what the processor asked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/document/page_writer.h"
#include "engine/links/link_probe.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "platform/file_system.h"

namespace vt::engine::testing {

inline constexpr const char* kDocPage = "http://site.example/dir/page.htm";

class DocumentTest : public EngineTest {
 protected:
  struct TReport {
    std::string Text;
    bool StopAll = false;
  };

  void SetUp() override {
    EngineTest::SetUp();
    project_ = std::make_unique<TDClass>();
    project_->ResetDefaults();
    project_->SetURL(kDocPage);
    project_->Dir = Path("dl");
    project_->Lev = 5;
    project_->IID = 7;
    rec_ = std::make_unique<TGetRec>();
    rec_->URL = kDocPage;
    rec_->Project = project_.get();
    rec_->MIMEType = "text/html";
    rec_->FName = "page.htm";
    rec_->Lev = 3;
    rec_->Depth = 2;
    platform::CreateDirectory(Path("dl"));
    platform::CreateDirectory(Path("src"));
    collector_ = std::make_unique<TFoundLinkCollector>();
    rec_->Parser = collector_->ParserToken();
    DocumentExtractors() = [this](TExtractor kind, TDocParseState& state, std::string& text) {
      ran_.push_back(kind);
      return onExtractor_ ? onExtractor_(kind, state, text) : false;
    };
    DocumentReport() = [this](TParser*, const std::string& text, bool stopAll) { reports_.push_back({text, stopAll}); };
  }

  void TearDown() override {
    DocumentExtractors() = nullptr;
    DocumentReport() = nullptr;
    SetFreeSpaceQuery(nullptr);
    collector_.reset();
    rec_.reset();
    project_.reset();
    EngineTest::TearDown();
  }

  // Writes `text` as the downloaded file "src/<name>", processes it into
  // "dl/<name>" and returns what was written there ("" when nothing).
  std::string Process(const std::string& text, const std::string& name = "page.htm") {
    WriteFile("src/" + name, text);
    return ProcessFile(Path("src/" + name), Path("dl/" + name));
  }

  std::string ProcessFile(const std::string& source, const std::string& dest) {
    deleteTemp_ = false;
    ProcessDocument(*rec_, source, dest, writable_, deleteTemp_, false, nullptr);
    return ReadFile(dest);
  }

  bool Ran(TExtractor kind) const {
    for (TExtractor k : ran_)
      if (k == kind) return true;
    return false;
  }

  std::vector<std::string> FoundUrls() const {
    std::vector<std::string> urls;
    for (const auto& r : collector_->Found) urls.push_back(r->URL);
    return urls;
  }

  // The links `page` gives in a fresh project (one project gives a link
  // once); pictures the project does not take are refused and count as given.
  std::vector<std::string> GivenUrls(const std::string& page) {
    TearDown();
    SetUp();
    Process(page);
    std::vector<std::string> urls = FoundUrls();
    for (const auto& r : collector_->Refused) urls.push_back(r->URL);
    return urls;
  }

  std::unique_ptr<TDClass> project_;
  std::unique_ptr<TGetRec> rec_;
  std::unique_ptr<TFoundLinkCollector> collector_;
  std::vector<TExtractor> ran_;
  std::vector<TReport> reports_;
  TExtractorHook onExtractor_;
  bool writable_ = true;
  bool deleteTemp_ = false;
};

}  // namespace vt::engine::testing
