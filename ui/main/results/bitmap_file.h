// Bitmap file images (the BMP format), as the file map stores thumbnails.
//
// The thumbnails' own shape, uncompressed 24 and 32 bits a pixel, is written
// and read here: Qt's BMP writer and its reader given the format's name
// first ask every image format plugin whether it handles BMP, which loads
// them all (milliseconds, and their libraries' memory) before the first
// thumbnail of a run is made. Any other bitmap goes to Qt's reader.
//
// Thread-safe (no shared state).
#pragma once

#include <QByteArray>
#include <QImage>

namespace vt::ui {

// `image` as a bitmap file image: 24 bits a pixel, rows bottom-up, the
// picture's resolution (72 dots an inch when it has none); byte for byte
// what Qt writes for a picture without alpha. Empty for a null image.
QByteArray BitmapFileImage(const QImage& image);

// The picture of a bitmap file image (Format_RGB32 when read here); null
// when the bytes are no bitmap or hold fewer rows than they announce.
QImage ReadBitmapFileImage(const QByteArray& bytes);

}  // namespace vt::ui
