// TStatusWord: the engine's status word ("Downloading", "Parsing (12)...")
// on the window's status bar. The engine tells it several times a file; the
// bar shows the latest at a steady pace (at most once every kPaceMs), so a
// crawl converts and lays out a few lines a second instead of one for every
// word, which nobody could read.
//
// A message another part of the window shows on the bar stands: a word
// waiting then is dropped, and the next word told shows at the next pace.
//
// Main thread only.
#pragma once

#include <QObject>
#include <string>

class QStatusBar;
class QTimer;

namespace vt::ui {

class TStatusWord : public QObject {
 public:
  static constexpr int kPaceMs = 250;

  // `bar` is borrowed; it outlives this object.
  explicit TStatusWord(QStatusBar& bar);

  // The engine's latest word: shown within kPaceMs.
  void Tell(const std::string& word);
  // Shows the word waiting, if any, now.
  void ShowNow();
  // Whether a word waits to be shown.
  bool Due() const { return due_; }

 private:
  void OtherMessage(const QString& text);

  QStatusBar& bar_;
  QTimer* timer_ = nullptr;
  std::string latest_;
  bool due_ = false;
  bool showing_ = false;
};

}  // namespace vt::ui
