/*
 * Orders two rows of the results table by tests in a fixed sequence: first the cases that leave
 * the order alone, then folders, then the chosen column. The helpers compare upward, and Directed
 * turns the result round at the end.
 */
#include "ui/main/results/list_compare.h"

#include <QCollator>
#include <QString>
#include <string>

namespace vt::ui {
namespace {

// Column 6's sort key: the low and the high 32-bit halves of a file time.
uint64_t FileTimeOf(const std::string& key) {
  // "1 6" gives 6 * 2^32 + 1. Without a blank the whole key is the low half and the high half is
  // 0.
  const size_t blank = key.find(' ');
  const std::string low = key.substr(0, blank);
  const std::string high = blank == std::string::npos ? std::string() : key.substr(blank + 1);
  const auto half = [](const std::string& text) -> uint64_t {
    bool ok = false;
    const qlonglong value = QString::fromStdString(text).trimmed().toLongLong(&ok);
    // The cast keeps the low 32 bits, so a half written as a signed number still works: -1 becomes
    // 4294967295. Text that is no number counts as 0.
    return ok ? static_cast<uint32_t>(value) : 0;
  };
  return (half(high) << 32) | half(low);
}

int CompareTexts(const std::string& a, const std::string& b) {
  // One collator per thread, set up on the thread's first call, so threads share none.
  thread_local QCollator collator = [] {
    QCollator made;
    made.setCaseSensitivity(Qt::CaseInsensitive);
    return made;
  }();
  const int result = collator.compare(QString::fromStdString(a), QString::fromStdString(b));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

template <typename T>
int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

int Directed(int result, TSortDirection direction) {
  switch (direction) {
    case TSortDirection::Ascending:
      return result;
    case TSortDirection::Descending:
      return -result;
    case TSortDirection::None:
      break;
  }
  return 0;
}

bool IsFolder(const TListItem& item) {
  return QString::fromStdString(item.Columns[1]).compare(kFolderTypeText, Qt::CaseInsensitive) == 0;
}

}  // namespace

int CompareListItems(const TListItem& a, const TListItem& b, int32_t column, TSortDirection direction,
                     bool projectRunning) {
  // A running project adds items all the time: the table keeps its order.
  if (projectRunning || column < 0 || column > 5) return 0;
  const bool folderA = IsFolder(a);
  const bool folderB = IsFolder(b);
  if (folderA && folderB) return Directed(CompareTexts(a.Caption, b.Caption), direction);
  // Not passed through Directed, which would put folders last when descending.
  if (folderA != folderB) return folderA ? -1 : 1;
  switch (column) {
    case 0:
      return Directed(CompareTexts(a.Caption, b.Caption), direction);
    case 1:
      // The whole 64-bit sizes: files past 2 GB sort by their real size.
      return Directed(CompareValues(a.Size, b.Size), direction);
    case 3:
      return Directed(CompareValues(FileTimeOf(a.Columns[5]), FileTimeOf(b.Columns[5])), direction);
    default:
      // Columns leaves out the caption, so column 2 reads Columns[1].
      return Directed(CompareTexts(a.Columns[column - 1], b.Columns[column - 1]), direction);
  }
}

}  // namespace vt::ui
