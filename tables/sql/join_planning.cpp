// The join plan: links between the source tables from the FROM list, the
// JOIN clauses and the column-to-column comparisons of WHERE; the choice of
// the driving table; and the placing of single-table conditions as filters
// on the table cursors so that indexes can serve them.
#include <algorithm>
#include <functional>
#include <string>

#include "tables/expr/expression_evaluation.h"
#include "tables/expr/filter_preparation.h"
#include "tables/expr/tree_operations.h"
#include "tables/sql/prepared_query.h"

namespace vt::sql {

using namespace vt::tables;

namespace {

constexpr std::string_view kSpanningSide =
    "The join condition cannot contain multiple table correlation names in either the left or right operand in "
    "WHERE or JOIN clause";
constexpr std::string_view kTablesNotFound =
    "Internal join error attempting to validate table correlation names involved in join";
constexpr std::string_view kNoInnerLink = "Internal join error attempting to combine join expressions";
constexpr std::string_view kTableFilterError = "Internal table filter error";
constexpr std::string_view kOptimizationError = "Internal join optimization error";

// The range test relies on the comparison codes from kCodeEqual to kCodeLessEqual being numbered
// without gaps and with no other operator among them.
bool IsComparison(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindBinary && node->Code >= kCodeEqual && node->Code <= kCodeLessEqual;
}

bool IsConnective(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindBinary && (node->Code == kCodeAnd || node->Code == kCodeOr);
}

bool IsNot(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindUnary && node->Code == kCodeNot;
}

std::string Quoted(const TSourceTable& table) {
  return "\"" + table.CorrelationName + "\"";
}

// The two tables of a comparison whose sides hold columns of different
// tables, found anywhere below `node`.
template <typename TTablesOf>
bool HasCrossComparison(const TExpToken* node, const TTablesOf& tablesOf) {
  if (node == nullptr) return false;
  if (IsComparison(node) && ContainsColumn(node->Left) && ContainsColumn(node->Right)) {
    std::vector<TSourceTable*> left = tablesOf(node->Left);
    std::vector<TSourceTable*> right = tablesOf(node->Right);
    // The lists match only in equal order, which is why PlaceConditions passes a tablesOf that
    // sorts. a.x = a.y gives {a} and {a} and is not cross; sides naming {a} and {a, b} are.
    if (!left.empty() && !right.empty() && left != right) return true;
  }
  if (HasCrossComparison(node->Left, tablesOf) || HasCrossComparison(node->Right, tablesOf)) return true;
  return std::any_of(node->Args.begin(), node->Args.end(),
                     [&](const TExpToken* a) { return HasCrossComparison(a, tablesOf); });
}

}  // namespace

TSourceTable* TPreparedQuery::TableOfColumn(const TExpToken& column) const {
  uint16_t fieldNumber = 0;
  return FindColumnTable(column.TableName, column.ColumnName, fieldNumber);
}

// Appends each table once, in order of first appearance, to whatever `tables` already holds. A
// column that resolves to no table adds nothing, so an empty list can mean either no columns or
// only unresolved ones.
void TPreparedQuery::CollectTables(const TExpToken* tree, std::vector<TSourceTable*>& tables) const {
  if (tree == nullptr) return;
  if (tree->Kind == kKindColumn) {
    TSourceTable* table = TableOfColumn(*tree);
    if (table != nullptr && std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
    return;
  }
  // Columns inside a subselect are not counted, so a condition holding one belongs only to the
  // tables named outside it.
  if (tree->Kind == kKindSubSelect) return;
  CollectTables(tree->Left, tables);
  CollectTables(tree->Right, tables);
  CollectTables(tree->Third, tables);
  for (const TExpToken* argument : tree->Args) CollectTables(argument, tables);
}

// Takes ownership of `condition`, which the caller must already have cut out of its old tree.
// Conditions pile up to the left: A, B and C added with AND become ((A AND B) AND C). Any
// connective other than OR, including the 0 passed for a condition without a connective above it,
// counts as AND.
void TPreparedQuery::AddResidue(TExpTree& target, TExpToken* condition, uint8_t connective) {
  if (condition == nullptr) return;
  condition->Parent = nullptr;
  if (target == nullptr) {
    target.reset(condition);
    return;
  }
  TExpTree node = NewExpTree();
  node->Kind = kKindBinary;
  node->Code = connective == kCodeOr ? kCodeOr : kCodeAnd;
  node->Text = node->Code == kCodeOr ? "OR" : "AND";
  node->DataType = kFieldTypeBoolean;
  node->DataSize = 2;
  node->Left = target.release();
  node->Right = condition;
  node->Left->Parent = node.get();
  condition->Parent = node.get();
  target = std::move(node);
}

// JoinLevel becomes the 1-based position in SourceTables. Other steps compare levels to tell which
// table comes earlier, so this must run after every change of that order.
void TPreparedQuery::Renumber() {
  uint16_t level = 0;
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) table->JoinLevel = ++level;
}

// Finds the first real link that targets `table`; the kind 0 links made by ChainSourceTables do
// not count. `holder` is left untouched when there is none, so callers preset it to null.
TJoin* TPreparedQuery::LinkInto(TSourceTable& table, TSourceTable** holder) const {
  for (const std::unique_ptr<TSourceTable>& source : SourceTables) {
    for (const std::unique_ptr<TJoin>& join : source->Joins) {
      if (join->JoinedTable == &table && join->Kind != 0) {
        if (holder != nullptr) *holder = source.get();
        return join.get();
      }
    }
  }
  return nullptr;
}

// Unlike LinkInto this follows kind 0 links too. The links must form no cycle, or the recursion
// would not end.
bool TPreparedQuery::ReachesThroughLinks(TSourceTable& from, TSourceTable& to) const {
  for (const std::unique_ptr<TJoin>& join : from.Joins) {
    if (join->JoinedTable == &to || ReachesThroughLinks(*join->JoinedTable, to)) return true;
  }
  return false;
}

// Gives each table a kind 0 link without a condition to its successor: a, b, c become a->b and
// b->c. AddJoin later upgrades such a link in place when a real condition joins the same pair.
// Writing the bound as i + 1 keeps an empty list from wrapping around.
void TPreparedQuery::ChainSourceTables() {
  for (size_t i = 0; i + 1 < SourceTables.size(); ++i) SourceTables[i]->AddJoin(0, nullptr, *SourceTables[i + 1]);
}

// Link kinds are 1 for inner, 2 for left outer and 3 for right outer. Each ON expression moves
// into a link held by the partner table, and its comparisons are turned so that the holder's
// column stands on the left and the joined table's on the right, the order BuildFilterExpression
// works from.
void TPreparedQuery::LinkJoinClauses() {
  for (const std::unique_ptr<TJoinExpression>& clause : JoinExpressions) {
    TSourceTable& joined = *clause->Table;
    // The table the ON expression links the joined one to: in AND and OR
    // the later of the two sides' partners.
    std::function<TSourceTable*(TExpToken*)> partner = [&](TExpToken* node) -> TSourceTable* {
      if (node == nullptr) return nullptr;
      if (IsConnective(node)) {
        TSourceTable* left = partner(node->Left);
        TSourceTable* right = partner(node->Right);
        if (left == nullptr) return right;
        if (right == nullptr) return left;
        // With a at level 1 and b at level 2, ON a.x = c.x AND b.y = c.y hangs c below b, the
        // deeper of the two.
        return left->JoinLevel > right->JoinLevel ? left : right;
      }
      if (node->Kind == kKindUnary) return partner(node->Left);
      if (!IsComparison(node) || !ContainsColumn(node->Left) || !ContainsColumn(node->Right)) return nullptr;
      TSourceTable* left = TableOfColumn(*FindColumnToken(node->Left));
      if (left != nullptr && left != &joined) return left;
      TSourceTable* right = TableOfColumn(*FindColumnToken(node->Right));
      // Two columns of the joined table name no partner: such a comparison
      // is a filter of the joined table.
      if (right == &joined) return nullptr;
      if (left == &joined) SwapComparisonOperands(*node);
      return right;
    };
    TSourceTable* found = partner(clause->Condition.get());
    // An ON expression that compares the joined table with no other table, or is missing
    // altogether, gives no place to hang the link.
    if (found == nullptr) {
      Fail("Internal join error - JOIN clause expression for table " + Quoted(joined) + " is invalid");
    }
    // The partner must stand before the joined table: in a JOIN b ON a.x = c.x JOIN c, the partner
    // c has level 3 while b has level 2, so the statement is refused.
    if (found->JoinLevel >= joined.JoinLevel) {
      Fail("Internal join error - table correlation name " + Quoted(*found) + " in JOIN clause expression is invalid");
    }
    // When the partner is the direct predecessor this upgrades the chain link. Otherwise a second
    // link to the joined table arises, and PruneChainLinks later removes the chain link.
    found->AddJoin(clause->Kind, std::move(clause->Condition), joined);
  }
}

// Handles one right join per round and then searches afresh, because rerooting changes both
// SourceTables and the Joins lists. Each round turns at least one kind 3 link into kind 2, so the
// loop ends.
void TPreparedQuery::ReverseRightJoins() {
  for (;;) {
    TSourceTable* holder = nullptr;
    TSourceTable* target = nullptr;
    for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
      for (const std::unique_ptr<TJoin>& join : table->Joins) {
        if (join->Kind == 3 && target == nullptr) {
          holder = table.get();
          target = join->JoinedTable;
        }
      }
    }
    if (target == nullptr) return;
    // The first source table of an UPDATE or DELETE is the one being changed and has to keep
    // driving; reversing this link would put the joined table above it.
    if ((Kind == kKindUpdate || Kind == kKindDelete) && holder == GetFirstSourceTable()) {
      Fail("Internal join error - table correlation name " + Quoted(*holder) +
           " cannot be the target of a RIGHT OUTER JOIN");
    }
    RerootJoinTree(3, *target);
    Renumber();
  }
}

// Makes `table` the root of its branch by turning round every link above it. For a->b->c rerooted
// at c, the recursion first makes b->a and the order b, a, c; then b->c becomes c->b and the order
// c, b, a. Levels are not updated here: the caller runs Renumber afterwards.
void TPreparedQuery::RerootJoinTree(uint8_t kind, TSourceTable& table) {
  TSourceTable* parent = nullptr;
  for (const std::unique_ptr<TSourceTable>& source : SourceTables) {
    if (source->FindJoin(kind, table) != nullptr) parent = source.get();
  }
  // No link of this kind leads to the table, so there is nothing to turn.
  if (parent == nullptr) return;
  // The whole path up to the root turns around, the top first.
  for (const std::unique_ptr<TSourceTable>& source : SourceTables) {
    for (const std::unique_ptr<TJoin>& join : source->Joins) {
      if (join->JoinedTable == parent) {
        RerootJoinTree(join->Kind, *parent);
        // The recursion has changed the very containers both loops walk, so they must be left at
        // once without touching their iterators again.
        goto parentRerooted;
      }
    }
  }
parentRerooted:
  auto& joins = parent->Joins;
  // Searched only after the recursion, since that may have appended to this list the parent's
  // reversed link to its own former holder.
  auto it = std::find_if(joins.begin(), joins.end(),
                         [&](const auto& j) { return j->JoinedTable == &table && j->Kind == kind; });
  if (it == joins.end()) Fail(kOptimizationError);
  const bool several = joins.size() > 1;
  std::unique_ptr<TJoin> join = std::move(*it);
  joins.erase(it);
  join->Table = &table;
  join->JoinedTable = parent;
  // The holder has changed, so the comparison sides change places too, keeping the holder's column
  // on the left.
  join->ReverseCondition();
  // The table whose rows must all be kept now holds the link, which makes it a left outer join.
  if (join->Kind == 3) join->Kind = 2;
  table.Joins.push_back(std::move(join));
  auto find = [&](TSourceTable* t) {
    return std::find_if(SourceTables.begin(), SourceTables.end(), [&](const auto& s) { return s.get() == t; });
  };
  auto parentAt = find(parent);
  auto tableAt = find(&table);
  if (parentAt == SourceTables.end() || tableAt == SourceTables.end()) Fail(kOptimizationError);
  // If the parent still holds other links, `table` is inserted right before it and the rest keep
  // their order; otherwise the two exchange places. Only the owning pointers move, so the raw
  // table pointers in the links stay valid.
  if (several) {
    std::unique_ptr<TSourceTable> moved = std::move(*tableAt);
    SourceTables.erase(tableAt);
    // The erase invalidated the earlier iterator.
    parentAt = find(parent);
    SourceTables.insert(parentAt, std::move(moved));
  } else {
    std::swap(*parentAt, *tableAt);
  }
}

// Returns what remains of `node` for the caller to store in its place, or null when the node was
// taken into a link or the residue. Single-table conditions stay in the tree for DistributeWhere.
TExpToken* TPreparedQuery::ExtractNode(TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return nullptr;
  const uint8_t connective = IsConnective(parent) ? parent->Code : 0;
  std::vector<TSourceTable*> tables;
  CollectTables(node, tables);
  const bool orNode =
      (IsConnective(node) && node->Code == kCodeOr) || (IsNot(node) && !IsNot(parent) && IsOrExpression(node));
  // An OR over several tables, such as a.x = 1 OR b.y = 2, can be judged only when both rows are
  // set, so it goes to the residue undivided. An OR over one table passes on and stays in WHERE.
  if (orNode && tables.size() > 1) {
    AddResidue(WhereResidue, node, connective);
    return nullptr;
  }
  // A NOT over conditions of several tables does not join rows: taken
  // apart, the negation would be lost. It filters the joined rows whole.
  if (IsNot(node) && tables.size() > 1) {
    AddResidue(WhereResidue, node, connective);
    return nullptr;
  }
  if (node->Kind == kKindUnary) {
    node->Left = ExtractNode(node->Left, node);
    if (node->Left != nullptr) return node;
    ReleaseExpToken(node);
    return nullptr;
  }
  if (IsConnective(node)) {
    // Each side is stored back at once, so that a failure further on
    // leaves one tree without what was already taken out.
    node->Left = ExtractNode(node->Left, node);
    node->Right = ExtractNode(node->Right, node);
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    if (left != nullptr && right != nullptr) return node;
    TExpToken* rest = left != nullptr ? left : right;
    // `rest` is used after this call, so ReleaseExpToken must free the node alone and not its
    // operands. For a.x = b.x AND a.y = 5 the AND goes and a.y = 5 takes its place.
    ReleaseExpToken(node);
    if (rest != nullptr) rest->Parent = parent;
    return rest;
  }
  const bool twoColumnSides = IsComparison(node) && ContainsColumn(node->Left) && ContainsColumn(node->Right);
  if (twoColumnSides && SourceTables.size() > 1) {
    // ExtractComparison reads the connective from Parent, so it has to be current before the call.
    // On true the node belongs to a link or the residue and must not be used here again.
    node->Parent = parent;
    return ExtractComparison(node) ? nullptr : node;
  }
  // Puts the column on the left: 5 = a.x becomes a.x = 5.
  if (IsComparison(node) && !ContainsColumn(node->Left) && ContainsColumn(node->Right)) {
    SwapComparisonOperands(*node);
  }
  // A comparison that gets here with several tables has them all on one side, as in a.x + b.x = 5,
  // and so cannot link two tables.
  if ((IsComparison(node) || node->Kind == kKindFunction || node->Kind == kKindPredicate) && tables.size() > 1) {
    AddResidue(WhereResidue, node, connective);
    return nullptr;
  }
  return node;
}

// Returns false when the node stays with the caller, which happens only for two columns of one
// table, and true once it has taken ownership.
bool TPreparedQuery::ExtractComparison(TExpToken* node) {
  const uint8_t connective = IsConnective(node->Parent) ? node->Parent->Code : 0;
  std::vector<TSourceTable*> left;
  std::vector<TSourceTable*> right;
  CollectTables(node->Left, left);
  CollectTables(node->Right, right);
  // Both checks run while the node still belongs to the WHERE tree.
  if (left.size() > 1 || right.size() > 1) Fail(kSpanningSide);
  if (left.empty() || right.empty()) Fail(kTablesNotFound);
  TSourceTable* a = left.front();
  TSourceTable* b = right.front();
  if (a == b) return false;
  // From here `a` is the earlier table and its column stands on the left: b.x = a.y becomes a.y =
  // b.x when a comes first.
  if (b->JoinLevel < a->JoinLevel) {
    std::swap(a, b);
    SwapComparisonOperands(*node);
  }
  node->Parent = nullptr;
  TExpTree condition(node);
  if (TJoin* join = a->FindJoin(1, *b)) {
    join->AddCondition(1, std::move(condition), connective);
    return true;
  }
  // Inside the outer link the condition would only decide what matches, and failing pairs would
  // come back as rows without a match. As a residue it removes them.
  if (a->HasJoin(2, *b) || b->HasJoin(2, *a)) {
    AddResidue(WhereResidue, condition.release(), connective);
    return true;
  }
  // The link runs the other way, so the sides are turned back to put its holder b on the left.
  if (TJoin* join = b->FindJoin(1, *a)) {
    SwapComparisonOperands(*condition);
    join->AddCondition(1, std::move(condition), connective);
    return true;
  }
  TJoin* into = LinkInto(*b);
  if (into != nullptr) {
    // With a->c->b in place, a.x = b.x joins the condition on c->b, because a's row is already
    // current when that link builds its filter. An outer link again sends the condition to the
    // residue.
    if (ReachesThroughLinks(*a, *b)) {
      if (into->Kind == 2 || into->Kind == 3) {
        AddResidue(WhereResidue, condition.release(), connective);
      } else if (into->Kind == 1) {
        into->AddCondition(1, std::move(condition), connective);
      } else {
        Fail(kNoInnerLink);
      }
      return true;
    }
    // Another table already holds b, but none holds a, so a can hang below b instead of giving b a
    // second holder.
    if (LinkInto(*a) == nullptr) {
      if ((Kind == kKindUpdate || Kind == kKindDelete) && a == GetFirstSourceTable()) {
        // The changed table must stay on top, so the inner links above b are turned round instead,
        // leaving b free to be held by a.
        RerootJoinTree(1, *b);
        Renumber();
      } else {
        // The new child's level is passed down through its own links; SourceTables keeps its order
        // until SortSourceTables applies the levels.
        std::swap(a, b);
        SwapComparisonOperands(*condition);
        b->JoinLevel = static_cast<uint16_t>(a->JoinLevel + 1);
        b->SetJoinLevels();
      }
    }
  }
  // If both tables already had holders, this gives b a second real link, which PruneChainLinks
  // refuses.
  a->AddJoin(1, std::move(condition), *b, connective);
  return true;
}

void TPreparedQuery::ExtractWhereJoins() {
  if (WhereExpression == nullptr) return;
  // The tree is released first because ExtractNode may free the root itself or move it elsewhere.
  TExpToken* root = WhereExpression.release();
  TExpToken* rest = nullptr;
  try {
    rest = ExtractNode(root, nullptr);
  } catch (...) {
    // The checks fail before anything of the node at hand is moved.
    WhereExpression.reset(root);
    throw;
  }
  WhereExpression.reset(rest);
  if (WhereExpression == nullptr) HasWhere = false;
}

void TPreparedQuery::SortSourceTables() {
  // Tables hung below the same holder can share a level; the stable sort keeps their relative
  // order. Levels 1, 3, 2, 2 are sorted to 1, 2, 2, 3 and then renumbered 1 to 4.
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinLevel < b->JoinLevel; });
  Renumber();
}

void TPreparedQuery::PruneChainLinks() {
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    auto& joins = table->Joins;
    // Runs backwards so that an erase does not shift the entries still to be visited. `join` is
    // dangling after the erase and must not be read again.
    for (size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      bool targetedElsewhere = false;
      for (const std::unique_ptr<TSourceTable>& other : SourceTables) {
        for (const std::unique_ptr<TJoin>& link : other->Joins) {
          if (link.get() != &join && link->JoinedTable == join.JoinedTable && link->Kind != 0) {
            targetedElsewhere = true;
          }
        }
      }
      if (targetedElsewhere) {
        if (join.Kind != 0) {
          Fail("Internal join error - table correlation name " + Quoted(*join.JoinedTable) +
               " is target of multiple join conditions in WHERE or JOIN clause");
        }
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join.Kind == 0 && join.JoinedTable->JoinLevel == 1) {
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void TPreparedQuery::DropSourceFilters() {
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    // The links go first, while their cursors still hold the filters; each also clears its own
    // Filter pointer, so none is left pointing at a dropped filter.
    for (const std::unique_ptr<TJoin>& join : table->Joins) join->DropFilter();
  }
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    if (table->IsOpen() && !table->Cursor->Filters().empty()) table->Cursor->DropFilter(nullptr);
    table->AtEnd = false;
  }
  // DistributeWhere fills JoinFilter by appending, so without the reset a new run would add the
  // same conditions again. WhereResidue stays, since it is not rebuilt from WhereExpression.
  JoinFilter.reset();
}

void TPreparedQuery::TakeFilter(TSourceTable& table, TExpTree condition) {
  TDataCursor& cursor = *table.Cursor;
  TFilter* filter = cursor.AddFilter(nullptr, {}, false, false, false, false, false, {}, true, condition.release());
  cursor.ActivateFilter(filter);
}

// Changes the tree in place, so callers pass a copy of their own. Columns that name another cursor
// than `from` are left alone; `fixParams` also clears the parameter mark of constants.
void RelinkColumns(TExpToken* node, const TCursorLink* from, TCursorLink* to, bool fixParams) {
  if (node == nullptr) return;
  if (node->Kind == kKindColumn && node->Cursor == from) node->Cursor = to;
  if (fixParams && node->Kind == kKindConstant) node->IsParam = 0;
  RelinkColumns(node->Left, from, to, fixParams);
  RelinkColumns(node->Right, from, to, fixParams);
  RelinkColumns(node->Third, from, to, fixParams);
  for (TExpToken* argument : node->Args) RelinkColumns(argument, from, to, fixParams);
}

// Called for the same condition in two passes: pass 1 places those with a rating other than 0, the
// later pass those rated 0. It works on a copy, so WhereExpression stays whole for the next pass.
void TPreparedQuery::PlaceTableCondition(TSourceTable& table, const TExpToken& condition, const TExpToken* parent,
                                         int pass) {
  const uint8_t connective = IsConnective(parent) ? parent->Code : 0;
  TExpTree copy = PrepareFilterExpression(condition, this, GetSourceColumnValue, false, false, LanguageId, SortId);
  // The cursor rates a condition and serves it from an index only when its
  // columns name the cursor itself (it reads them from the record under
  // test either way); the query's own evaluation of a residue finds them
  // through their source table.
  TCursorLink* sourceLink = static_cast<TCursorLink*>(static_cast<vt::tables::TSourceTable*>(&table));
  TCursorLink* cursorLink = static_cast<TCursorLink*>(table.Cursor.get());
  RelinkColumns(copy.get(), sourceLink, cursorLink, true);
  auto residue = [&] {
    RelinkColumns(copy.get(), cursorLink, sourceLink, false);
    AddResidue(JoinFilter, copy.release(), connective);
  };
  // These statements put every condition on the cursor in pass 1; the later pass must then do
  // nothing, or each would be added twice.
  if (LiveResult || SingleTableCount) {
    if (pass == 1) TakeFilter(table, std::move(copy));
    return;
  }
  const uint8_t rating = table.Cursor->PlanFilterOptimization(*copy, false, false);
  TSourceTable* holder = nullptr;
  TJoin* into = LinkInto(table, &holder);
  const bool outerTarget = into != nullptr && into->Kind == 2;
  const bool innerTarget = into != nullptr && into->Kind == 1;
  if (pass == 1) {
    if (rating == 0) return;
    // A filter on the cursor of a left-joined table would turn rows that fail the condition into
    // rows without a match, so the condition is tested on the joined row instead.
    if (outerTarget) {
      residue();
    } else {
      TakeFilter(table, std::move(copy));
    }
    return;
  }
  if (rating != 0) return;
  // A condition rated 0 on a table without a real link into it becomes a cursor filter when there
  // are several tables, which drops its rows before the tables below it are walked. The others are
  // tested through JoinFilter.
  if (SourceTables.size() == 1 || innerTarget || outerTarget) {
    residue();
  } else {
    TakeFilter(table, std::move(copy));
  }
}

void TPreparedQuery::PlaceConditions(const TExpToken* node, const TExpToken* parent, int pass) {
  if (node == nullptr) return;
  auto tablesOf = [this](const TExpToken* tree) {
    std::vector<TSourceTable*> tables;
    CollectTables(tree, tables);
    // Sorted by address, so that comparing two lists compares sets regardless of the order in
    // which columns appear.
    std::sort(tables.begin(), tables.end());
    return tables;
  };
  const bool cross = HasCrossComparison(node, tablesOf);
  auto first = [this]() -> TSourceTable& { return *FindSourceTable({}); };
  if (node->Kind == kKindUnary && node->Code == kCodeNot) {
    std::vector<TSourceTable*> tables = tablesOf(node->Left);
    if (tables.size() <= 1 && !cross) {
      PlaceTableCondition(tables.empty() ? first() : *tables.front(), *node, parent, pass);
    } else {
      PlaceConditions(node->Left, node, pass);
    }
    return;
  }
  if (IsConnective(node)) {
    std::vector<TSourceTable*> left = tablesOf(node->Left);
    std::vector<TSourceTable*> right = tablesOf(node->Right);
    // a.x = 1 OR a.y = 2 stays one filter, since its halves could not be tested apart. A side
    // without columns goes along with the other side's table, while a.x = 1 AND b.y = 2 is split.
    const bool oneTable = left.size() <= 1 && right.size() <= 1 && (left == right || left.empty() || right.empty());
    if (!cross && oneTable) {
      TSourceTable* table = !left.empty() ? left.front() : !right.empty() ? right.front() : &first();
      PlaceTableCondition(*table, *node, parent, pass);
    } else {
      PlaceConditions(node->Left, node, pass);
      PlaceConditions(node->Right, node, pass);
    }
    return;
  }
  // A comparison, predicate, function, or a lone boolean column or
  // constant: the table its columns name, the first table without one.
  std::vector<TSourceTable*> tables = tablesOf(node);
  // The first argument, or else the left operand, decides the table; the other arguments are not
  // considered.
  if (node->Kind == kKindPredicate || node->Kind == kKindFunction) {
    const TExpToken* argument = node->GetArgument(0) != nullptr ? node->GetArgument(0) : node->Left;
    if (argument != nullptr) tables = tablesOf(argument);
  }
  if (tables.size() > 1) Fail(kTableFilterError);
  PlaceTableCondition(tables.empty() ? first() : *tables.front(), *node, parent, pass);
}

void TPreparedQuery::DistributeWhere(int pass) {
  if (WhereExpression == nullptr) return;
  PlaceConditions(WhereExpression.get(), nullptr, pass);
}

bool TPreparedQuery::ShouldReorderJoins() const {
  return !NoJoinOptimize && SourceTables.size() > 1;
}

// Makes the inner-joined table with the fewest records the driving one. With 1000 records in the
// first table, 50 in b and 200 in c, b is chosen; with 50 or fewer in the first table nothing
// moves.
void TPreparedQuery::ReorderJoins() {
  TSourceTable* target = (Kind == kKindUpdate || Kind == kKindDelete) ? GetFirstSourceTable() : nullptr;
  // Whether the inner links above `table` lead up to the data change's
  // target.
  std::function<bool(TSourceTable&)> underTarget = [&](TSourceTable& table) {
    if (target == nullptr) return false;
    if (&table == target) return true;
    TSourceTable* holder = nullptr;
    TJoin* into = LinkInto(table, &holder);
    return into != nullptr && into->Kind == 1 && underTarget(*holder);
  };
  TSourceTable* best = nullptr;
  int32_t bestCount = 0;
  for (const std::unique_ptr<TSourceTable>& table : SourceTables) {
    TSourceTable* holder = nullptr;
    TJoin* into = LinkInto(*table, &holder);
    if (into == nullptr || into->Kind != 1) continue;
    TJoin* aboveHolder = LinkInto(*holder);
    // The holder is itself the optional side of a left join, and rerooting would turn that outer
    // link round as well.
    if (aboveHolder != nullptr && aboveHolder->Kind == 2) continue;
    if (underTarget(*table)) continue;
    const int32_t count = table->Cursor->GetRecordCount();
    // On equal counts the earlier table wins.
    if (best == nullptr || count < bestCount) {
      best = table.get();
      bestCount = count;
    }
  }
  if (best == nullptr) return;
  if (bestCount >= SourceTables.front()->Cursor->GetRecordCount()) return;
  RerootJoinTree(1, *best);
  Renumber();
}

bool TPreparedQuery::FirstJoinedRow() {
  return !SourceTables.empty() && SourceTables.front()->First(0);
}

// Needs a row set by FirstJoinedRow, which also covers the case of no source tables.
bool TPreparedQuery::NextJoinedRow() {
  return SourceTables.front()->Next();
}

// Reads the next driving record and starts its joins afresh, whereas NextJoinedRow would first
// look for further matches of the current driving row.
bool TPreparedQuery::NextJoinedRowAfterDelete() {
  return SourceTables.front()->FirstFromCurrent();
}

// NULL counts as not true, so the row is rejected. A boolean takes two bytes, and a nonzero value
// in either one means true.
bool TPreparedQuery::EvaluateTree(const TExpToken& tree) {
  TExpTree value = EvaluateExpression(tree, nullptr, this, GetSourceColumnValue, LanguageId, SortId);
  return value->IsNull == 0 && value->Value != nullptr && (value->Value[0] != 0 || value->Value[1] != 0);
}

bool TPreparedQuery::EvaluateWhereResidue() {
  return WhereResidue == nullptr || EvaluateTree(*WhereResidue);
}

bool TPreparedQuery::EvaluateJoinFilter() {
  return JoinFilter == nullptr || EvaluateTree(*JoinFilter);
}

}  // namespace vt::sql
