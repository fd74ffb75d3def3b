/*
 * Checks the exact bytes the display writes, using a writer that collects them in a string instead
 * of sending them to a terminal. Clearing the string between steps leaves only the output of the
 * calls that follow.
 */
#include "apps/vistrel-crawl/crawl_display.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::crawl {
namespace {

struct TScreen {
  std::string text;
  TProgressDisplay::TWriter Writer() {
    // The lambda captures `this`, so a TScreen has to outlive its display; declaring it first
    // ensures that.
    return [this](const std::string& t) { text += t; };
  }
};

TEST(CrawlDisplay, ATerminalGetsALinePerConnectionAndTotalsRedrawnInPlace) {
  TScreen screen;
  TProgressDisplay display(screen.Writer(), true, 0, false);
  display.SetConnectionCount(2);
  display.SetTotals("Queued 3");
  display.Redraw();
  EXPECT_EQ(screen.text, "HTTP1 Empty\nHTTP2 Empty\nQueued 3\n");
  screen.text.clear();
  display.Redraw();  // nothing changed: nothing drawn
  EXPECT_EQ(screen.text, "");
  display.SetConnectionText(1, "Receiving\x07 data");
  display.Redraw();
  // Up three lines, clear, the block again; control bytes become blanks.
  EXPECT_EQ(screen.text, "\x1b[3F\x1b[JHTTP1 Empty\nHTTP2 Receiving  data\nQueued 3\n");
  screen.text.clear();
  // One call erases the block, prints the result and draws the block again, with no separate
  // Redraw.
  display.AddResultLine("Saved a.jpg");
  EXPECT_EQ(screen.text, "\x1b[3F\x1b[JSaved a.jpg\nHTTP1 Empty\nHTTP2 Receiving  data\nQueued 3\n");
  screen.text.clear();
  display.Close();
  EXPECT_EQ(screen.text, "\x1b[3F\x1b[J");
}

TEST(CrawlDisplay, LinesAreCutToTheTerminalsWidth) {
  TScreen screen;
  TProgressDisplay display(screen.Writer(), true, 10, false);
  display.SetConnectionCount(1);
  display.SetConnectionText(0, "Receiving a long name");
  display.SetTotals("");
  display.Redraw();
  // Width 10 leaves 9 characters, "HTTP1 Rec"; the empty totals still take a line.
  EXPECT_EQ(screen.text, "HTTP1 Rec\n\n");
}

TEST(CrawlDisplay, APipeGetsOnlyResultLinesAndQuietNothing) {
  TScreen piped;
  TProgressDisplay display(piped.Writer(), false, 0, false);
  display.SetConnectionCount(2);
  display.SetConnectionText(0, "Connecting");
  display.SetTotals("Queued 1");
  display.Redraw();
  display.AddResultLine("Saved a.jpg");
  display.Close();
  EXPECT_EQ(piped.text, "Saved a.jpg\n");

  TScreen quiet;
  TProgressDisplay silent(quiet.Writer(), true, 0, true);
  silent.SetConnectionCount(1);
  silent.Redraw();
  silent.AddResultLine("Saved a.jpg");
  // Nothing was drawn, so Close has nothing to erase although live was given as true.
  silent.Close();
  EXPECT_EQ(quiet.text, "");
}

}  // namespace
}  // namespace vt::crawl
