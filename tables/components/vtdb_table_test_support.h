// What the table component's tests share: a fixture with tables in a
// temporary folder, and the program's own tables as the crawl engine and
// the main window declare them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_dataset_test_support.h"
#include "tables/components/vtdb_session.h"
#include "tables/components/vtdb_table.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::testing {

inline constexpr char kOpenDataSet[] = "Cannot perform this operation on an open dataset";

class TableTest : public vt::testing::TempFolderTest {
 protected:
  void TearDown() override {
    tables_.clear();
    DefaultSession().SetActive(false);
    TempFolderTest::TearDown();
  }

  // A closed table `name` of the test's folder.
  TVTDBTable& Table(const std::string& name) {
    tables_.push_back(std::make_unique<TVTDBTable>(nullptr));
    TVTDBTable& table = *tables_.back();
    table.SetDatabaseName(Home());
    table.SetTableName(name);
    return table;
  }

  // The crawl engine's URL table as it first creates it: "FN" string 250,
  // "URL" memo, the primary index case-insensitive on "FN".
  TVTDBTable& UrlTable(const std::string& name = "URL2s.dat") {
    TVTDBTable& table = Table(name);
    table.FieldDefs().Add("FN", platform::TFieldType::ftString, 250);
    table.FieldDefs().Add("URL", platform::TFieldType::ftMemo);
    table.IndexDefs().Add("", "FN", platform::ixPrimary | platform::ixCaseInsensitive);
    return table;
  }

  // The URL table restructured as the crawl engine brings it up to date.
  static void DefineUrl2s(TVTDBTable& table) {
    TRestructureFieldDefs& fields = table.RestructureFieldDefs();
    fields.Clear();
    fields.AddFieldDef("FN", platform::TFieldType::ftString, 250, false, "", "", "", "", 0, 1);
    fields.AddFieldDef("URL", platform::TFieldType::ftMemo, 0, false, "", "", "", "", 0, 2);
    TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
    indexes.Clear();
    indexes.AddIndexDef("", "FN", platform::ixPrimary | platform::ixCaseInsensitive, 3);
  }

  static void AlterToUrl2s(TVTDBTable& table) {
    table.AlterTable(1033, 0, 1, 0, false, "", "", 64, -1, "", nullptr, "", "", false);
  }

  // The main window's file map: no primary key, "ByURL" and "ByPath".
  TVTDBTable& FileMapTable(const std::string& name = "FileMap") {
    using platform::TFieldType;
    TVTDBTable& table = Table(name);
    platform::TFieldDefs& defs = table.FieldDefs();
    defs.Add("URLField", TFieldType::ftString, 250);
    defs.Add("PathField", TFieldType::ftString, 250);
    defs.Add("MIMEField", TFieldType::ftString, 20);
    defs.Add("SizeField", TFieldType::ftInteger);
    defs.Add("HeightField", TFieldType::ftInteger);
    defs.Add("WidthField", TFieldType::ftInteger);
    defs.Add("ThumbField", TFieldType::ftBlob);
    defs.Add("Scale", TFieldType::ftFloat);
    defs.Add("RotateAngle", TFieldType::ftFloat);
    table.IndexDefs().Add("ByURL", "URLField", 0);
    table.IndexDefs().Add("ByPath", "PathField", 0);
    return table;
  }

  // The main window's path cache, its names declared 250 long.
  TVTDBTable& PathCacheTable(int nameSize = 250) {
    using platform::TFieldType;
    TVTDBTable& table = Table("Cache");
    table.FieldDefs().Add("Path", TFieldType::ftString, nameSize);
    table.FieldDefs().Add("Name", TFieldType::ftString, nameSize);
    table.FieldDefs().Add("Parent", TFieldType::ftLargeint);
    table.IndexDefs().Add("Index", "Path", 0);
    return table;
  }

  std::vector<std::unique_ptr<TVTDBTable>> tables_;
};

}  // namespace vt::tables::testing
