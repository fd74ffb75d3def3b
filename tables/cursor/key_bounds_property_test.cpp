// The bounds of a comparison hold exactly the keys that satisfy it, under
// the index's own key comparison, for random values of every kind of first
// key field, with and without a locale.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "tables/base/key_bounds.h"
#include "tables/cursor/index_keys.h"
#include "tables/cursor/index_keys_test_support.h"
#include "tables/expr/exp_token.h"

namespace vt::tables {
namespace {

using testing::TKeyTable;
using testing::TKeyValue;
using TBytes = std::vector<uint8_t>;

// A text reaches up to 10 bytes before the cut (five pieces of two bytes each), so the limit of 6
// does come into play.
constexpr uint8_t kStringSize = 6;

// Fields: 1 integer, 2 float, 3 date, 4 string, 5 integer (a second key
// field whose bytes the fills reach).
const TKeyTable& Table() {
  static const TKeyTable table({{kFieldTypeInteger, 0},
                                {kFieldTypeFloat, 0},
                                {static_cast<uint8_t>(kFieldTypeDate), 0},
                                {kFieldTypeString, kStringSize},
                                {kFieldTypeInteger, 0}});
  return table;
}

// Draws come from one generator, so adding, dropping or reordering a call changes the values that
// follow it for the same seed.
class TValueSource {
 public:
  explicit TValueSource(uint32_t seed) : random_(seed) {}

  TKeyValue Value(uint16_t field) {
    switch (field) {
      case 1:
        return Pick<int64_t>({INT_MIN, INT_MIN + 1, -1, 0, 1, 5, 6, INT_MAX - 1, INT_MAX},
                             [&] { return int64_t{Between(-20, 20)}; });
      case 2:
        // Quarter steps from -10 to 10 are exact in binary, so equal draws give equal doubles. The
        // edges add both zeros and magnitudes far outside that range.
        return Pick<double>({-1e300, -5.5, -0.0, 0.0, 1e-300, 3.25, 1e300}, [&] { return Between(-40, 40) / 4.0; });
      case 3:
        return Pick<int64_t>({1, 2, 693594, 3652059}, [&] { return int64_t{Between(730000, 730030)}; });
      case 4:
        return Text();
      default:
        // Seven possible values and no null: keys that share their first field often differ here,
        // which shows whether a bound covers whatever follows the first field.
        return int64_t{Between(-3, 3)};
    }
  }

  // Both ends are inclusive, hence the size minus one wherever an index is drawn.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  template <typename T, typename F>
  TKeyValue Pick(std::initializer_list<T> edges, F random) {
    // Of ten rolls, 0 gives null, 1 to 3 one of the edges and 4 to 9 a random value.
    const int roll = Between(0, 9);
    if (roll == 0) return std::monostate{};
    if (roll < 4) return *(edges.begin() + Between(0, static_cast<int>(edges.size()) - 1));
    return random();
  }

  // Case pairs, accents (precomposed, two bytes each), ignorable and
  // punctuation characters, and a lone byte that is no character.
  TKeyValue Text() {
    static const char* const pieces[] = {"a", "A", "b", "B", "e", "E",        "\xC3\xA9", "\xC3\x89", "z",
                                         "Z", "0", "9", " ", "-", "\xC3\x9F", "\x01",     "\xFF"};
    const int roll = Between(0, 9);
    if (roll == 0) return std::monostate{};
    std::string text;
    const int count = Between(0, 5);
    for (int i = 0; i < count; ++i) text += pieces[Between(0, std::size(pieces) - 1)];
    // The cut counts bytes and may split a character: "a" and three accented letters make 7 bytes,
    // and the sixth is then a lone lead byte. It comes before the trimming because it can leave a
    // space at the end.
    if (text.size() > kStringSize) text.resize(kStringSize);
    // Stored trimmed, and an empty text as null.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return std::monostate{};
    return text;
  }

  std::mt19937 random_;
};

struct TVariant {
  const char* name;
  bool unique;
  bool descending;
  bool caseInsensitive;
  bool secondDescending;  // the second key field marked descending
};

// The position in this array goes into the seeds of both tests, so inserting an entry changes the
// values drawn for those behind it.
const TVariant kVariants[] = {
    {"unique", true, false, false, false},
    {"non-unique", false, false, false, false},
    {"descending", false, true, false, false},
    {"case-insensitive", false, false, true, false},
    {"second field descending", false, false, false, true},
};

const uint8_t kOperators[] = {kCodeIsNull, kCodeIsNotNull,    kCodeEqual,     kCodeNotEqual, kCodeGreater,
                              kCodeLess,   kCodeGreaterEqual, kCodeLessEqual, kCodeBetween,  kCodeNotBetween};

// Stores 150 random keys for each locale, first field and variant, then draws up to 60 comparisons
// and lets FindBoundsMismatch check the bounds of each against the stored keys.
TEST(KeyBoundsPropertyTest, BoundsHoldExactlyTheKeysThatSatisfy) {
  for (uint16_t language : {uint16_t{0}, uint16_t{1033}}) {
    for (uint16_t first : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
      for (const TVariant& variant : kVariants) {
        // Field 4 is the only string here, so the flag is tried with that field alone.
        if (variant.caseInsensitive && first != 4) continue;
        const TKeyTable& table = Table();
        const TIndexDefinition definition = table.Index({first, 5}, variant.unique, variant.descending,
                                                        variant.caseInsensitive, {false, variant.secondDescending});
        TIndexKeys keys(language, 0);
        keys.Load(1, definition, table.Fields());
        TKeyBounds bounds(language, 0);
        bounds.SetIndex(keys.BoundIndex());
        const size_t size = keys.KeySize();
        // Distinct for each combination, since the variant index stays below 10: locale 1033,
        // field 4 and variant 3 give 103343.
        const auto seed = static_cast<uint32_t>(language * 100 + first * 10 + (&variant - kVariants));
        TValueSource source(seed);

        // Fields other than the first key field and field 5 stay null. Each call also draws a
        // value for field 5, so even keys of the same constant can differ behind their first
        // field.
        auto makeKey = [&](const TKeyValue& value, int32_t autoInc) {
          std::vector<TKeyValue> values(5);
          values[first - 1u] = value;
          values[4] = source.Value(5);
          TBytes key(size, 0);
          keys.BuildKey(table.Record(values, autoInc).data(), key.data());
          return key;
        };
        std::vector<TKeyValue> sample;
        std::vector<TBytes> stored;
        for (int i = 0; i < 150; ++i) {
          sample.push_back(source.Value(first));
          stored.push_back(makeKey(sample.back(), i + 1));
        }

        for (int round = 0; round < 60; ++round) {
          const uint8_t op = kOperators[source.Between(0, std::size(kOperators) - 1)];
          const bool nullTest = op == kCodeIsNull || op == kCodeIsNotNull;
          // Half of the constants come from the stored sample, so that equality and the edges of
          // ranges really meet stored keys. Nulls are drawn again, as only the null tests go
          // without a constant.
          auto constantValue = [&] {
            TKeyValue value;
            do {
              value =
                  source.Between(0, 1) == 0 ? sample[static_cast<size_t>(source.Between(0, 149))] : source.Value(first);
            } while (!nullTest && std::holds_alternative<std::monostate>(value));
            return value;
          };
          // The range test relies on the numeric order of the operator codes, with kCodeNotEqual
          // lying inside the range and excluded by hand.
          const bool prefixable = op >= kCodeEqual && op <= kCodeLessEqual && op != kCodeNotEqual;
          // 0 compares the whole value; about a third of the eligible string comparisons use the
          // first 1 to 4 instead.
          const uint16_t prefix =
              prefixable && first == 4 && source.Between(0, 2) == 0 ? static_cast<uint16_t>(source.Between(1, 4)) : 0;
          // Exactness is claimed only where KeyBoundsExact says so; other combinations are passed
          // over.
          if (!bounds.KeyBoundsExact(op, prefix)) continue;
          testing::TBoundsCase comparison;
          comparison.op = op;
          comparison.prefix = prefix;
          comparison.constant = makeKey(nullTest ? TKeyValue{} : constantValue(), source.Between(1, 200));
          if (op == kCodeBetween || op == kCodeNotBetween) {
            // Drawn independently of the lower constant, so ranges whose upper end lies below the
            // lower one occur too.
            comparison.upper = makeKey(constantValue(), source.Between(1, 200));
          }
          ASSERT_EQ(testing::FindBoundsMismatch(keys, bounds, comparison, stored), -1)
              << "locale " << language << " field " << first << " " << variant.name << " op " << int{op} << " prefix "
              << prefix << " round " << round;
        }
      }
    }
  }
}

// Fills a probe key behind a prefix once low and once high, and expects the stored keys between
// the two results to be just those that agree with the probe in the prefix.
TEST(KeyBoundsPropertyTest, SearchFillsGiveTheFirstAndLastKeysOfAPrefix) {
  const TKeyTable& table = Table();
  for (uint16_t language : {uint16_t{0}, uint16_t{1033}}) {
    for (const std::vector<uint16_t>& fields : {std::vector<uint16_t>{4, 1}, std::vector<uint16_t>{1, 4}}) {
      for (const TVariant& variant : kVariants) {
        TIndexKeys keys(language, 0);
        keys.Load(1,
                  table.Index(fields, variant.unique, variant.descending, variant.caseInsensitive,
                              {false, variant.secondDescending}),
                  table.Fields());
        TKeyBounds bounds(language, 0);
        bounds.SetIndex(keys.BoundIndex());
        const size_t size = keys.KeySize();
        TValueSource source(static_cast<uint32_t>(language + fields[0] * 7 + (&variant - kVariants)));
        auto record = [&](int32_t autoInc) {
          std::vector<TKeyValue> values(5);
          for (uint16_t field : fields) values[field - 1u] = source.Value(field);
          TBytes key(size, 0);
          keys.BuildKey(table.Record(values, autoInc).data(), key.data());
          return key;
        };
        std::vector<TBytes> stored;
        for (int i = 0; i < 150; ++i) stored.push_back(record(i + 1));
        for (int round = 0; round < 40; ++round) {
          // Number of whole leading key fields in the prefix; with 2, no field is left for a
          // partial string.
          const size_t fieldCount = static_cast<size_t>(source.Between(0, 2));
          // A partial string under a locale is no prefix the collation
          // keeps together (case pairs, ignorable characters).
          const bool partialFits = fieldCount < 2 && fields[fieldCount] == 4 && language == 0;
          const auto partial = static_cast<uint8_t>(partialFits ? source.Between(0, 3) : 0);
          const size_t prefix = keys.PrefixLength(fieldCount, partial);
          // An empty prefix fixes no bytes of the key, so there is nothing to compare.
          if (prefix == 0) continue;
          const TBytes probe = source.Between(0, 1) == 0 ? stored[static_cast<size_t>(source.Between(0, 149))]
                                                         : record(source.Between(1, 200));
          // Both ends start as copies of the probe because FillSearchKey works in place and the
          // prefix has to stay the probe's.
          TBytes first = probe;
          TBytes last = probe;
          keys.FillSearchKey(bounds, first.data(), prefix, false);
          keys.FillSearchKey(bounds, last.data(), prefix, true);
          for (const TBytes& key : stored) {
            const bool inside = keys.CompareKeys(first.data(), key.data(), size) <= 0 &&
                                keys.CompareKeys(key.data(), last.data(), size) <= 0;
            // Tested as an equivalence, so a matching key outside the range fails as well as a
            // foreign key inside it.
            ASSERT_EQ(inside, keys.CompareKeys(key.data(), probe.data(), prefix) == 0)
                << "locale " << language << " fields " << fields[0] << "," << fields[1] << " " << variant.name
                << " prefix " << prefix << " round " << round;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vt::tables
