// A fixture for the format extractors: the document processor with the
// program's registered extractors, run over one downloaded file at a time,
// with every link found-link processing saw (followed or refused).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/document/document_test_support.h"
#include "engine/formats/format_extractors.h"
#include "engine/model/get_rec.h"

namespace vt::engine::testing {

class FormatTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    InstallFormatExtractors();
    onExtractor_ = RegisteredExtractors();
  }

  // Processes `text` as the file `name` of the page's folder with MIME type
  // `mime`; returns the page written.
  std::string Run(const std::string& text, const std::string& name, const std::string& mime) {
    rec_->URL = "http://site.example/dir/" + name;
    rec_->FName = name;
    rec_->MIMEType = mime;
    collector_->Found.clear();
    collector_->Refused.clear();
    return Process(text, name);
  }

  // The URLs found-link processing saw: followed ones, then refused ones.
  std::vector<std::string> SeenUrls() const {
    std::vector<std::string> urls = FoundUrls();
    for (const auto& r : collector_->Refused) urls.push_back(r->URL);
    return urls;
  }
};

}  // namespace vt::engine::testing
