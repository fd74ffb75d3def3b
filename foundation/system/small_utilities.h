// Small helpers of the download client, the crawl engine and the dialogs.
// No state: any thread may call these.
#pragma once

#include <string>

namespace vt::foundation {

// Splits a program path and its parameters at the first blank that follows a
// dot and a run of letters and digits ("C:\a.b\prog.exe -x" gives "C:\a.b\prog.exe"
// and "-x"). Both are left unchanged when there is no such blank, or when that
// blank is the command's last byte.
void SplitCommandLine(std::string& command, std::string& params);

// `text` with `fill` put in front until it is `width` bytes long; unchanged
// when it is that long already.
std::string PadLeft(const std::string& text, char fill, int width);

// A control placed right of a label: its left edge and its width in a container.
struct TBesideLabel {
  int left;
  int width;
};
TBesideLabel PlaceBesideLabel(int labelLeft, int labelWidth, int containerWidth);

// The left offset that centres something `innerWidth` wide in `outerWidth`:
// |(outer - inner) / 2|, the division truncated towards zero.
int CenterOffset(int innerWidth, int outerWidth);

// The date of an HTTP header without its zone, for a date-time number (days
// since 30 December 1899, the fraction the time of day): "Sun, 06 Nov 1994 08:49:37 ".
// No zone conversion; the caller appends the zone name. Empty for a value
// outside the years 1 to 9999.
std::string FormatHttpDate(double dateTime);

}  // namespace vt::foundation
