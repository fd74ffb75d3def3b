/*
 * Runs the steps of a scenario and writes a text record for each one that ran. A step fails
 * through its own checks or through any GoogleTest failure raised while its body runs, found by
 * comparing the count of failed parts before and after. That result stays set, so later calls add
 * a failure and return without running their body.
 */
#include "tests/support/ui/scenario_steps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/ui/screen_checks.h"

namespace vt::testing {
namespace {

// The failed parts of the running test's result so far.
int FailedParts() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  int failed = 0;
  for (int i = 0; i < test->result()->total_part_count(); ++i) {
    if (test->result()->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

// A title as part of a file name: letters and digits, the rest '_'.
std::string FileNamePart(const std::string& title) {
  std::string part;
  for (char c : title) {
    // Works byte by byte, so a UTF-8 letter of two bytes gives two underscores.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    part += plain ? c : '_';
  }
  return part;
}

}  // namespace

bool TScenarioSteps::Run(const std::string& title, const std::function<void()>& body) {
  // Counted even when the step is then refused, so numbers keep matching the scenario's order.
  // Step 3 titled "Open file" becomes "03-Open_file".
  ++number_;
  char number[16];
  std::snprintf(number, sizeof number, "%02d", number_);
  name_ = std::string(number) + "-" + FileNamePart(title);
  if (failed_) {
    ADD_FAILURE() << "step " << name_ << " not run: an earlier step failed";
    return false;
  }
  record_.clear();
  checkFailed_ = false;
  const int failedBefore = FailedParts();
  {
    SCOPED_TRACE("step " + name_);
    body();
  }
  // A fatal assertion only leaves the body, so control still arrives here and the record gets
  // written.
  failed_ = checkFailed_ || FailedParts() > failedBefore;
  const QImage picture = picture_ ? picture_(name_) : QImage();
  std::string pngPath = ArtefactPath(name_);
  // Cuts the four characters of ".png" to put the record beside the picture.
  std::ofstream out(pngPath.substr(0, pngPath.size() - 4) + ".txt", std::ios::binary | std::ios::trunc);
  out << "step " << name_ << ": " << (failed_ ? "FAILED" : "passed") << "\n";
  for (const std::string& line : record_) out << line << "\n";
  if (picture.isNull()) out << "(no picture)\n";
  return !failed_;
}

bool TScenarioSteps::Check(bool passed, const std::string& what, const std::string& detail) {
  if (!passed) checkFailed_ = true;
  record_.push_back((passed ? "ok    " : "FAIL  ") + what + (detail.empty() ? "" : " (" + detail + ")"));
  EXPECT_TRUE(passed) << "step " << name_ << ": " << what << (detail.empty() ? "" : "\n" + detail);
  return passed;
}

}  // namespace vt::testing
