#include "ui/main/results/list_compare.h"

#include <gtest/gtest.h>

namespace vt::ui {
namespace {

TListItem Item(std::string caption, int64_t size, std::string type, std::string date, std::string attributes,
               std::string dimensions, std::string fileTime) {
  TListItem item;
  item.Caption = std::move(caption);
  item.Size = size;
  item.Columns = {std::to_string(size),  std::move(type),       std::move(date),
                  std::move(attributes), std::move(dimensions), std::move(fileTime)};
  return item;
}

TEST(CompareListItemsTest, FoldersFirstThenByColumn) {
  const TListItem folderA = Item("alpha", 0, "Folder", "", "", "", "0 0");
  const TListItem folderB = Item("Beta", 0, "folder", "", "", "", "0 0");
  // Older by the high half although its low half is larger.
  const TListItem older = Item("b.jpg", 10, "image/jpeg", "02.01.2020", "A", "800x600", "4000000000 5");
  const TListItem newer = Item("A.png", 3'000'000'000, "image/png", "01.01.2020", "R", "640x480", "1 6");
  using enum TSortDirection;
  const struct {
    const TListItem& a;
    const TListItem& b;
    int32_t column;
    TSortDirection direction;
    int expected;
  } cases[] = {
      // Folders compare by caption, without regard to case, in the direction.
      {folderA, folderB, 2, Ascending, -1},
      {folderA, folderB, 2, Descending, 1},
      {folderA, folderB, 2, None, 0},
      // A folder comes first whatever the direction.
      {folderB, older, 0, Descending, -1},
      {older, folderA, 0, Ascending, 1},
      {older, folderA, 0, None, 1},
      {older, newer, 0, Ascending, 1},
      {older, newer, 0, Descending, -1},
      {older, newer, 0, None, 0},
      // Sizes as 64-bit numbers: 3 GB is larger than 10 bytes.
      {older, newer, 1, Ascending, -1},
      {newer, older, 1, Descending, -1},
      {older, older, 1, Ascending, 0},
      {older, newer, 2, Ascending, -1},
      // The date column sorts by the file time of column 6, not the date text.
      {older, newer, 3, Ascending, -1},
      {older, newer, 3, Descending, 1},
      {older, newer, 4, Ascending, -1},
      {older, newer, 5, Ascending, 1},
      // Other columns leave the order to the list.
      {older, newer, 6, Ascending, 0},
      {older, newer, -1, Ascending, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareListItems(c.a, c.b, c.column, c.direction, false), c.expected)
        << c.a.Caption << " / " << c.b.Caption << " column " << c.column << " direction " << int(c.direction);
    // While the project runs nothing moves.
    EXPECT_EQ(CompareListItems(c.a, c.b, c.column, c.direction, true), 0);
  }
}

}  // namespace
}  // namespace vt::ui
