// Draws the start page's pictures, the two hand cursors and the video
// player's two placeholder movies into the folder named on the command line.
// Run at build time; the files become the program's resources. The pictures
// are plain shapes and gradients in the page's colours, with no text.
//
//   draw_start_page <folder>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Set by main before the first save and ending in a slash, since the save functions put it
// straight before the file name.
QString folder;

// Returns false so that "save || Fail" both reports the file and yields the failed result.
bool Fail(const QString& name) {
  std::fprintf(stderr, "draw_start_page: cannot write %s\n", qPrintable(name));
  return false;
}

bool SaveJpeg(const QImage& image, const QString& name) {
  return image.save(folder + name, "JPEG", 90) || Fail(name);
}

bool SavePng(const QImage& image, const QString& name) {
  return image.save(folder + name, "PNG") || Fail(name);
}

// --- GIF writer ------------------------------------------------------------------
// Qt reads GIF but does not write it. The pictures have few colours: each is
// reduced to a palette of at most 256 and written with fixed 9-bit codes,
// a clear code before the code table would need a tenth bit.

class TBitWriter {
 public:
  // Packs codes from the lowest bit up, as GIF wants them. At most 7 bits wait between calls, so a
  // 9-bit code needs 16 of the 32 bits. Put(256, 9) on an empty writer sends out a zero byte and
  // keeps one bit, 1, for the next call.
  void Put(int code, int bits) {
    acc_ |= static_cast<uint32_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // The last bits go out as a byte filled up with zeros. Without this the end code could be cut
  // off.
  std::string Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    count_ = 0;
    return bytes_;
  }

 private:
  std::string bytes_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// GIF numbers have the low byte first: a width of 370 is written as 72 01 in hex.
void Put16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

bool SaveGif(const QImage& source, const QString& name) {
  const QImage image = source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  std::string out = "GIF89a";
  Put16(out, image.width());
  Put16(out, image.height());
  out.push_back(static_cast<char>(0xF7));  // global table of 256 entries, 8 bits per primary
  out.push_back(0);
  out.push_back(0);
  QList<QRgb> table = image.colorTable();
  // The header promises 256 colours, so a shorter palette is filled up with black. Otherwise a
  // reader would take the bytes of the image block for colours.
  table.resize(256, qRgb(0, 0, 0));
  for (const QRgb colour : table) {
    out.push_back(static_cast<char>(qRed(colour)));
    out.push_back(static_cast<char>(qGreen(colour)));
    out.push_back(static_cast<char>(qBlue(colour)));
  }
  out.push_back(',');
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, image.width());
  Put16(out, image.height());
  out.push_back(0);
  out.push_back(8);  // minimum code size
  // A reader adds a table entry for each code after the first that follows a clear, starting at
  // 258. After 254 codes it has filled 258 to 510 and still reads 9 bits; one more code would fill
  // 511 and make it expect 10. So the clear must come by then.
  constexpr int kClear = 256, kEnd = 257, kBits = 9, kRun = 254;
  TBitWriter bits;
  // Starting at the limit makes the very first code a clear, before any pixel.
  int since = kRun;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      if (since == kRun) {
        bits.Put(kClear, kBits);
        since = 0;
      }
      // Each pixel is sent as its own palette index and no table code is used, so the data is not
      // compressed: every pixel costs 9 bits.
      bits.Put(row[x], kBits);
      ++since;
    }
  }
  bits.Put(kEnd, kBits);
  const std::string data = bits.Finish();
  // GIF data is cut into blocks with a length byte in front, hence at most 255 bytes each. 600
  // bytes become blocks of 255, 255 and 90.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t length = std::min<size_t>(255, data.size() - at);
    out.push_back(static_cast<char>(length));
    out.append(data, at, length);
  }
  // A block of length zero ends the image data.
  out.push_back(0);
  out.push_back(';');
  QFile file(folder + name);
  return (file.open(QIODevice::WriteOnly) &&
          file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size())) ||
         Fail(name);
}

// --- the drawings ------------------------------------------------------------------

const QColor kDeep(0x1e, 0x85, 0xae), kPale(0xdb, 0xec, 0xf2), kPanel(0xd2, 0xe7, 0xef), kLine(0x5a, 0xaa, 0xd6),
    kTip(0xc6, 0xd7, 0xdc);

// A new QImage has undefined pixels, so it must be filled before anything is drawn on it. The
// format has no alpha: the fill colour stays visible around each shape.
QImage Canvas(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

QImage VerticalGradient(int width, int height, const QColor& top, const QColor& bottom) {
  QImage image = Canvas(width, height, bottom);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, height);
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.fillRect(image.rect(), gradient);
  return image;
}

QImage Header() {
  // The size and colours match those of the logo-bg.gif strip made in main, 221 rows from kDeep to
  // kPale, so the two gradients run alike from top to bottom.
  QImage image = VerticalGradient(760, 221, kDeep, kPale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Overlapping rounded frames: a stack of pictures.
  for (int i = 0; i < 4; ++i) {
    // Saved and restored for each frame, or the shifts and turns would add up. The rectangle is
    // centred on the origin, so each frame turns about its own middle, by -12, -4, 4 and 12
    // degrees.
    painter.save();
    painter.translate(90 + i * 28, 70 + i * 6);
    painter.rotate(-12 + i * 8);
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(QColor::fromHsv((190 + i * 35) % 360, 120, 230));
    painter.drawRoundedRect(QRectF(-45, -35, 90, 70), 6, 6);
    painter.restore();
  }
  // Waves along the bottom.
  for (int i = 0; i < 3; ++i) {
    QPainterPath wave;
    wave.moveTo(0, 190 + i * 8);
    // Each curve starts where the last one ended and spans 95 pixels. Eight of them cover the
    // width of 760, and the ninth runs out past the right edge.
    for (int x = 0; x <= 760; x += 95) wave.quadTo(x + 47, 170 + i * 8 + (i % 2) * 20, x + 95, 190 + i * 8);
    // Each line is fainter than the one before, with an alpha of 90, 65 and 40.
    painter.setPen(QPen(QColor(255, 255, 255, 90 - i * 25), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);
  }
  return image;
}

enum class TIcon { kNew, kOpen, kSearch };

// The handle starts at 0.7 of the radius in both directions, which is almost on the rim at 45
// degrees, and ends at 1.7. The glass is half-transparent white, so what was drawn before shows
// through. Pen and brush are left changed for the caller.
void DrawMagnifier(QPainter& painter, QPointF centre, double radius, const QColor& colour) {
  painter.setPen(QPen(colour, radius / 3, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(QColor(255, 255, 255, 120));
  painter.drawEllipse(centre, radius, radius);
  painter.drawLine(centre + QPointF(radius * 0.7, radius * 0.7), centre + QPointF(radius * 1.7, radius * 1.7));
}

QImage Button(TIcon icon, bool hover) {
  QImage image = Canvas(170, 160, kPale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient face(0, 0, 0, 160);
  face.setColorAt(0, hover ? QColor(0x4f, 0xb9, 0xe0) : kDeep);
  face.setColorAt(1, hover ? QColor(0x2a, 0x9c, 0xc8) : QColor(0x15, 0x66, 0x88));
  painter.setPen(QPen(QColor(0xb7, 0xff, 0xff), 2));
  painter.setBrush(face);
  painter.drawRoundedRect(QRectF(6, 6, 158, 148), 14, 14);
  // The mark's colour also goes to DrawMagnifier, which sets its own pen and brush; the two other
  // icons use the brush set here.
  const QColor mark = hover ? QColor(0xff, 0xff, 0xff) : QColor(0xb9, 0xff, 0xff);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  switch (icon) {
    case TIcon::kNew:
      // Both bars have their middle at (85, 68), so they form an even plus sign.
      painter.drawRoundedRect(QRectF(75, 28, 20, 80), 4, 4);
      painter.drawRoundedRect(QRectF(45, 58, 80, 20), 4, 4);
      break;
    case TIcon::kOpen: {
      QPainterPath folderShape;
      folderShape.moveTo(40, 45);
      folderShape.lineTo(70, 45);
      folderShape.lineTo(78, 55);
      folderShape.lineTo(130, 55);
      folderShape.lineTo(130, 110);
      folderShape.lineTo(40, 110);
      folderShape.closeSubpath();
      painter.drawPath(folderShape);
      // The gradient is laid out in the picture's coordinates and not in the rectangle's. Filling
      // with it again therefore gives the same shade as the button behind, and the folder seems to
      // have an opening.
      painter.setBrush(face);
      painter.drawRect(QRectF(48, 66, 74, 36));
      break;
    }
    case TIcon::kSearch:
      DrawMagnifier(painter, QPointF(75, 62), 26, mark);
      break;
  }
  return image;
}

// A panel's rounded top (with a pointer towards its button) or bottom.
QImage PanelEdge(bool top, int pointerX) {
  const int height = top ? 31 : 12;
  QImage image = Canvas(370, height, kPale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kDeep, 2));
  painter.setBrush(kPanel);
  if (top) {
    QPainterPath shape;
    // The outline begins and ends on the bottom edge and is not closed: the fill reaches the edge,
    // but no line is drawn across it where the panel goes on. The pointer is 20 wide at its foot,
    // so pointerX must lie between 21 and 349 to stay clear of the rounded corners.
    shape.moveTo(1, 31);
    shape.lineTo(1, 22);
    shape.quadTo(1, 12, 11, 12);
    shape.lineTo(pointerX - 10, 12);
    shape.lineTo(pointerX, 1);
    shape.lineTo(pointerX + 10, 12);
    shape.lineTo(359, 12);
    shape.quadTo(369, 12, 369, 22);
    shape.lineTo(369, 31);
    painter.drawPath(shape);
  } else {
    // The rectangle starts 10 pixels above the picture, so its top line and upper corners are cut
    // off and just the lower ones show. pointerX is not used here.
    painter.drawRoundedRect(QRectF(1, -10, 368, 21), 9, 9);
  }
  return image;
}

QImage Lamp() {
  QImage image = Canvas(200, 220, kPale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The glow fades into the canvas colour exactly at the radius of the disc drawn with it, so no
  // rim is visible.
  QRadialGradient glow(QPointF(100, 85), 80);
  glow.setColorAt(0, QColor(255, 250, 200));
  glow.setColorAt(1, kPale);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(QPointF(100, 85), 80, 80);
  painter.setBrush(QColor(255, 221, 87));
  painter.setPen(QPen(QColor(0xc9, 0x9a, 0x1c), 3));
  painter.drawEllipse(QPointF(100, 85), 42, 42);
  painter.setBrush(QColor(0x8a, 0x9b, 0xa3));
  painter.setPen(Qt::NoPen);
  // Three bars, 9 high and 12 apart, starting just below the bulb, whose circle ends at y = 127.
  for (int i = 0; i < 3; ++i) painter.drawRoundedRect(QRectF(80, 128 + i * 12, 40, 9), 4, 4);
  return image;
}

// A step marker: a round badge holding `dots` dots.
QImage Step(int dots) {
  QImage image = Canvas(32, 32, kTip);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kDeep);
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  painter.setBrush(Qt::white);
  // The row of dots is centred on x = 16: one dot sits at 16, two at 11.5 and 20.5. Dividing by
  // 2.0 keeps the half that an integer division would lose.
  for (int i = 0; i < dots; ++i) painter.drawEllipse(QPointF(16 + (i - (dots - 1) / 2.0) * 9, 16), 3.5, 3.5);
  return image;
}

// The tip box's frame: the edges in the tip's colour, the corners a quarter
// disc around the box's inner corner. `inner` is that corner.
QImage TipEdge(int width, int height) {
  return Canvas(width, height, kTip);
}

QImage TipCorner(QPointF inner) {
  QImage image = Canvas(22, 22, kPale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTip);
  // The disc has the picture's own side as its radius, so a centre on one of the picture's corners
  // leaves exactly a quarter of it visible.
  painter.drawEllipse(inner, 22, 22);
  return image;
}

QImage SearchThumbnail() {
  QImage image = Canvas(150, 150, Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      painter.setPen(Qt::NoPen);
      // The hue moves on by 40 for each tile, from 0 to 320, so no two of the nine are alike.
      painter.setBrush(QColor::fromHsv((row * 3 + column) * 40, 110, 235));
      // Tiles of 42 stand 46 apart from a margin of 8, so the last one ends at 142 and leaves 8 on
      // the far side as well.
      painter.drawRoundedRect(QRectF(8 + column * 46, 8 + row * 46, 42, 42), 4, 4);
    }
  }
  DrawMagnifier(painter, QPointF(68, 68), 30, kDeep);
  return image;
}

// A hand: palm and four fingers, open (pointing) or closed (dragging).
QImage Hand(bool closed) {
  // Unlike the other pictures this one needs an alpha channel, and it is therefore saved as PNG:
  // the area around the hand must stay transparent.
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1.5));
  painter.setBrush(Qt::white);
  const double fingerTop = closed ? 11 : 4;
  // The first finger starts 3 pixels lower than the others. The palm is drawn afterwards and
  // covers the fingers' lower parts.
  for (int i = 0; i < 4; ++i) painter.drawRoundedRect(QRectF(9 + i * 4.5, fingerTop + (i == 0 ? 3 : 0), 4.5, 14), 2, 2);
  painter.drawRoundedRect(QRectF(8, 14, 19, 13), 5, 5);
  painter.drawRoundedRect(QRectF(3, closed ? 15 : 12, 6, 9), 3, 3);
  return image;
}

// A movie file of the player's format with nothing in it: the header, an
// empty frame size, one frame and the end tag.
bool SavePlaceholderMovie(const QString& name) {
  // The fields follow one another without names, so their order and sizes must stay as they are.
  // Numbers of two bytes have the low byte first, as in 00 0C for the rate.
  std::string body;
  body.push_back(0x00);  // frame rectangle of 0-bit fields
  body.push_back(0x00);  // frame rate 12.0 (8.8 fixed point)
  body.push_back(0x0C);
  body.push_back(0x01);  // one frame
  body.push_back(0x00);
  body.push_back(0x40);  // ShowFrame tag, length 0
  body.push_back(0x00);
  body.push_back(0x00);  // End tag
  body.push_back(0x00);
  std::string out = "FWS";
  out.push_back(9);
  // Counts the whole file: 8 bytes of signature, version and this length, plus the 9 of the body,
  // which makes 17 and is written as 11 00 00 00 in hex.
  const uint32_t length = static_cast<uint32_t>(8 + body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out += body;
  QFile file(folder + name);
  return (file.open(QIODevice::WriteOnly) &&
          file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size())) ||
         Fail(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_start_page <folder>\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  // A slash too many, when the argument already ends in one, does not change the path.
  folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/");
  const QImage hoverStrip = VerticalGradient(4, 40, QColor(0xe0, 0xf5, 0xfc), QColor(0x9f, 0xd8, 0xee));
  QImage panelBackground = Canvas(370, 4, kPanel);
  for (int y = 0; y < 4; ++y) {
    // The two outer columns on each side continue the outline of the panel's top, whose pen is 2
    // wide and centred on x = 1 and x = 369.
    for (int x : {0, 1, 368, 369}) panelBackground.setPixelColor(x, y, kDeep);
  }
  // The chain stops at the first file that cannot be written: later pictures are then neither
  // drawn nor saved, and files already written stay in the folder.
  const bool ok =
      SaveJpeg(Button(TIcon::kNew, true), "btn-new-hover.jpg") && SaveJpeg(Button(TIcon::kNew, false), "btn-new.jpg") &&
      SaveJpeg(Button(TIcon::kOpen, true), "btn-open-hover.jpg") &&
      SaveJpeg(Button(TIcon::kOpen, false), "btn-open.jpg") &&
      SaveJpeg(Button(TIcon::kSearch, true), "btn-search-hover.jpg") &&
      SaveJpeg(Button(TIcon::kSearch, false), "btn-search.jpg") &&
      SaveGif(VerticalGradient(8, 221, kDeep, kPale), "logo-bg.gif") && SaveJpeg(Header(), "logo.jpg") &&
      SaveGif(panelBackground, "panel-bg.gif") && SaveGif(PanelEdge(false, 0), "panel-bottom.gif") &&
      SaveGif(PanelEdge(true, 90), "panel-top-new.gif") && SaveGif(PanelEdge(true, 290), "panel-top-search.gif") &&
      SaveGif(hoverStrip, "recent-bg-hover.gif") && SaveGif(Lamp(), "lamp.gif") && SaveGif(Step(1), "step-1.gif") &&
      SaveGif(Step(2), "step-2.gif") && SaveGif(TipEdge(1, 22), "tip-b.gif") &&
      SaveGif(TipCorner(QPointF(22, 0)), "tip-lb.gif") && SaveGif(TipEdge(22, 1), "tip-r.gif") &&
      SaveGif(TipCorner(QPointF(0, 0)), "tip-rb.gif") && SaveGif(TipCorner(QPointF(0, 22)), "tip-rt.gif") &&
      SaveGif(TipEdge(1, 22), "tip-t.gif") && SaveJpeg(SearchThumbnail(), "gs.jpg") &&
      SavePlaceholderMovie("player.swf") && SavePlaceholderMovie("flvskin.swf") && SavePng(Hand(false), "hand.png") &&
      SavePng(Hand(true), "hand-move.png");
  return ok ? 0 : 1;
}
