/*
 * Builds a block of status lines in memory and writes it through the caller's writer, moving the
 * cursor back up over the previous block so that it stays in place. The setters only store text
 * and set dirty_; Redraw draws when that flag is set and records the block's height in
 * drawnLines_. The next erase relies on that height, so other output to the same terminal between
 * draws would make it clear the wrong lines.
 */
#include "apps/vistrel-crawl/crawl_display.h"

#include <utility>

namespace vt::crawl {

namespace {

constexpr char kIdleText[] = "Empty";
constexpr char kConnectionPrefix[] = "HTTP";
// Terminal controls: cursor up n lines to column 1, and clear to the end of
// the screen.
constexpr char kClearToEnd[] = "\x1b[J";

std::string CursorUp(int lines) {
  return "\x1b[" + std::to_string(lines) + "F";
}

// Status texts come from servers too: no control byte reaches the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  // Without the cast, a signed char of 0x80 or above would be negative, compare below 0x20 and
  // turn UTF-8 text into blanks.
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  return out;
}

}  // namespace

TProgressDisplay::TProgressDisplay(TWriter writer, bool live, int columns, bool quiet)
    : writer_(std::move(writer)), live_(live), columns_(columns), quiet_(quiet) {}

std::string TProgressDisplay::ConnectionLine(int32_t index, const std::string& status) {
  return kConnectionPrefix + std::to_string(index + 1) + " " + status;
}

void TProgressDisplay::SetConnectionCount(int32_t count) {
  // A negative count is treated as zero. A shrunk block still erases fully, because drawnLines_
  // keeps the old height until the next draw.
  connections_.resize(count > 0 ? static_cast<size_t>(count) : 0, kIdleText);
  dirty_ = true;
}

void TProgressDisplay::SetConnectionText(int32_t index, const std::string& text) {
  if (index < 0 || static_cast<size_t>(index) >= connections_.size()) return;
  std::string& line = connections_[static_cast<size_t>(index)];
  if (line == text) return;
  line = text;
  dirty_ = true;
}

void TProgressDisplay::SetTotals(const std::string& text) {
  if (totals_ == text) return;
  totals_ = text;
  dirty_ = true;
}

std::string TProgressDisplay::Fit(const std::string& text) const {
  std::string line = Printable(text);
  // One column stays free, so a full line never wraps the cursor.
  if (columns_ > 1 && line.size() >= static_cast<size_t>(columns_)) line.resize(static_cast<size_t>(columns_ - 1));
  return line;
}

void TProgressDisplay::EraseBlock() {
  if (drawnLines_ > 0) writer_(CursorUp(drawnLines_) + kClearToEnd);
  // Resetting the height keeps a following Redraw from moving up a second time.
  drawnLines_ = 0;
}

void TProgressDisplay::AddResultLine(const std::string& text) {
  if (quiet_) return;
  if (!live_) {
    writer_(Printable(text) + "\n");
    return;
  }
  EraseBlock();
  writer_(Fit(text) + "\n");
  // The erased block has to come back even when no text changed, so the redraw is forced.
  dirty_ = true;
  Redraw();
}

void TProgressDisplay::Redraw() {
  if (!live_ || quiet_ || !dirty_) return;
  std::string block = drawnLines_ > 0 ? CursorUp(drawnLines_) + kClearToEnd : std::string();
  for (size_t i = 0; i < connections_.size(); ++i) {
    block += Fit(ConnectionLine(static_cast<int32_t>(i), connections_[i])) + "\n";
  }
  block += Fit(totals_) + "\n";
  writer_(block);
  // The extra line is the totals, printed even when empty: two connections give a height of 3.
  drawnLines_ = static_cast<int>(connections_.size()) + 1;
  dirty_ = false;
}

void TProgressDisplay::Close() {
  if (live_) EraseBlock();
  live_ = false;
}

}  // namespace vt::crawl
