/*
 * Builds script values and the shared text buffers beneath them. A text is either a null pointer,
 * which stands for the empty text, or a counted buffer that copies share. The count of holders
 * decides whether a text may be lengthened in place, so whatever keeps a buffer must keep it
 * through the shared pointer.
 */
#include "script/js/value.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

namespace vt::script {

const double kNaN = std::bit_cast<double>(uint64_t{0x7FFFFFFFFFFFFFFF});
const double kInfinity = std::numeric_limits<double>::infinity();
const double kNegInfinity = -std::numeric_limits<double>::infinity();
const double kNegativeZero = std::bit_cast<double>(uint64_t{0x8000000000000000});

namespace {

// One buffer for each one-byte text, shared by every text of that byte:
// splitting a text into its characters or reading it character by character
// allocates nothing per character. Never freed; the table's own hold keeps
// AppendInPlace from ever writing into one.
const std::shared_ptr<std::string>& OneByteText(unsigned char byte) {
  // Built on first use, so texts constructed during static initialization already find the table.
  static const auto* const kTable = [] {
    auto* table = new std::array<std::shared_ptr<std::string>, 256>;
    for (size_t i = 0; i < table->size(); ++i) (*table)[i] = std::make_shared<std::string>(1, static_cast<char>(i));
    return table;
  }();
  return (*kTable)[byte];
}

}  // namespace

// An empty string leaves text_ null, so two empty texts always count as sharing.
TText::TText(std::string text) {
  if (text.size() == 1) {
    text_ = OneByteText(static_cast<unsigned char>(text[0]));
  } else if (!text.empty()) {
    text_ = std::make_shared<std::string>(std::move(text));
  }
}

std::shared_ptr<const std::string> TText::Buffer() const {
  if (text_) return text_;
  return std::make_shared<const std::string>();
}

bool TText::AppendInPlace(std::string_view piece, long holders) {
  // The null test matters when holders is 0, which an empty text's count would match. A lone value
  // holding "a" has a count of 2 because of the table, so holders of 1 is refused.
  if (!text_ || text_.use_count() != holders) return false;
  text_->append(piece);
  return true;
}

const std::string& TText::Empty() {
  static const std::string kEmpty;
  return kEmpty;
}

bool operator==(const TText& a, const TText& b) {
  // Equal texts may sit in different buffers, so a failed pointer comparison still needs the bytes
  // compared.
  return a.Shares(b) || a.Get() == b.Get();
}
bool operator==(const TText& a, std::string_view b) {
  return std::string_view(a.Get()) == b;
}
bool operator==(const TText& a, const char* b) {
  return a.Get() == b;
}
bool operator==(const TText& a, const std::string& b) {
  return a.Get() == b;
}
bool operator<(const TText& a, const TText& b) {
  // Bytes compare as unsigned, so "\xE9" sorts after "z".
  return a.Get() < b.Get();
}
std::ostream& operator<<(std::ostream& out, const TText& text) {
  return out << text.Get();
}

TVart TVart::Null() {
  return TVart{.Kind = vkNull, .Str = {}};
}

TVart TVart::Boolean(bool value) {
  return TVart{.Kind = vkBoolean, .Str = {}, .Bool = value};
}

TVart TVart::String(TText text) {
  return TVart{.Kind = vkString, .Str = std::move(text)};
}

TVart TVart::Number(double value) {
  return TVart{.Kind = vkNumber, .Str = {}, .Num = value};
}

TVart TVart::Object(TJSObject* object) {
  return TVart{.Kind = vkObject, .Str = {}, .Obj = object};
}

TVart TVart::Reference(TJSObject* base, TText name) {
  return TVart{.Kind = vkReference, .Str = std::move(name), .Obj = base};
}

bool IsNaN(double number) {
  return std::isnan(number);
}

bool IsNegativeZero(double number) {
  // Compares bits because -0.0 == 0.0 is true.
  return std::bit_cast<uint64_t>(number) == 0x8000000000000000;
}

}  // namespace vt::script
