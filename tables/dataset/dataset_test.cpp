/*
 * Exercises the dataset framework through TTestDataSet, whose rows live in a plain vector the
 * tests can read and change behind its back. A test usually fills the store, attaches a TGridLink
 * through a TDataSource to enlarge the buffer ring, opens the dataset, and then compares what the
 * fields report with the rows in the store. ExpectRingConsistent does that comparison for the
 * whole ring, while ErrorOf turns a raised error into its text so that failures can be checked
 * like values. Several tests run tables of steps in which each step starts from the state the
 * previous one left, so their order matters.
 */
#include "tables/dataset/dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/dataset/data_source.h"
#include "tables/dataset/database_error_test_support.h"
#include "tables/dataset/test_dataset.h"

namespace vt::platform {
namespace {

using testing::TColumn;
using testing::TTestDataSet;

using testing::ErrorOf;

// A link that asks for `count` buffers, as a grid would.
class TGridLink : public TDataLink {
 public:
  // The buffer count is set before the link joins the source, so the dataset finds the full
  // request already there when the link arrives. The second link in
  // BufferCountFollowsTheLargestLinkRequest joins an open dataset this way and must take effect at
  // once.
  TGridLink(TDataSource& source, int count) {
    SetBufferCount(count);
    SetDataSource(&source);
  }
  int scrolls = 0;
  int changes = 0;

 protected:
  void DataSetScrolled(int) override { ++scrolls; }
  void DataSetChanged() override { ++changes; }
};

// Two columns shared by most tests. The 20 characters of Name hold the longest text Fill makes,
// "r1000".
std::vector<TColumn> IdName() {
  return {{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}};
}

// Rows 1..n with Id = n and Name = "r<n>".
void Fill(TTestDataSet& ds, int n) {
  // Row n lands at index n - 1 of the store, which the tests rely on when they erase by position:
  // Id 301 is at begin() + 300.
  for (int i = 1; i <= n; ++i) ds.AddRow({TVariant(i), TVariant("r" + std::to_string(i))});
}

// The ring's buffers hold consecutive rows of the store, the active one is
// the current record, and the cursor is where the ring says it is.
void ExpectRingConsistent(TTestDataSet& ds) {
  // A failed ASSERT returns from this helper only, so the calling test goes on. Call it on an
  // unfiltered dataset with no insert pending, since it expects neighbouring buffers to be
  // neighbours in the store and the active one to have a row there.
  int count = ds.BufferedRecordCount();
  ASSERT_GT(count, 0);
  const auto& rows = ds.Rows();
  // Finds a row by its row id rather than by the Id column; -1 means the store no longer has it,
  // which the checks below report as a failure.
  auto indexOf = [&](int64_t id) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return static_cast<int>(i);
    return -1;
  };
  // Only the first buffer is located freely, and the others must follow from it. With record 500
  // active in buffer 4 of ten, the first buffer is at index 495, the last at 504, and the active
  // one at 499, where Id is 500.
  int first = indexOf(ds.BufferRowId(0));
  ASSERT_GE(first, 0);
  for (int i = 1; i < count; ++i) EXPECT_EQ(indexOf(ds.BufferRowId(i)), first + i) << "buffer " << i;
  // The left side is read through the active buffer and the right side straight from the store, so
  // a stale buffer shows up even when the row ids agree.
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), rows[first + ds.ActiveRecord()].values[0].AsInteger());
}

TEST(DataSetFrameworkTest, StateTransitions) {
  TTestDataSet ds(IdName());
  Fill(ds, 3);
  // One action with the state and error it must leave behind. The steps share one dataset, so
  // moving or dropping one changes the starting point of those after it.
  struct Step {
    const char* action;
    std::function<void()> run;
    TDataSetState state;
    const char* error;  // "" when the step succeeds
  };
  // Looks the field up when a step runs, because the table of steps is built while the dataset is
  // still closed.
  auto name = [&] { return ds.FieldByName("Name"); };
  const std::vector<Step> steps = {
      {"Edit closed", [&] { ds.Edit(); }, TDataSetState::dsInactive,
       "Cannot perform this operation on a closed dataset"},
      {"Open", [&] { ds.Open(); }, TDataSetState::dsBrowse, ""},
      {"write in browse", [&] { name()->SetAsString("x"); }, TDataSetState::dsBrowse,
       "Dataset not in edit or insert mode"},
      {"Post in browse", [&] { ds.Post(); }, TDataSetState::dsBrowse, "Dataset not in edit or insert mode"},
      {"Edit", [&] { ds.Edit(); }, TDataSetState::dsEdit, ""},
      {"Edit again", [&] { ds.Edit(); }, TDataSetState::dsEdit, ""},
      {"write", [&] { name()->SetAsString("x"); }, TDataSetState::dsEdit, ""},
      {"Post", [&] { ds.Post(); }, TDataSetState::dsBrowse, ""},
      {"Insert", [&] { ds.Insert(); }, TDataSetState::dsInsert, ""},
      {"Cancel", [&] { ds.Cancel(); }, TDataSetState::dsBrowse, ""},
      {"Append", [&] { ds.Append(); }, TDataSetState::dsInsert, ""},
      {"Next posts nothing unmodified", [&] { ds.Next(); }, TDataSetState::dsBrowse, ""},
      {"Edit then scroll posts",
       [&] {
         // The unmodified append before this was dropped by Next and left row 3 current. The edit
         // therefore goes to row 3, and Prior has to post "y" before it moves to row 2.
         ds.Edit();
         name()->SetAsString("y");
         ds.Prior();
       },
       TDataSetState::dsBrowse, ""},
      {"Delete while inserting cancels",
       [&] {
         // Deleting during an insert drops the pending record and must not touch a stored one,
         // which the row count of 3 after the loop confirms.
         ds.Insert();
         ds.Delete();
       },
       TDataSetState::dsBrowse, ""},
      {"block reading", [&] { ds.SetBlockReadSizeValue(10); }, TDataSetState::dsBlockRead, ""},
      {"block reading ends", [&] { ds.SetBlockReadSizeValue(0); }, TDataSetState::dsBrowse, ""},
      {"FieldDefs while open", [&] { ds.Fields().Add(std::make_unique<TIntegerField>()); }, TDataSetState::dsBrowse,
       "Cannot perform this operation on an open dataset"},
      {"Close", [&] { ds.Close(); }, TDataSetState::dsInactive, ""},
      {"Close again", [&] { ds.Close(); }, TDataSetState::dsInactive, ""},
  };
  // State is compared after failing steps as well, since a refused call must leave the dataset
  // where it was.
  for (const Step& s : steps) {
    EXPECT_EQ(ErrorOf(s.run), s.error) << s.action;
    EXPECT_EQ(ds.State(), s.state) << s.action;
  }
  EXPECT_EQ(ds.Rows().size(), 3u);  // nothing appended or lost on the way
  EXPECT_EQ(ds.Rows()[0].values[1].AsString(), "x");
  EXPECT_EQ(ds.Rows()[2].values[1].AsString(), "y");  // the cancelled append left the last row current
}

TEST(DataSetFrameworkTest, TemporaryStatesHoldOnlyForTheirCall) {
  std::vector<TColumn> columns = IdName();
  TTestDataSet ds(columns);
  Fill(ds, 4);
  // Fields added by hand replace the default ones, so Id and Name have to be created from their
  // definitions too. Update fills those definitions while the dataset is closed, which is also the
  // only time Fields().Add accepts a field.
  ds.FieldDefs().Update();
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs()[i].CreateField(ds);
  auto calc = std::make_unique<TIntegerField>();
  // The name is set before Add, because Add checks it against the fields already there.
  calc->SetFieldName("Twice");
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.Fields().Add(std::move(calc));
  std::vector<TDataSetState> seen;
  // Writing Twice works here because the handler runs in dsCalcFields; the same kind of write in
  // browse state is refused. Each call also records the state it ran in.
  ds.OnCalcFields = [&](TDataSet& d) {
    seen.push_back(d.State());
    d.FieldByName("Twice")->SetAsInteger(d.FieldByName("Id")->AsInteger() * 2);
  };
  ds.SetOnFilterRecordValue([&](TDataSet& d, bool& accept) {
    seen.push_back(d.State());
    accept = d.FieldByName("Id")->AsInteger() % 2 == 0;
  });
  ds.Open();
  // Filtering is still off during Open, so the first recorded state comes from calculating fields.
  // The list is then cleared, so that the search for dsFilter sees only what switching the filter
  // on caused.
  EXPECT_EQ(seen.front(), TDataSetState::dsCalcFields);
  seen.clear();
  // Of the Ids 1 to 4 the handler accepts 2 and 4. That gives a count of 2, and the current record
  // becomes Id 2 with Twice at 4.
  ds.SetFilteredValue(true);
  EXPECT_NE(std::find(seen.begin(), seen.end(), TDataSetState::dsFilter), seen.end());
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName("Twice")->AsInteger(), 4);
  ds.Edit();
  // Reading the old value enters dsOldValue for that one call, so the state must be dsEdit again
  // right after it.
  EXPECT_EQ(ds.FieldByName("Id")->OldValue().AsInteger(), 2);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  ds.Cancel();
}

TEST(DataSetFrameworkTest, TenBufferRingScrollsOverAThousandRows) {
  TTestDataSet ds(IdName());
  Fill(ds, 1000);
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TGridLink grid(source, 10);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), 10);
  EXPECT_EQ(ds.BufferedRecordCount(), 10);
  EXPECT_EQ(ds.ActiveRecord(), 0);
  EXPECT_TRUE(ds.Bof());
  ExpectRingConsistent(ds);

  // Inside the ring the active record moves without reading.
  int reads = ds.GetRecordCalls();
  EXPECT_EQ(ds.MoveBy(5), 5);
  EXPECT_EQ(ds.GetRecordCalls(), reads);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 6);

  // Walking to the end reads each further row once and keeps the ring whole.
  int visited = 6;
  // The ring already holds Ids 1 to 10, so the walk has 990 rows left to read. The bound of 992
  // leaves two more calls for finding the end.
  reads = ds.GetRecordCalls();
  while (true) {
    ds.Next();
    // Eof turns true only when Next finds nothing further, so row 1000 has been counted before the
    // loop ends.
    if (ds.Eof()) break;
    ++visited;
    ASSERT_EQ(ds.FieldByName("Id")->AsInteger(), visited);
    // The check searches the store for each buffer, so it runs only on multiples of 97, ten times
    // during this walk.
    if (visited % 97 == 0) ExpectRingConsistent(ds);
  }
  EXPECT_EQ(visited, 1000);
  EXPECT_EQ(ds.ActiveRecord(), 9);
  EXPECT_LE(ds.GetRecordCalls() - reads, 1000 - 10 + 2);
  EXPECT_EQ(ds.MoveBy(1), 0);  // at the end: stays
  ExpectRingConsistent(ds);

  // And back to the start.
  int back = 1000;
  // Bof works like Eof above: it is set by the Prior that cannot move, after Id 1 has been
  // counted.
  while (true) {
    ds.Prior();
    if (ds.Bof()) break;
    --back;
    ASSERT_EQ(ds.FieldByName("Id")->AsInteger(), back);
  }
  EXPECT_EQ(back, 1);
  EXPECT_EQ(ds.ActiveRecord(), 0);

  ds.Last();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 1000);
  EXPECT_EQ(ds.ActiveRecord(), 9);
  EXPECT_TRUE(ds.Eof());
  ExpectRingConsistent(ds);
  // MoveBy returns the signed distance really moved. Going back 995 from Id 1000 reaches Id 5, far
  // outside the ring, so the buffers have to be read anew.
  EXPECT_EQ(ds.MoveBy(-995), -995);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 5);
  ExpectRingConsistent(ds);
  EXPECT_GT(grid.scrolls, 0);

  ds.SetRecNo(500);  // centred
  EXPECT_EQ(ds.RecNo(), 500);
  // Centring ten buffers puts four rows before the current one and five after it, so the ring
  // holds Ids 496 to 505.
  EXPECT_EQ(ds.ActiveRecord(), 4);
  ExpectRingConsistent(ds);
}

TEST(DataSetFrameworkTest, ResyncAfterChangesBehindTheRing) {
  TTestDataSet ds(IdName());
  Fill(ds, 1000);
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TGridLink grid(source, 10);
  ds.Open();
  ds.SetRecNo(300);
  int activeBefore = ds.ActiveRecord();

  // Rows next to the current one vanish and appear elsewhere.
  auto& rows = ds.MutableRows();
  // The higher index is erased first so that the lower one still names Id 298. Afterwards Id 300
  // sits at index 298, and inserting at 299 puts row 5000 directly behind it.
  rows.erase(rows.begin() + 300);  // Id 301
  rows.erase(rows.begin() + 297);  // Id 298
  rows.insert(rows.begin() + 299, TTestDataSet::TRow{5000, {TVariant(5000), TVariant("new")}});
  // Resync reads around the cursor, so the cursor must first be put on the record of the active
  // buffer; after scrolling within the ring it may stand elsewhere.
  ds.UpdateCursorPos();
  ds.Resync(rmNone);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 300);
  EXPECT_EQ(ds.ActiveRecord(), activeBefore);  // keeps its place in the ring
  ExpectRingConsistent(ds);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 5000);

  // Next moved the active record to buffer 5. Unlike rmNone, which keeps the place, rmCenter
  // brings it back to buffer 4.
  ds.Resync(rmCenter);
  EXPECT_EQ(ds.ActiveRecord(), 4);
  ExpectRingConsistent(ds);

  // The current row itself removed: exact fails, inexact takes the next.
  ds.UpdateCursorPos();
  // The current row is now the inserted 5000. It is looked up by row id, as its position is no
  // longer simply Id - 1, and the loop stops once erase has shifted the rows behind it.
  int64_t id = ds.CursorRowId();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) {
      rows.erase(rows.begin() + static_cast<long>(i));
      break;
    }
  EXPECT_EQ(ErrorOf([&] { ds.Resync(rmExact); }), "Record not found");
  // Rows this near the start were not touched by the earlier changes, so First and MoveBy(8) give
  // Id 9 at index 8. Refresh cannot find that row again and settles on the following one, Id 10.
  ds.First();
  ds.MoveBy(8);
  ds.UpdateCursorPos();
  rows.erase(rows.begin() + 8);  // Id 9, the current row
  ds.Refresh();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 10);
  ExpectRingConsistent(ds);
}

TEST(DataSetFrameworkTest, InsertPostAndDeleteKeepTheRingInStep) {
  TTestDataSet ds(IdName());
  Fill(ds, 30);
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TGridLink grid(source, 10);
  ds.Open();
  // The insert goes before the current record, so the posted row takes index 3 and pushes Id 4 to
  // index 4, where Next finds it.
  ds.MoveBy(3);  // Id 4
  ds.Insert();
  EXPECT_EQ(ds.RecNo(), -1);  // not yet a record of the table
  EXPECT_TRUE(ds.GetBookmark().empty());
  ds.FieldByName("Id")->SetAsInteger(100);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 100);
  EXPECT_EQ(ds.Rows()[3].values[0].AsInteger(), 100);  // inserted before Id 4
  ExpectRingConsistent(ds);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 4);

  ds.Delete();
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 5);  // the following record
  ExpectRingConsistent(ds);
  ds.Last();
  ds.Delete();  // the last row: the one before it becomes current
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 29);
  ExpectRingConsistent(ds);

  ds.Append();
  ds.FieldByName("Id")->SetAsInteger(200);
  ds.Post();
  EXPECT_EQ(ds.Rows().back().values[0].AsInteger(), 200);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 200);
  ExpectRingConsistent(ds);
  // The 30 rows gained one by Insert, lost two by Delete and gained one by Append.
  EXPECT_EQ(ds.RecordCount(), 30);

  // Shrinking the ring keeps the current record.
  grid.SetBufferCount(3);
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 200);
  ExpectRingConsistent(ds);
}

TEST(DataSetFrameworkTest, BufferCountFollowsTheLargestLinkRequest) {
  TTestDataSet ds(IdName());
  Fill(ds, 20);
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TGridLink small(source, 4);  // asked while closed: taken up on open
  ds.Open();
  EXPECT_EQ(ds.BufferedRecordCount(), 4);
  ExpectRingConsistent(ds);
  TGridLink grid(source, 6);  // the largest request wins, at once
  EXPECT_EQ(ds.BufferCount(), 6);
  EXPECT_EQ(ds.BufferedRecordCount(), 6);
  ExpectRingConsistent(ds);
  ds.Close();
  // Both links are still attached, so reopening must arrive at 6 again.
  ds.Open();
  EXPECT_EQ(ds.BufferedRecordCount(), 6);
  // The link asking for 6 leaves first, and the remaining one then lowers its own request. If the
  // departed link still counted, the ring would stay at 6 instead of 2.
  grid.SetDataSource(nullptr);  // the request leaves with its link
  small.SetBufferCount(2);
  EXPECT_EQ(ds.BufferCount(), 2);
  ExpectRingConsistent(ds);
}

TEST(DataSetFrameworkTest, EmptyDataSet) {
  TTestDataSet ds(IdName());
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.FieldByName("Id")->IsNull());
  std::vector<uint8_t> buffer(64);
  // An empty dataset makes GetCurrentRecord return false, while Delete raises an error.
  EXPECT_FALSE(ds.GetCurrentRecord(buffer.data()));
  EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
  ds.Edit();  // nothing to edit: inserts
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.FieldByName("Id")->SetAsInteger(1);
  ds.Post();
  EXPECT_FALSE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(DataSetFrameworkTest, EventsInTheirDocumentedOrder) {
  // Declared before the dataset so that it outlives the hooks, which hold a reference to it.
  std::vector<std::string> log;
  TTestDataSet ds(IdName());
  Fill(ds, 3);
  // Builds a handler that logs its own event name. The name is captured by value, because the
  // parameter is gone when the event fires.
  auto hook = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = hook("BeforeOpen");
  ds.AfterOpen = hook("AfterOpen");
  ds.BeforeClose = hook("BeforeClose");
  ds.AfterClose = hook("AfterClose");
  ds.BeforeInsert = hook("BeforeInsert");
  ds.AfterInsert = hook("AfterInsert");
  ds.BeforeEdit = hook("BeforeEdit");
  ds.AfterEdit = hook("AfterEdit");
  ds.BeforePost = hook("BeforePost");
  ds.AfterPost = hook("AfterPost");
  ds.BeforeCancel = hook("BeforeCancel");
  ds.AfterCancel = hook("AfterCancel");
  ds.BeforeDelete = hook("BeforeDelete");
  ds.AfterDelete = hook("AfterDelete");
  ds.BeforeScroll = hook("BeforeScroll");
  ds.AfterScroll = hook("AfterScroll");
  ds.OnNewRecord = hook("OnNewRecord");
  // The fields get their handlers after this Open because they do not exist before it. Events
  // logged here are not compared, since each case clears the log first; the last case checks the
  // events of opening.
  ds.Open();
  ds.FieldByName("Name")->OnValidate = [&](TField&) { log.push_back("OnValidate"); };
  ds.FieldByName("Name")->OnChange = [&](TField&) { log.push_back("OnChange"); };
  struct Case {
    const char* action;
    std::function<void()> run;
    std::vector<std::string> events;
  };
  auto name = [&] { return ds.FieldByName("Name"); };
  const std::vector<Case> cases = {
      {"Next", [&] { ds.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"Edit", [&] { ds.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"write", [&] { name()->SetAsString("n"); }, {"OnValidate", "OnChange"}},
      {"Post", [&] { ds.Post(); }, {"BeforePost", "AfterPost"}},
      {"Insert", [&] { ds.Insert(); }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Cancel", [&] { ds.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"Append", [&] { ds.Append(); }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"write and scroll",
       [&] {
         // The write marks the appended record as modified, so First has to post it before it
         // scrolls. An unmodified one would be dropped instead.
         name()->SetAsString("a");
         ds.First();
       },
       {"OnValidate", "OnChange", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"Delete", [&] { ds.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"AppendRecord",
       [&] {
         // Two values are written but OnValidate and OnChange appear once, because only Name has
         // handlers. They follow AfterScroll, so the record is in place before its values are set.
         ds.AppendRecord({TVariant(9), TVariant("z")});
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "OnValidate", "OnChange",
        "BeforePost", "AfterPost"}},
      {"Close", [&] { ds.Close(); }, {"BeforeClose", "AfterClose"}},
      {"Open", [&] { ds.Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
  };
  for (const Case& c : cases) {
    log.clear();
    c.run();
    EXPECT_EQ(log, c.events) << c.action;
  }
  EXPECT_EQ(ds.Rows().back().values[1].AsString(), "z");
}

TEST(DataSetFrameworkTest, ABeforeEventThatThrowsLeavesEverythingAsItWas) {
  TTestDataSet ds(IdName());
  Fill(ds, 2);
  ds.Open();
  // DatabaseError throws, so the post stops before anything reaches the store: the buffer holds
  // "changed" while row 1 still holds "r1".
  ds.BeforePost = [](TDataSet&) { DatabaseError("refused"); };
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("changed");
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "refused");
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);  // still editing, the change kept
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "changed");
  EXPECT_EQ(ds.Rows()[0].values[1].AsString(), "r1");
  // Ends the refused edit, so that the delete below starts from browse state.
  ds.Cancel();
  ds.BeforeDelete = [](TDataSet&) { DatabaseError("no"); };
  EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "no");
  EXPECT_EQ(ds.Rows().size(), 2u);
}

TEST(DataSetFrameworkTest, RequiredFieldsAndAppendRecordFromValues) {
  // Id is filled by the dataset when a null is given, and the fourth entry of Name makes it
  // required.
  TTestDataSet ds(
      {{"Id", TFieldType::ftAutoInc}, {"Name", TFieldType::ftString, 10, true}, {"N", TFieldType::ftFloat}});
  ds.Open();
  ds.AppendRecord({TVariant::Null(), TVariant("a"), TVariant(1.5)});
  ds.AppendRecord({TVariant::Null(), TVariant("b")});  // missing values stay null
  EXPECT_EQ(ErrorOf([&] {
              ds.AppendRecord({TVariant::Null(), TVariant::Null(), TVariant(2.0)});
            }),
            "Field 'Name' must have a value");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);  // the failed append was cancelled
  ASSERT_EQ(ds.Rows().size(), 2u);
  EXPECT_EQ(ds.Rows()[0].values[0].AsInteger(), 1);  // auto-increment
  EXPECT_EQ(ds.Rows()[1].values[0].AsInteger(), 2);
  EXPECT_TRUE(ds.Rows()[1].values[2].IsNull());
  EXPECT_EQ(ErrorOf([&] {
              // The text cannot become a number, so the error comes while N is being set, not from
              // posting. Here too the started record must be gone afterwards.
              ds.AppendRecord({TVariant(1), TVariant("c"), TVariant("x")});
            }),
            "'x' is not a valid floating point value for field 'N'");
  EXPECT_EQ(ds.Rows().size(), 2u);
  ds.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { ds.Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
}

TEST(DataSetFrameworkTest, BookmarksFindTheirRowAfterOthersChange) {
  TTestDataSet ds(IdName());
  Fill(ds, 50);
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TGridLink grid(source, 10);
  ds.Open();
  ds.MoveBy(20);
  TBookmark at21 = ds.GetBookmark();
  ds.MoveBy(10);
  TBookmark at31 = ds.GetBookmark();
  EXPECT_LT(ds.CompareBookmarks(at21, at31), 0);
  EXPECT_GT(ds.CompareBookmarks(at31, at21), 0);
  EXPECT_EQ(ds.CompareBookmarks(at21, at21), 0);
  // Empty bookmarks equal each other and sort before the real one.
  EXPECT_EQ(ds.CompareBookmarks(TBookmark(), TBookmark()), 0);
  EXPECT_EQ(ds.CompareBookmarks(TBookmark(), at21), -1);
  EXPECT_EQ(ds.CompareBookmarks(at21, TBookmark()), 1);
  ds.First();
  // Row 21 moves from index 20 to 19, so a bookmark that stored a position would now lead to Id
  // 22.
  ds.Delete();  // Id 1: positions move, bookmarks do not
  ds.GotoBookmark(at21);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 21);
  EXPECT_EQ(ds.ActiveRecord(), 4);  // centred
  ExpectRingConsistent(ds);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(at21));
  // A failed jump leaves the current record alone: it is still Id 22, which followed the deleted
  // row.
  EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(at21); }), "Bookmark not found for dataset");
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 22);
}

TEST(DataSetFrameworkTest, FilterTextAndOptions) {
  TTestDataSet ds(IdName());
  // Only the names differ, so each expected count below depends on text comparison alone.
  for (const char* name : {"Alpha", "alpine", "beta", "ALP", "Al"}) ds.AddRow({TVariant(1), TVariant(name)});
  ds.Open();
  struct Case {
    const char* filter;
    TFilterOptions options;
    int count;
  };
  // "Alp*" matches Alpha by exact case, and Alpha, alpine and ALP when case is ignored. With
  // foNoPartialCompare the asterisk is an ordinary character and matches nothing. "Al" without an
  // asterisk must equal the whole name, so Alpha does not count.
  const std::vector<Case> cases = {
      {"Name=Alpha", 0, 1},
      {"Name=alpha", foCaseInsensitive, 1},
      {"Name=Alp*", 0, 1},
      {"Name=alp*", foCaseInsensitive, 3},
      {"Name=Alp*", foNoPartialCompare, 0},
      {"Name=Al", 0, 1},
  };
  ds.SetFilteredValue(true);
  for (const Case& c : cases) {
    ds.SetFilterOptionsValue(c.options);
    ds.SetFilter(c.filter);
    EXPECT_EQ(ds.RecordCount(), c.count) << c.filter << " " << int(c.options);
    int walked = 0;
    // Walking the rows checks separately that First, Next and Eof skip rejected rows, as
    // RecordCount might be right even if they did not.
    for (ds.First(); !ds.Eof(); ds.Next()) ++walked;
    EXPECT_EQ(walked, c.count) << c.filter;
  }
  ds.SetFilteredValue(false);
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.Filter(), "Name=Al");  // kept while not filtered
}

TEST(DataSetFrameworkTest, CalculatedFieldsFollowEveryReadAndEveryEdit) {
  TTestDataSet ds({{"A", TFieldType::ftInteger}, {"B", TFieldType::ftInteger}});
  ds.AddRow({TVariant(2), TVariant(3)});
  ds.AddRow({TVariant(4), TVariant(5)});
  ds.FieldDefs().Update();
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs()[i].CreateField(ds);
  auto product = std::make_unique<TIntegerField>();
  product->SetFieldName("Product");
  product->SetFieldKind(TFieldKind::fkCalculated);
  auto label = std::make_unique<TStringField>(10);
  label->SetFieldName("Label");
  label->SetFieldKind(TFieldKind::fkCalculated);
  ds.Fields().Add(std::move(product));
  ds.Fields().Add(std::move(label));
  int calcs = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calcs;
    // A is tested first so that a record without a value leaves Product unset; a null read as an
    // integer would give 0.
    if (!d.FieldByName("A")->IsNull())
      d.FieldByName("Product")->SetAsInteger(d.FieldByName("A")->AsInteger() * d.FieldByName("B")->AsInteger());
    d.FieldByName("Label")->SetAsString("row");
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldByName("Product")->FieldNo(), -1);
  EXPECT_EQ(ds.CalcFieldsSize(), 5 + 11 + 1);
  // The handler multiplies A and B of the record just read: 2 * 3 here, 4 * 5 after Next.
  EXPECT_EQ(ds.FieldByName("Product")->AsInteger(), 6);
  EXPECT_EQ(ds.FieldByName("Label")->AsString(), "row");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Product")->AsInteger(), 20);
  ds.Edit();
  ds.FieldByName("A")->SetAsInteger(10);
  EXPECT_EQ(ds.FieldByName("Product")->AsInteger(), 50);  // recalculated on the change
  // With automatic calculation off, setting B to 1 leaves Product at 10 * 5 = 50. Only the read
  // after Post brings it to 10 * 1 = 10.
  ds.SetAutoCalcFields(false);
  ds.FieldByName("B")->SetAsInteger(1);
  EXPECT_EQ(ds.FieldByName("Product")->AsInteger(), 50);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Product")->AsInteger(), 10);  // re-read after posting
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Product")->SetAsInteger(1); }), "Dataset not in edit or insert mode");
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 4);  // persistent fields stay
  EXPECT_GT(calcs, 0);
}

TEST(DataSetFrameworkTest, BlockReadingWalksWithoutScrollEvents) {
  TTestDataSet ds(IdName());
  Fill(ds, 200);
  ds.Open();
  int scrolls = 0;
  // Attached after Open, so the scroll event that opening raises is not counted.
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds.SetBlockReadSizeValue(50);
  EXPECT_EQ(ds.State(), TDataSetState::dsBlockRead);
  int64_t sum = 0;
  int rows = 0;
  while (!ds.Eof()) {
    sum += ds.FieldByName("Id")->AsInteger();
    ++rows;
    ds.Next();
  }
  EXPECT_EQ(rows, 200);
  // The count and the sum of 20100 together show that no row was skipped or read twice.
  EXPECT_EQ(sum, 200 * 201 / 2);
  EXPECT_EQ(scrolls, 0);
  ds.SetBlockReadSizeValue(0);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.First();
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(ds.FieldByName("Id")->AsInteger(), 1);
}

TEST(DataSetFrameworkTest, FieldByNameNamesTheDataSetAndFieldListsSplitAtSemicolons) {
  TTestDataSet ds(IdName());
  ds.SetName("Urls");
  ds.Open();
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("URL"); }), "Urls: Field 'URL' not found");
  std::vector<TField*> list;
  // Matching ignores case and the blank after the semicolon, and the result follows the order of
  // the list, not that of the columns.
  ds.GetFieldList(list, "name; Id");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), "Name");
  EXPECT_EQ(list[1]->FieldName(), "Id");
  // The blank after \x7f also ends the hex escape, which would otherwise take in the letters a, b
  // and c. The text is 7 characters long, the terminator not counted.
  char text[] = "\xe4\xf6\x7f abc";
  char out[sizeof text];
  EXPECT_EQ(ds.Translate(text, out, true), 7);
  EXPECT_STREQ(out, text);
}

TEST(DataSetFrameworkTest, PersistentFieldsMustMatchTheirDefinitions) {
  TTestDataSet ds(IdName());
  auto wrong = std::make_unique<TFloatField>();
  wrong->SetFieldName("Id");
  ds.Fields().Add(std::move(wrong));
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "Type mismatch for field 'Id', expecting: Float actual: Integer");
  EXPECT_FALSE(ds.Active());
  // Without this the type mismatch of Id would still stop the next Open, and the missing column
  // would not be what is tested. The failed Open left the dataset closed, so Add accepts a field
  // again.
  ds.Fields().Clear();
  auto missing = std::make_unique<TIntegerField>();
  missing->SetFieldName("Size");
  ds.Fields().Add(std::move(missing));
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "Field 'Size' not found");
  EXPECT_FALSE(ds.Active());
}

}  // namespace
}  // namespace vt::platform
