// What vistrel-crawl shows while it runs. On a terminal: a block of lines,
// one per connection ("HTTP1 " and the connection's status text) and one of
// totals, redrawn in place; the result lines of finished URLs scroll above
// it. Elsewhere (a pipe, a file): only the result lines, never the block.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt::crawl {

class TProgressDisplay {
 public:
  using TWriter = std::function<void(const std::string& text)>;

  // `live`: draw the block (a terminal); `columns`: the width lines are cut
  // to (0: not cut); `quiet`: no result lines either.
  TProgressDisplay(TWriter writer, bool live, int columns, bool quiet);
  TProgressDisplay(const TProgressDisplay&) = delete;
  TProgressDisplay& operator=(const TProgressDisplay&) = delete;

  // The number of connections shown; new ones start as "Empty".
  void SetConnectionCount(int32_t count);
  void SetConnectionText(int32_t index, const std::string& text);
  void SetTotals(const std::string& text);
  // A line that stays: printed above the block (or alone when not live).
  void AddResultLine(const std::string& text);
  // Draws the block when anything changed since the last draw.
  void Redraw();
  // Erases the block for good; later result lines print plainly.
  void Close();

  // The text of a connection line.
  static std::string ConnectionLine(int32_t index, const std::string& status);

 private:
  std::string Fit(const std::string& text) const;
  // Moves the cursor to the block's first line and clears to the end.
  void EraseBlock();

  TWriter writer_;
  bool live_;
  int columns_;
  bool quiet_;
  bool dirty_ = true;
  int drawnLines_ = 0;
  std::vector<std::string> connections_;
  std::string totals_;
};

}  // namespace vt::crawl
