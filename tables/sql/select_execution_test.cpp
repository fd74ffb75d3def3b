#include <gtest/gtest.h>

#include "tables/sql/sql_test_support.h"

namespace vt::sql::testing {
namespace {

using namespace vt::tables;

class SelectTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    MakeTable("T1", {Field("A", kFieldTypeInteger), Field("B", kFieldTypeString, 10), Field("C", kFieldTypeSmallInt)},
              {{"1", "x", "10"}, {"2", "y", "20"}, {"3", "x", "NULL"}});
    MakeTable("T2", {Field("A", kFieldTypeInteger), Field("D", kFieldTypeString, 10)},
              {{"1", "one"}, {"3", "three"}, {"4", "four"}});
  }
};

TEST_F(SelectTest, Basics) {
  EXPECT_EQ(Run("SELECT A, B FROM T1"), (TRows{{"1", "x"}, {"2", "y"}, {"3", "x"}}));
  EXPECT_EQ(Columns(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Run("SELECT * FROM T1 WHERE A > 1"), (TRows{{"2", "y", "20"}, {"3", "x", "NULL"}}));
  EXPECT_EQ(Run("SELECT B, SUM(C) FROM T1 GROUP BY B"), (TRows{{"x", "10"}, {"y", "20"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T1 WHERE A > 1"), (TRows{{"2"}}));
  EXPECT_EQ(Run("SELECT T1.A, D FROM T1, T2 WHERE T1.A = T2.A"), (TRows{{"1", "one"}, {"3", "three"}}));
}

}  // namespace
}  // namespace vt::sql::testing
