#include "ui/desktop/cell_pictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHashFunctions>
#include <QPainter>
#include <QStyle>
#include <QTreeView>
#include <cmath>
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

TCellPictureDelegate::TCellPictureDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  pictures_.setMaxCost(kBudgetBytes);
}

void TCellPictureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const auto* view = qobject_cast<const QAbstractItemView*>(widget);
  const std::optional<QColor> ground = view != nullptr ? PlainGround(*view) : std::nullopt;
  if (!ground || !PlainPainter(*painter) || cell.rect.isEmpty() || cell.backgroundBrush.style() != Qt::NoBrush) {
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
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
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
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
    style->drawControl(QStyle::CE_ItemViewItem, &local, &own, widget);
  }
  ++made_;
  painter->drawPixmap(cell.rect.topLeft(), picture);
  const auto bytes = static_cast<qsizetype>(picture.width()) * picture.height() * ((picture.depth() + 7) / 8);
  pictures_.insert(key, new QPixmap(picture), bytes);
}

}  // namespace vt::ui
