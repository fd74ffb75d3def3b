/*
 * Paces the engine's words with a single-shot timer: the first word after a quiet spell starts it,
 * and later ones only replace the text that its end shows.
 */
#include "ui/main/download/status_word.h"

#include <QStatusBar>
#include <QTimer>

namespace vt::ui {

TStatusWord::TStatusWord(QStatusBar& bar) : QObject(&bar), bar_(bar) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kPaceMs);
  connect(timer_, &QTimer::timeout, this, &TStatusWord::ShowNow);
  connect(&bar_, &QStatusBar::messageChanged, this, &TStatusWord::OtherMessage);
}

void TStatusWord::Tell(const std::string& word) {
  latest_.assign(word);
  due_ = true;
  // Restarting a running timer would put the display off for as long as words keep coming.
  if (!timer_->isActive()) timer_->start();
}

void TStatusWord::ShowNow() {
  timer_->stop();
  if (!due_) return;
  due_ = false;
  // showMessage emits messageChanged before it returns; the flag lets OtherMessage know this
  // change as the word's own.
  showing_ = true;
  bar_.showMessage(QString::fromStdString(latest_));
  showing_ = false;
}

void TStatusWord::OtherMessage(const QString& text) {
  // A message cleared (its time out) leaves the word waiting.
  if (!showing_ && !text.isEmpty()) due_ = false;
}

}  // namespace vt::ui
