// TMapView: the results map's tree widget. Rows join it all through a crawl,
// mostly below the rows on the screen; the tree view lays its rows out again
// after each insertion and then repaints everything it shows, though nothing
// shown has changed. This view repaints after a layout only when the rows on
// the screen differ from those it last painted: another row at a place, a
// row that gained or lost children, opened or closed, or whose branch lines
// change, or the view scrolled. Everything else (selection, scrolling, keys,
// editing, menus, painting itself) is the tree widget's own.
//
// Main thread only.
#pragma once

#include <QTreeWidget>
#include <vector>

namespace vt::ui {

class TMapView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TMapView(QWidget* parent = nullptr);

  void doItemsLayout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What a row on the screen shows that a layout can change.
  struct TShownRow {
    const void* Item = nullptr;
    int Top = 0;
    // Whether it has children, is open, and for it and each ancestor whether
    // a sibling follows (the branch lines), one bit each from the row up.
    bool Children = false;
    bool Open = false;
    quint64 Siblings = 0;
    bool operator==(const TShownRow&) const = default;
  };
  // The rows the viewport shows now, top to bottom, and the scroll place.
  struct TShown {
    std::vector<TShownRow> Rows;
    int X = 0, Y = 0;
    bool operator==(const TShown&) const = default;
  };
  TShown Shown() const;

  // The rows as the last paint left them.
  TShown painted_;
};

}  // namespace vt::ui
