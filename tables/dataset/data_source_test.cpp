/*
 * Checks the event chain from dataset through source to link, and the master/detail pairing built
 * on it, using in-memory datasets. Two helpers carry the tests: TLogLink turns the hooks it
 * overrides into log words, and MasterDetail joins two datasets through one source. A test drives
 * a dataset by its public calls and then compares the log, the detail's visible rows or the
 * pointers left after a deletion.
 */
#include "tables/dataset/data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/dataset/database_error_test_support.h"
#include "tables/dataset/test_dataset.h"

namespace vt::platform {
namespace {

using testing::TTestDataSet;

using testing::ErrorOf;

// The overrides do not call the inherited hooks, so one event leaves one word; the inherited
// DataSetScrolled would go on to DataSetChanged.
class TLogLink : public TDataLink {
 public:
  explicit TLogLink(std::vector<std::string>& log) : log_(log) {}

 protected:
  void ActiveChanged() override { log_.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log_.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { log_.push_back("changed"); }
  void DataSetScrolled(int) override { log_.push_back("scrolled"); }
  // A null field means the whole record and logs "record " with the trailing blank, which the Edit
  // case below expects.
  void RecordChanged(TField* field) override { log_.push_back("record " + (field ? field->FieldName() : "")); }
  void UpdateData() override { log_.push_back("update"); }

 private:
  // Held by reference, so the log must be declared before the link and outlive it.
  std::vector<std::string>& log_;
};

// Master row i owns i detail rows, 1 + 2 + 3 = 6 in all; master 3, for example, has d30, d31 and
// d32. A detail count of 6 therefore means that no range is applied.
struct MasterDetail {
  MasterDetail() {
    for (int i = 1; i <= 3; ++i) master.AddRow({TVariant(i), TVariant("m" + std::to_string(i))});
    for (int i = 1; i <= 3; ++i)
      for (int k = 0; k < i; ++k) detail.AddRow({TVariant(i), TVariant("d" + std::to_string(i * 10 + k))});
    source.SetDataSet(&master);
    detail.SetMaster(&source, "Id", "MasterId");
  }
  // Walks the detail from the start and leaves it at its end, so calling this moves the detail's
  // cursor.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    for (detail.First(); !detail.Eof(); detail.Next()) items.push_back(detail.FieldByName("Item")->AsString());
    return items;
  }
  // Members are destroyed in reverse order: the source goes first, while both datasets it connects
  // still exist.
  TTestDataSet master{{{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10}}};
  TTestDataSet detail{{{"MasterId", TFieldType::ftInteger}, {"Item", TFieldType::ftString, 10}}};
  TDataSource source{nullptr};
};

TEST(DataSourceTest, DetailFollowsTheMastersCurrentRecord) {
  MasterDetail md;
  md.detail.Open();
  EXPECT_EQ(md.detail.RecordCount(), 6);  // master closed: no range
  md.master.Open();
  EXPECT_EQ(md.Items(), (std::vector<std::string>{"d10"}));
  md.master.Next();
  EXPECT_EQ(md.Items(), (std::vector<std::string>{"d20", "d21"}));
  md.master.Last();
  EXPECT_EQ(md.detail.RecordCount(), 3);
  // Changing the key field of the master moves the detail with it.
  md.master.Edit();
  // The write is not posted; the detail follows the value in the edit buffer, and Cancel below
  // brings back key 3 and its three rows.
  md.master.FieldByName("Id")->SetAsInteger(1);
  EXPECT_EQ(md.Items(), (std::vector<std::string>{"d10"}));
  md.master.FieldByName("Name")->SetAsString("other");  // not a link field: no change
  md.master.Cancel();
  EXPECT_EQ(md.detail.RecordCount(), 3);
  md.master.Close();
  EXPECT_EQ(md.detail.RecordCount(), 6);
}

TEST(DataSourceTest, MasterScrollPostsThePendingDetailEdit) {
  MasterDetail md;
  md.master.Open();
  md.detail.Open();
  EXPECT_EQ(md.detail.RecordCount(), 1);  // opened inside the master's range
  md.detail.Edit();
  md.detail.FieldByName("Item")->SetAsString("edited");
  // Next runs the master's CheckBrowseMode, whose event reaches the detail before the master
  // moves. The detail was written to, so its edit is posted and not cancelled.
  md.master.Next();
  EXPECT_EQ(md.detail.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(md.detail.Rows()[0].values[1].AsString(), "edited");
}

TEST(DataSourceTest, CircularLinksAreRefused) {
  MasterDetail md;  // detail follows source -> master
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(&md.detail);
  // The master may not follow the detail's source: the detail follows it.
  EXPECT_TRUE(md.master.IsLinkedTo(&detailSource));
  EXPECT_TRUE(md.detail.IsLinkedTo(&detailSource));
  TTestDataSet other({{"Id", TFieldType::ftInteger}});
  TDataSource otherSource(nullptr);
  otherSource.SetDataSet(&other);
  EXPECT_FALSE(md.master.IsLinkedTo(&otherSource));
  EXPECT_FALSE(other.IsLinkedTo(&md.source));
  // The detail already follows this source through its master link, so the call throws and the old
  // dataset stays connected.
  EXPECT_EQ(ErrorOf([&] { md.source.SetDataSet(&md.detail); }), "Circular data links are not allowed");
  EXPECT_EQ(md.source.DataSet(), &md.master);
  EXPECT_TRUE(md.source.IsLinkedTo(&md.detail));
  EXPECT_FALSE(md.source.IsLinkedTo(&md.master));
}

TEST(DataSourceTest, LinksHearStateScrollAndUpdates) {
  TTestDataSet ds({{"Id", TFieldType::ftInteger}});
  // The cases below make four moves in total (1, then 2, then 1), so five rows keep them all short
  // of the end.
  for (int i = 1; i <= 5; ++i) ds.AddRow({TVariant(i)});
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  TLogLink link(log);
  link.SetDataSource(&source);
  int stateChanges = 0;
  source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  struct Case {
    const char* action;
    std::function<void()> run;
    std::vector<std::string> heard;
  };
  // The cases share one dataset and run in order; each starts from the state the previous one
  // left.
  const std::vector<Case> cases = {
      {"Open", [&] { ds.Open(); }, {"active"}},
      {"Next", [&] { ds.Next(); }, {"scrolled"}},
      {"Edit", [&] { ds.Edit(); }, {"editing", "record "}},
      {"write", [&] { ds.FieldByName("Id")->SetAsInteger(9); }, {"record Id"}},
      {"Post", [&] { ds.Post(); }, {"update", "browsing", "changed"}},
      {"disabled",
       [&] {
         ds.DisableControls();
         ds.Next();
         ds.Next();
         ds.EnableControls();
       },
       {"changed"}},
      {"source disabled",
       [&] {
         source.SetEnabled(false);
         ds.Next();
         source.SetEnabled(true);
       },
       {"inactive", "active"}},
      {"Close", [&] { ds.Close(); }, {"inactive"}},
  };
  for (const Case& c : cases) {
    log.clear();
    c.run();
    EXPECT_EQ(log, c.heard) << c.action;
  }
  EXPECT_GT(stateChanges, 4);
}

TEST(DataSourceTest, AutoEditAndFreeingInEitherOrder) {
  auto* ds = new TTestDataSet({{"Id", TFieldType::ftInteger}});
  ds->AddRow({TVariant(1)});
  auto* source = new TDataSource(nullptr);
  source->SetDataSet(ds);
  std::vector<std::string> log;
  TLogLink link(log);
  link.SetDataSource(source);
  ds->Open();
  EXPECT_TRUE(link.Edit());  // AutoEdit puts the dataset into dsEdit
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  ds->Cancel();
  source->SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  delete ds;  // the source forgets it
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  delete source;  // the link forgets it
  EXPECT_EQ(link.DataSource(), nullptr);

  TTestDataSet kept({{"Id", TFieldType::ftInteger}});
  auto* gone = new TDataSource(nullptr);
  gone->SetDataSet(&kept);
  delete gone;  // the dataset no longer reports to it
  // Opening and closing both send state events, which would reach the deleted source if it were
  // still in the dataset's list.
  kept.Open();
  kept.Close();
}

}  // namespace
}  // namespace vt::platform
