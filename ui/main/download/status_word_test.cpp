/*
 * Drives a TStatusWord on a real status bar and records each messageChanged text, to check that a
 * burst shows its last word once and that another message drops a waiting word.
 */
#include "ui/main/download/status_word.h"

#include <gtest/gtest.h>

#include <QStatusBar>
#include <memory>
#include <vector>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

class StatusWordTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    bar_ = std::make_unique<QStatusBar>();
    // The bar is the word's QObject parent and deletes it, so TearDown frees the bar alone, and
    // does so before the desktop goes.
    word_ = new TStatusWord(*bar_);
    QObject::connect(bar_.get(), &QStatusBar::messageChanged,
                     [this](const QString& text) { shown_.push_back(text.toStdString()); });
  }
  void TearDown() override {
    bar_.reset();
    TDesktopTest::TearDown();
  }
  std::string Message() const { return bar_->currentMessage().toStdString(); }

  std::unique_ptr<QStatusBar> bar_;
  TStatusWord* word_ = nullptr;
  std::vector<std::string> shown_;
};

TEST_F(StatusWordTest, ABurstOfWordsShowsItsLatestOnce) {
  for (int i = 1; i <= 500; ++i) word_->Tell("Parsing (" + std::to_string(i) + ")...");
  // The loop above runs no event loop, so the timer cannot have fired yet, however long the 500
  // calls took.
  EXPECT_TRUE(shown_.empty());
  ASSERT_TRUE(WaitFor([this] { return !word_->Due(); }));
  EXPECT_EQ(shown_, std::vector<std::string>{"Parsing (500)..."});
  // The next burst shows at the next pace.
  word_->Tell("Downloading");
  word_->Tell("Ready");
  ASSERT_TRUE(WaitFor([this] { return !word_->Due(); }));
  EXPECT_EQ(shown_, (std::vector<std::string>{"Parsing (500)...", "Ready"}));
}

TEST_F(StatusWordTest, AnotherPartsMessageStandsOverAWaitingWord) {
  word_->Tell("Downloading");
  bar_->showMessage(QStringLiteral("b.jpg: 20 KB, 64x64, 150%"));
  EXPECT_FALSE(word_->Due());
  // Nothing overwrites it while no new word comes.
  WaitFor([] { return false; }, 3 * TStatusWord::kPaceMs);
  EXPECT_EQ(Message(), "b.jpg: 20 KB, 64x64, 150%");
  // A message cleared by its time out leaves the next word waiting.
  word_->Tell("Parsing (3)...");
  // Emits messageChanged with an empty text, which OtherMessage passes over; ShowNow then shows
  // the word without waiting for the timer.
  bar_->clearMessage();
  EXPECT_TRUE(word_->Due());
  word_->ShowNow();
  EXPECT_EQ(Message(), "Parsing (3)...");
}

}  // namespace
}  // namespace vt::ui
