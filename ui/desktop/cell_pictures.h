// TCellPictureDelegate: an item delegate for the text-and-icon cells of the
// window's tree and list views that keeps the picture of each cell it paints
// and shows it again while nothing the picture depends on has changed.
//
// The style lays a cell's text out several times a paint (its size, its
// place, the elided line) and shapes it each time: most of a view's paint
// time, which a crawl spends again on the same rows every time a row joins
// or a counter changes elsewhere in the view. A kept picture is drawn over
// the same ground the view leaves under a cell (its viewport's plain
// background and the row's panel), so it holds exactly what the style draws
// there; the key holds everything of the cell's option the style reads (text,
// icon, size, state, features, palette, font, alignments, elision), the
// ground's colour, the style and the device's pixel ratio, so a change of any
// of them paints anew. Cells the view paints over something else (an open
// editor, a textured or transparent ground) are painted by the style
// directly, as are views other than item views and the cell with the focus
// frame (its anti-aliased corners come out a shade apart from one place on
// the device to another).
//
// The style shapes a cell's text several times a paint (its size for the
// layout, the elision, the line it draws). Where its text is one line beside
// the cell's icon, the delegate has the style paint the cell without its
// text and draws the text itself, as the style would, from a layout kept
// with the text, its font and its place's size: a changed text is shaped
// once (twice when elided). Other cells (wrapped or several lines, an icon
// above or below, an open editor, a focus frame drawn over the text) are
// the style's alone.
//
// A cell's picture is kept from its second paint with the same key on: a
// cell whose text changes between paints (a counter, a transfer's URL) is
// painted by the style alone, never copied into a picture no paint reuses.
// Pictures are kept up to a byte budget and the least recently used go
// first. Main thread only.
#pragma once

#include <QCache>
#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vt::ui {

class TCellPictureDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Bytes of pictures kept (some screens' worth of cells).
  static constexpr int64_t kBudgetBytes = 8 << 20;
  // Keys of cells painted once, remembered by their hash: some screens'
  // worth of cells. A hash's slot taken by another key only makes that
  // cell wait one more paint for its picture.
  static constexpr size_t kSeenSlots = 4096;

  explicit TCellPictureDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Cells painted from a kept picture, and pictures made, since the start.
  int64_t Reused() const { return reused_; }
  int64_t Made() const { return made_; }

  // What a cell's picture depends on.
  struct TKey {
    QString Text;
    QFont Font;
    qint64 Icon = 0;
    qint64 Palette = 0;
    QRgb Ground = 0;
    const void* Style = nullptr;
    const void* Widget = nullptr;
    QSize Size, DecorationSize;
    int State = 0, Features = 0, CheckState = 0, Position = 0;
    int DecorationPosition = 0, DecorationAlignment = 0, DisplayAlignment = 0;
    int ElideMode = 0, Direction = 0;
    bool ShowDecorationSelected = false;
    qreal PixelRatio = 1;
    bool operator==(const TKey&) const = default;
  };

  // What a cell's laid-out text depends on.
  struct TTextKey {
    QString Text;
    QFont Font;
    QSize Size;  // of the text's place, its margins off
    int Alignment = 0, Direction = 0, ElideMode = 0;
    bool operator==(const TTextKey&) const = default;
  };
  // Texts laid out and kept (a few screens' worth of cells).
  static constexpr int kTextsKept = 2048;

 private:
  struct TLaidText {
    QTextLayout Layout;
    QPointF Offset;  // where it is drawn, from its place's top left
  };
  // Paints `cell` as the style's CE_ItemViewItem does.
  void PaintCell(QStyle& style, const QStyleOptionViewItem& cell, QPainter& painter) const;
  // The laid-out text of `cell` in `place` (margins off), null where the
  // style would draw it some other way.
  const TLaidText* LaidText(const QStyleOptionViewItem& cell, const QRect& place) const;

  mutable QCache<TKey, QPixmap> pictures_;
  mutable QCache<TTextKey, TLaidText> texts_;
  mutable std::array<size_t, kSeenSlots> seen_{};
  mutable int64_t reused_ = 0;
  mutable int64_t made_ = 0;
};

size_t qHash(const TCellPictureDelegate::TKey& key, size_t seed = 0);
size_t qHash(const TCellPictureDelegate::TTextKey& key, size_t seed = 0);

}  // namespace vt::ui
