/*
 * Checks how index definitions are chosen by field list and looked up by name. The lists are built
 * by hand with no dataset behind them, so Update returns at once and Changed notifies nobody. The
 * first test runs a table of lookups against one list, and the second covers duplicate names,
 * missing names and copying.
 */
#include "tables/dataset/index_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/dataset/database_error_test_support.h"

namespace vt::platform {
namespace {

using testing::ErrorOf;

TEST(IndexDefsTest, FindIndexForFieldsPrefersExactListsThenLeadingFields) {
  TIndexDefs defs(nullptr);
  defs.Add("", "FN", ixPrimary | ixCaseInsensitive);
  defs.Add("ByURL", "URLField", 0);
  defs.Add("ByPathSize", "PathField;SizeField", 0);
  defs.Add("ByPath", "PathField", ixDescending);
  // Added before BySizeOnly on purpose: a single pass in list order would return this one for
  // "SizeField".
  defs.Add("BySize", "SizeField;Width", 0);
  defs.Add("BySizeOnly", "SizeField", 0);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    // An empty string is a real expectation here, the unnamed index, so only null can mean that
    // nothing is found.
    const char* index;  // null: none
  };
  const std::vector<Case> cases = {
      {"URLField", false, "ByURL"},
      {"urlfield", false, "ByURL"},        // names ignore case
      {"PathField", false, "ByPathSize"},  // the descending exact match does not qualify
      {"SizeField", false, "BySizeOnly"},  // exact before leading
      {"SizeField;width", false, "BySize"},
      {"Size", false, nullptr},  // a leading name must end at ";"
      {"FN", true, ""},
      {"URLField", true, nullptr},  // not case-insensitive
      {"Height", false, nullptr},
  };
  for (const Case& c : cases) {
    const TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    // A missing definition has no name to read, so the null expectation is compared as a pointer.
    if (c.index == nullptr)
      EXPECT_EQ(def, nullptr) << c.fields;
    else
      EXPECT_EQ(def == nullptr ? "(none)" : def->Name(), c.index) << c.fields;
  }
  EXPECT_EQ(defs.FindIndexForFields("URLField").Name(), "ByURL");
  EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("Height"); }), "No index for fields 'Height'");
}

TEST(IndexDefsTest, NamesAreUniqueAndFound) {
  TIndexDefs defs(nullptr);
  defs.Add("", "FN", ixPrimary);
  defs.Add("", "URL", 0);  // unnamed indexes are not compared
  defs.Add("ByPath", "PathField", ixUnique);
  EXPECT_EQ(ErrorOf([&] { defs.Add("bypath", "X", 0); }), "Duplicate index name 'bypath'");
  // Two unnamed definitions come first, which puts ByPath at position 2.
  EXPECT_EQ(defs.IndexOf("BYPATH"), 2);
  EXPECT_TRUE(defs.Find("ByPath").Has(ixUnique));
  EXPECT_EQ(ErrorOf([&] { defs.Find("ByURL"); }), "Index 'ByURL' not found");
  TIndexDefs copy(nullptr);
  copy.Assign(defs);
  // Three also shows that the rejected "bypath" left nothing in the list.
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy[0].Fields(), "FN");
}

}  // namespace
}  // namespace vt::platform
