// TGDIPImage: one decoded picture and the bitmaps drawn from it, for the
// thumbnail list, the stored thumbnails of the file map and the viewer.
// Decoding and encoding go through Qt's image readers and writers; nothing
// here needs a display.
//
// A picture is loaded from a file (SetFName) or from bytes (LoadFromStream,
// SetStream, SetBitmap). Once a load was tried the component holds an image
// object even when the data could not be decoded: its Width and Height are
// then 0, its MimeType "Unknown", and its thumbnails empty. Before any load,
// Width and Height are -1.
//
// Not thread-safe: one thread at a time uses a component.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tables/dataset/stream.h"

class QImageReader;

namespace vt::ui {

// The encoders that Stream uses, by ImageType.
inline constexpr const char* kImageTypeMimeTypes[] = {"image/bmp", "image/jpeg", "image/png", "image/tiff",
                                                      "image/gif"};
inline constexpr char kUnknownMimeType[] = "Unknown";

class TGDIPImage {
 public:
  TGDIPImage() = default;
  ~TGDIPImage() = default;
  TGDIPImage(const TGDIPImage&) = delete;
  TGDIPImage& operator=(const TGDIPImage&) = delete;

  // Copies the whole of `stream` (from its start) into the component's own
  // stream and decodes the picture from that copy.
  void LoadFromStream(platform::TStream& stream);

  // The file the picture came from; setting it loads the picture from there.
  const std::string& FName() const { return fName_; }
  void SetFName(const std::string& path);

  // A drawing target's handle: only stored (nothing draws through it).
  int32_t DC() const { return dc_; }
  void SetDC(int32_t dc) { dc_ = dc; }
  int32_t ForeGround() const { return foreGround_; }
  void SetForeGround(int32_t value) { foreGround_ = value; }
  // The encoder of Stream: 0 BMP, 1 JPEG, 2 PNG, 3 TIFF, 4 GIF.
  int32_t ImageType() const { return imageType_; }
  void SetImageType(int32_t value) { imageType_ = value; }

  // Size in pixels; -1 before any load, 0 when the data could not be decoded.
  int32_t Width() const;
  int32_t Height() const;
  // "image/bmp", "image/jpeg", "image/png", "image/gif", "image/tiff" or
  // "image/ico" by the decoded data's format; "Unknown" before a load, for
  // undecodable data and for every other format.
  std::string MimeType() const;
  // Size in bytes of the file FName, 0 when there is none.
  int64_t Size() const;

  // A width x height picture of the whole image, scaled and turned: 90 a
  // quarter counter-clockwise, 180 half, 270 a quarter clockwise; a negative
  // angle counts from 360 once (-90 is 270), and every other angle draws
  // unturned. Callers turning by 90 or 270 pass the sides already swapped.
  // Empty (null) without a decoded image, with a side of 0 or less, or for
  // more than 2^28 pixels.
  QImage GetRotatedThumbnail(int32_t width, int32_t height, int32_t angle) const;

  // The whole image at its size. Without an image yet, first loads one from
  // FName when that file exists, else from the component's own stream when
  // there is one; empty (null) with neither or when nothing decodes.
  QImage Bitmap();
  // Stores `bitmap` as BMP bytes in the component's own stream and decodes
  // the picture from there.
  void SetBitmap(const QImage& bitmap);

  // A new stream holding the image encoded by ImageType's encoder, at
  // position 0; empty when ImageType is outside 0 to 4, there is no decoded
  // image, or the encoder is not available (there is no GIF encoder).
  std::unique_ptr<platform::TMemoryStream> Stream() const;
  // As LoadFromStream.
  void SetStream(platform::TStream& stream) { LoadFromStream(stream); }

 private:
  void DecodeOwnStream();
  void Decode(QImageReader& reader);

  std::optional<QImage> image_;  // the image object: present once a load was tried
  QByteArray format_;            // the decoded data's format, empty when undecodable
  std::string fName_;
  std::unique_ptr<platform::TMemoryStream> stream_;  // bytes a picture was loaded from
  int32_t dc_ = 0;
  int32_t foreGround_ = 0;
  int32_t imageType_ = 0;
};

// Whether pictures can be decoded at all. Qt's image readers are part of the
// program, so always true; callers keep their path for a program without
// them.
inline bool IsGDIPlusAvailable() {
  return true;
}

}  // namespace vt::ui
