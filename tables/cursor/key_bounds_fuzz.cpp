// Bounds of comparisons must hold exactly the keys that satisfy them under
// the index's own key comparison, and in byte order a key's successor and
// predecessor must be its neighbours. Input:
//   byte 0  bit 0 locale 1033 (else none), bits 1-2 the first key field
//           (integer, float, date, string), bit 3 descending index, bit 4
//           unique, bit 5 case-insensitive
//   byte 1  the operator (index into the comparison operators)
//   byte 2  the prefix length (low 3 bits, strings only)
//   then values: a marker byte (even: null) and the value's bytes (4 for
//   integers and dates, 8 for floats, a length byte and up to 6 characters
//   for strings); the first one or two are the constants, the rest the
//   stored keys.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tables/base/key_bounds.h"
#include "tables/cursor/index_keys.h"
#include "tables/cursor/index_keys_test_support.h"
#include "tables/expr/exp_token.h"

namespace {

using namespace vt::tables;
using testing::TKeyTable;
using testing::TKeyValue;

constexpr uint8_t kOperators[] = {kCodeIsNull, kCodeIsNotNull,    kCodeEqual,     kCodeNotEqual, kCodeGreater,
                                  kCodeLess,   kCodeGreaterEqual, kCodeLessEqual, kCodeBetween,  kCodeNotBetween};

const TKeyTable& Table() {
  static const TKeyTable table({{kFieldTypeInteger, 0},
                                {kFieldTypeFloat, 0},
                                {static_cast<uint8_t>(kFieldTypeDate), 0},
                                {kFieldTypeString, 6},
                                {kFieldTypeInteger, 0}});
  return table;
}

class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  void Bytes(void* out, size_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) bytes[i] = Byte();
  }

  TKeyValue Value(uint16_t field) {
    if ((Byte() & 1) == 0) return std::monostate{};
    switch (field) {
      case 2: {
        double d;
        Bytes(&d, sizeof d);
        if (std::isnan(d)) return std::monostate{};  // no value orders a NaN
        return d;
      }
      case 4: {
        std::string text(Byte() % 7, '\0');
        Bytes(text.data(), text.size());
        text.resize(strnlen(text.c_str(), text.size()));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) return std::monostate{};
        return text;
      }
      default: {
        int32_t n;
        Bytes(&n, sizeof n);
        return int64_t{n};
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void CheckByteOrderSteps(const TKeyBounds& bounds, const std::vector<uint8_t>& key) {
  const size_t size = key.size();
  std::vector<uint8_t> next = key;
  bounds.KeySuccessor(next.data(), size);
  const bool top = std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 255; });
  if (top ? next != key : std::memcmp(next.data(), key.data(), size) <= 0) std::abort();
  if (!top) {
    bounds.KeyPredecessor(next.data(), size);
    if (next != key) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TReader reader(data, size);
  const uint8_t shape = reader.Byte();
  const uint16_t language = (shape & 1) != 0 ? 1033 : 0;
  const auto first = static_cast<uint16_t>(1 + ((shape >> 1) & 3));
  const bool descending = (shape & 8) != 0;
  const bool unique = (shape & 16) != 0;
  const bool caseInsensitive = (shape & 32) != 0;
  const uint8_t op = kOperators[reader.Byte() % std::size(kOperators)];
  const uint8_t prefixByte = reader.Byte();
  const auto prefix = static_cast<uint16_t>(first == 4 ? prefixByte & 7 : 0);

  const TKeyTable& table = Table();
  TIndexKeys keys(language, 0);
  keys.Load(1, table.Index({first, 5}, unique, descending, caseInsensitive), table.Fields());
  TKeyBounds bounds(language, 0);
  bounds.SetIndex(keys.BoundIndex());
  int32_t autoInc = 0;
  auto makeKey = [&](const TKeyValue& value) {
    std::vector<TKeyValue> values(5);
    values[first - 1u] = value;
    values[4] = int64_t{autoInc % 3};
    std::vector<uint8_t> key(keys.KeySize(), 0);
    keys.BuildKey(table.Record(values, ++autoInc).data(), key.data());
    return key;
  };

  const bool nullTest = op == kCodeIsNull || op == kCodeIsNotNull;
  testing::TBoundsCase comparison;
  comparison.op = op;
  comparison.prefix = prefix;
  comparison.constant = makeKey(reader.Value(first));
  if (op == kCodeBetween || op == kCodeNotBetween) comparison.upper = makeKey(reader.Value(first));
  // A null constant never reaches the bounds but through "is null".
  const bool nullConstant = comparison.constant[0] == 0 || (!comparison.upper.empty() && comparison.upper[0] == 0);
  std::vector<std::vector<uint8_t>> stored;
  while (!reader.AtEnd() && stored.size() < 64) stored.push_back(makeKey(reader.Value(first)));

  if (language == 0) {
    CheckByteOrderSteps(bounds, comparison.constant);
    for (const auto& key : stored) CheckByteOrderSteps(bounds, key);
  }
  if ((nullTest || !nullConstant) && bounds.KeyBoundsExact(op, prefix) &&
      testing::FindBoundsMismatch(keys, bounds, comparison, stored) != -1) {
    std::abort();
  }
  return 0;
}
