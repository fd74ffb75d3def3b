/*
 * Writes and reads the text form of the player's calls, and works out volumes and player
 * rectangles from plain values. FLVInvokeText and ParseFLVInvoke mirror each other: an argument
 * escaped by the first comes back unchanged from the second. Nothing here keeps state between
 * calls.
 */
#include "ui/main/media/flv_calls.h"

#include <QXmlStreamReader>
#include <cmath>

#include "foundation/text/markup_escape.h"

namespace vt::ui {

namespace {}  // namespace

// Only the argument is escaped; `function` is written as it stands, so it must be free of markup
// characters.
std::string FLVInvokeText(const std::string& function, const std::string& argument) {
  return "<invoke name=\"" + function + "\" returntype=\"xml\"><arguments><string>" +
         foundation::EscapeMarkup(argument, foundation::TQuotes::kKeep) + "</string></arguments></invoke>";
}

std::optional<TFLVCall> ParseFLVInvoke(const std::string& request) {
  QXmlStreamReader reader(QByteArray::fromStdString(request));
  TFLVCall call;
  bool invoke = false;
  // Reading goes on to the end of the text even once the name and argument are found, so a request
  // cut off later still ends in hasError() and is refused.
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    if (reader.name() == u"invoke") {
      invoke = true;
      call.Function = reader.attributes().value(QStringLiteral("name")).toString().toStdString();
    } else if (reader.name() == u"string" && invoke && !call.Argument) {
      // An empty string element gives a present but empty argument, unlike a call with none.
      call.Argument = reader.readElementText().toStdString();
    }
  }
  if (reader.hasError() || !invoke || call.Function.empty()) return std::nullopt;
  return call;
}

int FLVVolumeOfArgument(const std::string& argument) {
  size_t digits = 0;
  int volume = 0;
  while (digits < argument.size() && argument[digits] >= '0' && argument[digits] <= '9') {
    // Adding stops once the value passes 100, so a long run of digits cannot overflow the int:
    // "250" goes 2, 25, 250 and is returned as 100.
    if (volume <= 100) volume = volume * 10 + (argument[digits] - '0');
    ++digits;
  }
  if (digits == 0) return 100;
  return volume > 100 ? 100 : volume;
}

TPlayerRect PlayerRect(int mediaWidth, int mediaHeight, double aspect, int areaWidth, int areaHeight) {
  // A movie whose size is not known would get a player of no size: it
  // takes the whole area.
  if (mediaWidth < 1 || mediaHeight < 1) return {0, 0, areaWidth, areaHeight};
  if (mediaWidth > areaWidth || mediaHeight > areaHeight) {
    TPlayerRect rect{0, 0, areaWidth, areaHeight};
    if (areaWidth <= 0 || areaHeight <= 0 || !(aspect > 0)) return rect;
    const double areaAspect = static_cast<double>(areaWidth) / areaHeight;
    // For 1600x900 in 800x600, 1.78 is above 1.33, so the width stays 800, the height becomes 450
    // and Top is 75.
    if (aspect > areaAspect) {
      const int height = static_cast<int>(std::lround(areaWidth / aspect));
      if (height < areaHeight) {
        rect.Height = height;
        rect.Top = (areaHeight - height) / 2;
      }
    } else if (aspect < areaAspect) {
      const int width = static_cast<int>(std::lround(areaHeight * aspect));
      if (width < areaWidth) {
        rect.Width = width;
        rect.Left = (areaWidth - width) / 2;
      }
    }
    return rect;
  }
  return {(areaWidth - mediaWidth) / 2, (areaHeight - mediaHeight) / 2, mediaWidth, mediaHeight};
}

}  // namespace vt::ui
