#include "script/js/vart_list.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "script/js/data_stack.h"
#include "script/js/errors.h"

namespace vt::script {
namespace {

TEST(VartListTest, KeepsNamesInOrdinalOrder) {
  TVartList list;
  for (const char* name : {"b", "a", "B", "ab", "\xE9", "_", "a0"}) list.Add(name, TVart::Number(1), 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i).Name);
  // Upper case before "_" before lower case; a proper prefix first; bytes
  // above 127 last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "a0", "ab", "b", "\xE9"}));

  size_t index = 99;
  EXPECT_TRUE(list.Find("ab", index));
  EXPECT_EQ(index, 4u);
  EXPECT_FALSE(list.Find("aa", index));
  EXPECT_EQ(index, 4u);  // insertion point
  EXPECT_FALSE(list.Find("zz", index));
  EXPECT_EQ(index, 6u);

  list.Remove(0);
  EXPECT_TRUE(list.Find("_", index));
  EXPECT_EQ(index, 0u);
}

// Insertions and removals far apart and close together, as arrays filled in
// index order and objects emptied by delete make them: order, lookups and
// values stay those of a plain sorted list.
TEST(VartListTest, MixedInsertionsAndRemovalsKeepTheOrder) {
  TVartList list;
  std::map<std::string, double> model;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 4000; ++round) {
    const uint32_t r = next() >> 8;
    const std::string name = round % 3 == 0 ? std::to_string(round) : "n" + std::to_string(r % 700);
    size_t index = 0;
    if (list.Find(name, index)) {
      if (r % 4 == 0) {
        list.Remove(index);
        model.erase(name);
      }
    } else {
      list.Add(name, TVart::Number(round), 0);
      model[name] = round;
    }
  }
  ASSERT_EQ(list.Count(), model.size());
  size_t i = 0;
  for (const auto& [name, value] : model) {
    EXPECT_EQ(list.Item(i).Name, name);
    EXPECT_EQ(list.Item(i).Value.Num, value);
    size_t found = 0;
    EXPECT_TRUE(list.Find(name, found));
    EXPECT_EQ(found, i);
    ++i;
  }
}

// Names longer than a short comparison and names sharing long prefixes,
// looked up right after insertions on either side of the last one: each is
// found where a sorted list has it, and a missing one's place is right.
TEST(VartListTest, FindsLongAndNeighbouringNames) {
  const std::string stem(20, 'p');
  const std::vector<std::string> names = {stem + "b",  stem,     stem + "a", "p",      stem + "\xE9",
                                          stem + "ab", "10",     "9",        "100000", stem.substr(0, 16) + "q",
                                          "1",         "length", "99999",    "0"};
  TVartList list;
  std::map<std::string, size_t> model;
  for (const std::string& name : names) {
    size_t index = 0;
    ASSERT_FALSE(list.Find(name, index)) << name;
    model[name] = 0;
    EXPECT_EQ(index, static_cast<size_t>(std::distance(model.begin(), model.find(name)))) << name;
    list.Insert(index, name, TVart::Number(1), 0);
    for (const auto& entry : model) {
      size_t found = 0;
      ASSERT_TRUE(list.Find(entry.first, found)) << entry.first;
      EXPECT_EQ(list.Item(found).Name, entry.first);
    }
  }
  size_t index = 0;
  EXPECT_FALSE(list.Find(stem + "aa", index));
  EXPECT_EQ(list.Item(index).Name, stem + "ab");
}

// A list is kept in a simpler form while it is small: insertions and
// removals around the size where it changes form keep the names in order
// and their values with them.
TEST(VartListTest, KeepsTheOrderAsASmallListGrowsAndShrinks) {
  const std::vector<std::string> names = {"m", "c", "x", "a", "q", "e", "z", "b", "k", "y", "d", "w"};
  for (size_t size = 1; size <= names.size(); ++size) {
    TVartList list;
    std::map<std::string, double> model;
    auto check = [&] {
      ASSERT_EQ(list.Count(), model.size()) << size;
      size_t i = 0;
      for (const auto& [name, value] : model) {
        EXPECT_EQ(list.Item(i).Name, name) << size;
        EXPECT_EQ(list.Item(i).Value.Num, value) << size;
        ++i;
      }
    };
    for (size_t i = 0; i < size; ++i) {
      list.Add(names[i], TVart::Number(static_cast<double>(i)), 0);
      model[names[i]] = static_cast<double>(i);
    }
    check();
    for (size_t i = 0; i < size; i += 3) {
      size_t index = 0;
      ASSERT_TRUE(list.Find(names[i], index));
      list.Remove(index);
      model.erase(names[i]);
      check();
    }
    list.Add("f", TVart::Number(-1), 0);
    model["f"] = -1;
    check();
  }
}

TEST(VartListTest, GrowsByFourThenSixteenThenAQuarter) {
  TVartList list;
  std::vector<size_t> capacities;
  for (int i = 0; i < 120; ++i) {
    size_t before = list.Capacity();
    list.Add("n" + std::to_string(1000 + i), TVart::Undefined(), 0);
    if (list.Capacity() != before) capacities.push_back(list.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
}

TEST(DataStackTest, PopsInReverseAndRefusesWhenEmpty) {
  TDataStack stack;
  stack.Push(TVart::Number(1));
  stack.Push(TVart::String("two"));
  TVart v;
  stack.Peek(v);
  EXPECT_EQ(v.Str, "two");
  stack.Pop(v);
  EXPECT_EQ(v.Str, "two");
  stack.Pop(v);
  EXPECT_EQ(v.Num, 1);
  EXPECT_THROW(stack.Pop(v), EDataStackEmpty);
  EXPECT_THROW(stack.Drop(), EDataStackEmpty);
  EXPECT_THROW(stack.Peek(v), EDataStackEmpty);
}

}  // namespace
}  // namespace vt::script
