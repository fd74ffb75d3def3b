#include "ui/desktop/cell_pictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHashFunctions>
#include <QPainter>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace vt::ui {

namespace {

// The ground a view leaves under its cells when it is one colour a picture
// can be drawn on: its viewport's own background, filled before the paint.
std::optional<QColor> PlainGround(const QAbstractItemView& view) {
  const QWidget* viewport = view.viewport();
  if (viewport == nullptr || !viewport->autoFillBackground()) return std::nullopt;
  const QBrush& brush = viewport->palette().brush(viewport->backgroundRole());
  if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return std::nullopt;
  return brush.color();
}

// Whether a picture drawn at whole device pixels lands where the style would
// draw: no scaling, no turn, no fraction of a pixel, fully opaque.
bool PlainPainter(const QPainter& painter) {
  const QTransform& transform = painter.transform();
  if (transform.type() > QTransform::TxTranslate || painter.opacity() != 1.0) return false;
  return transform.dx() == std::floor(transform.dx()) && transform.dy() == std::floor(transform.dy());
}

}  // namespace

size_t qHash(const TCellPictureDelegate::TKey& key, size_t seed) {
  return qHashMulti(seed, key.Text, key.Icon, key.Palette, key.Size.width(), key.Size.height(), key.State,
                    key.Features);
}

size_t qHash(const TCellPictureDelegate::TTextKey& key, size_t seed) {
  return qHashMulti(seed, key.Text, key.Size.width(), key.Size.height(), key.Alignment);
}

TCellPictureDelegate::TCellPictureDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  pictures_.setMaxCost(kBudgetBytes);
  texts_.setMaxCost(kTextsKept);
}

const TCellPictureDelegate::TLaidText* TCellPictureDelegate::LaidText(const QStyleOptionViewItem& cell,
                                                                      const QRect& place) const {
  TTextKey key{cell.text,      cell.font,         place.size(), static_cast<int>(cell.displayAlignment),
               cell.direction, cell.textElideMode};
  if (const TLaidText* kept = texts_.object(key)) return kept;
  QTextOption option;
  option.setWrapMode(QTextOption::ManualWrap);
  option.setTextDirection(cell.direction);
  option.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
  // One line at the place's width, as the style lays a text out.
  const auto layOut = [&](QTextLayout& layout) {
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
      line.setLineWidth(place.width());
      line.setPosition(QPointF(0, 0));
    }
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    return line.isValid() && !more;
  };
  auto laid = std::make_unique<TLaidText>();
  // Its glyphs kept with it: without, every draw would shape the line again.
  laid->Layout.setCacheEnabled(true);
  laid->Layout.setText(cell.text);
  laid->Layout.setFont(cell.font);
  if (!layOut(laid->Layout)) return nullptr;
  // Placed by its whole box in the place; a line above the place's top
  // (a place lower than the font) is left to the style.
  const QTextLine line = laid->Layout.lineAt(0);
  const QRect box = QStyle::alignedRect(Qt::LayoutDirectionAuto, cell.displayAlignment,
                                        laid->Layout.boundingRect().size().toSize(), place);
  if (line.height() + box.top() <= place.top()) return nullptr;
  laid->Offset = QPointF(0, box.top() - place.top());
  // Too wide: the line's text elided to the place's width and laid out anew.
  if (line.naturalTextWidth() > place.width()) {
    const QString shown = QFontMetrics(cell.font).elidedText(cell.text.mid(line.textStart(), line.textLength()),
                                                             cell.textElideMode, place.width(), 0);
    laid->Layout.setText(shown);
    if (!layOut(laid->Layout)) return nullptr;
  } else if (line.textStart() != 0 || line.textLength() != cell.text.size()) {
    return nullptr;
  }
  TLaidText* kept = laid.get();
  texts_.insert(key, laid.release());
  return kept;
}

void TCellPictureDelegate::PaintCell(QStyle& style, const QStyleOptionViewItem& cell, QPainter& painter) const {
  const QWidget* widget = cell.widget;
  // Texts the style lays out in more ways than one line beside the icon, or
  // under a frame it draws after the text.
  const bool oneLine = std::none_of(cell.text.begin(), cell.text.end(), [](QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\x9c';
  });
  const bool besideIcon =
      cell.decorationPosition == QStyleOptionViewItem::Left || cell.decorationPosition == QStyleOptionViewItem::Right;
  // Where the selection is drawn under the text's own width, that width
  // places the selection: the style's alone.
  if (cell.text.isEmpty() || !oneLine || !besideIcon || !cell.showDecorationSelected ||
      (cell.features & QStyleOptionViewItem::WrapText) ||
      (cell.state & (QStyle::State_Editing | QStyle::State_HasFocus))) {
    style.drawControl(QStyle::CE_ItemViewItem, &cell, &painter, widget);
    return;
  }
  QStyleOptionViewItem bare = cell;
  bare.text.clear();
  const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect place = style.subElementRect(QStyle::SE_ItemViewItemText, &bare, widget).adjusted(margin, 0, -margin, 0);
  const TLaidText* text = LaidText(cell, place);
  if (text == nullptr) {
    style.drawControl(QStyle::CE_ItemViewItem, &cell, &painter, widget);
    return;
  }
  style.drawControl(QStyle::CE_ItemViewItem, &bare, &painter, widget);
  QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(cell.state & QStyle::State_Active)) group = QPalette::Inactive;
  painter.save();
  painter.setClipRect(cell.rect);
  painter.setPen(
      cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  text->Layout.draw(&painter, QPointF(place.topLeft()) + text->Offset);
  painter.restore();
}

void TCellPictureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const auto* view = qobject_cast<const QAbstractItemView*>(widget);
  const std::optional<QColor> ground = view != nullptr ? PlainGround(*view) : std::nullopt;
  // The focus frame is an anti-aliased curve whose edge pixels depend on
  // where on the device it is drawn, not only on the cell: it is drawn in
  // place, and only one cell of a view carries it.
  if (!ground || !PlainPainter(*painter) || cell.rect.isEmpty() || cell.backgroundBrush.style() != Qt::NoBrush ||
      (cell.state & QStyle::State_HasFocus)) {
    PaintCell(*style, cell, *painter);
    return;
  }

  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
  TKey key;
  key.Text = cell.text;
  key.Font = cell.font;
  key.Icon = cell.icon.cacheKey();
  key.Palette = cell.palette.cacheKey();
  key.Ground = ground->rgba();
  key.Style = style;
  key.Widget = widget;
  key.Size = cell.rect.size();
  key.DecorationSize = cell.decorationSize;
  key.State = static_cast<int>(cell.state);
  key.Features = static_cast<int>(cell.features);
  key.CheckState = cell.checkState;
  key.Position = cell.viewItemPosition;
  key.DecorationPosition = cell.decorationPosition;
  key.DecorationAlignment = static_cast<int>(cell.decorationAlignment);
  key.DisplayAlignment = static_cast<int>(cell.displayAlignment);
  key.ElideMode = cell.textElideMode;
  key.Direction = cell.direction;
  key.ShowDecorationSelected = cell.showDecorationSelected;
  key.PixelRatio = ratio;

  if (const QPixmap* kept = pictures_.object(key)) {
    ++reused_;
    painter->drawPixmap(cell.rect.topLeft(), *kept);
    return;
  }
  // A first sight is painted as it is: most cells seen once are never seen
  // the same again.
  const size_t hash = qHash(key) | 1;  // 0 is an empty slot
  size_t& slot = seen_[hash % kSeenSlots];
  if (slot != hash) {
    slot = hash;
    PaintCell(*style, cell, *painter);
    return;
  }

  QPixmap picture(cell.rect.size() * ratio);
  picture.setDevicePixelRatio(ratio);
  {
    QPainter own(&picture);
    own.setRenderHints(painter->renderHints());
    const QRect place(QPoint(0, 0), cell.rect.size());
    own.fillRect(place, *ground);
    QStyleOptionViewItem local = cell;
    local.rect = place;
    // The row's panel as the views draw it under their cells: a tree always,
    // a list only with alternating colours; never with the selection, which
    // the cell draws itself.
    if (qobject_cast<const QTreeView*>(widget) != nullptr || (local.features & QStyleOptionViewItem::Alternate)) {
      QStyleOptionViewItem row = local;
      row.state &= ~QStyle::State_Selected;
      style->drawPrimitive(QStyle::PE_PanelItemViewRow, &row, &own, widget);
    }
    PaintCell(*style, local, own);
  }
  ++made_;
  painter->drawPixmap(cell.rect.topLeft(), picture);
  const auto bytes = static_cast<qsizetype>(picture.width()) * picture.height() * ((picture.depth() + 7) / 8);
  pictures_.insert(key, new QPixmap(picture), bytes);
}

}  // namespace vt::ui
