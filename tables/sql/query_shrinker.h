// Shrinking a failing SELECT for the differential tests: clauses, select
// columns, conditions and list items are dropped one at a time while the
// statement still fails, so that a kept case shows the fault in as few
// words as the fault allows.
//
// The text is split at its top level only (outside parentheses and
// quotes): a sub-select, an IN list or a JOIN ... ON stays whole. The
// statement's twin for the other engine (the same query with that engine's
// spelling of a few things) is shrunk in step when it has the same shape;
// a step its twin cannot take is not taken.
#pragma once

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::sql::testing {

// One clause: its kind ("SELECT", "FROM", "WHERE", "GROUP BY", "HAVING",
// "ORDER BY", "LIMIT" for TOP and LIMIT, "UNION"), its head as written and
// its items with the separators between them (", " or " AND " / " OR ").
struct TShrinkClause {
  std::string kind;
  std::string head;
  std::vector<std::string> items;
  std::vector<std::string> separators;  // separators[i] stands before items[i + 1]
};

namespace shrink_detail {

inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Is the word `word` (upper case, may hold one blank) at `at` of `upper`,
// standing alone?
inline bool WordAt(const std::string& upper, size_t at, std::string_view word) {
  if (upper.compare(at, word.size(), word) != 0) return false;
  auto boundary = [&](size_t i) {
    return i >= upper.size() || !(std::isalnum(static_cast<unsigned char>(upper[i])) || upper[i] == '_');
  };
  return (at == 0 || boundary(at - 1)) && boundary(at + word.size());
}

// The top-level positions of `text`: depth 0 and outside quotes.
template <typename TVisit>
void WalkTopLevel(const std::string& text, TVisit visit) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      quote = c == '[' ? ']' : c;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && !visit(i)) return;
  }
}

// Splits a clause body into items at top-level commas or AND/OR; the AND
// of a BETWEEN stays with its item.
inline void SplitItems(const std::string& body, bool conditions, TShrinkClause& clause) {
  const std::string upper = Upper(body);
  size_t start = 0;
  bool betweenOpen = false;
  WalkTopLevel(body, [&](size_t i) {
    if (!conditions) {
      if (body[i] == ',') {
        clause.items.push_back(Trim(body.substr(start, i - start)));
        clause.separators.emplace_back(", ");
        start = i + 1;
      }
      return true;
    }
    if (WordAt(upper, i, "BETWEEN")) betweenOpen = true;
    for (std::string_view word : {std::string_view("AND"), std::string_view("OR")}) {
      if (!WordAt(upper, i, word)) continue;
      if (word == "AND" && betweenOpen) {
        betweenOpen = false;
        break;
      }
      clause.items.push_back(Trim(body.substr(start, i - start)));
      clause.separators.push_back(" " + std::string(word) + " ");
      start = i + word.size();
      break;
    }
    return true;
  });
  clause.items.push_back(Trim(body.substr(start)));
}

}  // namespace shrink_detail

// The clauses of `text`; an empty list when it is no SELECT.
inline std::vector<TShrinkClause> SplitSelect(const std::string& text) {
  using namespace shrink_detail;
  struct TMark {
    size_t at;
    std::string kind;
    size_t length;
  };
  static const std::vector<std::pair<std::string, std::string>> kHeads = {{"SELECT DISTINCT", "SELECT"},
                                                                          {"SELECT", "SELECT"},
                                                                          {"FROM", "FROM"},
                                                                          {"WHERE", "WHERE"},
                                                                          {"GROUP BY", "GROUP BY"},
                                                                          {"HAVING", "HAVING"},
                                                                          {"ORDER BY", "ORDER BY"},
                                                                          {"TOP", "LIMIT"},
                                                                          {"LIMIT", "LIMIT"},
                                                                          {"UNION ALL", "UNION"},
                                                                          {"UNION", "UNION"}};
  const std::string upper = Upper(text);
  std::vector<TMark> marks;
  bool inUnion = false;
  WalkTopLevel(text, [&](size_t i) {
    if (inUnion) return false;
    for (const auto& [head, kind] : kHeads) {
      if (!WordAt(upper, i, head)) continue;
      // Only the first SELECT heads a clause; the rest after a UNION.
      if (kind == "SELECT" && !marks.empty()) break;
      marks.push_back({i, kind, head.size()});
      inUnion = kind == "UNION";
      break;
    }
    return true;
  });
  if (marks.empty() || marks.front().at != 0 || marks.front().kind != "SELECT") return {};
  std::vector<TShrinkClause> clauses;
  for (size_t m = 0; m < marks.size(); ++m) {
    TShrinkClause clause;
    clause.kind = marks[m].kind;
    clause.head = text.substr(marks[m].at, marks[m].length);
    const size_t bodyStart = marks[m].at + marks[m].length;
    const size_t bodyEnd = m + 1 < marks.size() ? marks[m + 1].at : text.size();
    const std::string body = text.substr(bodyStart, bodyEnd - bodyStart);
    if (clause.kind == "SELECT" || clause.kind == "GROUP BY" || clause.kind == "ORDER BY") {
      SplitItems(body, false, clause);
    } else if (clause.kind == "WHERE" || clause.kind == "HAVING") {
      SplitItems(body, true, clause);
    } else {
      clause.items.push_back(Trim(body));
    }
    clauses.push_back(std::move(clause));
  }
  return clauses;
}

inline std::string JoinSelect(const std::vector<TShrinkClause>& clauses) {
  std::string text;
  for (const TShrinkClause& clause : clauses) {
    if (!text.empty()) text += ' ';
    text += clause.head;
    text += ' ';
    for (size_t i = 0; i < clause.items.size(); ++i) {
      if (i > 0) text += clause.separators[i - 1];
      text += clause.items[i];
    }
  }
  return text;
}

// A differential case: our statement, the other engine's twin (empty when
// the same text serves both) and whether the rows are compared in order.
struct TShrinkCase {
  std::string ours;
  std::string oracle;
  bool ordered = false;
};

namespace shrink_detail {

inline bool SameShape(const std::vector<TShrinkClause>& a, const std::vector<TShrinkClause>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].items.size() != b[i].items.size()) return false;
  }
  return true;
}

// Drops clause `c` (item == npos) or item `item` of clause `c`.
inline void Drop(std::vector<TShrinkClause>& clauses, size_t c, size_t item) {
  if (item == std::string::npos) {
    clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(c));
    return;
  }
  TShrinkClause& clause = clauses[c];
  clause.items.erase(clause.items.begin() + static_cast<std::ptrdiff_t>(item));
  if (!clause.separators.empty()) {
    const size_t separator = item == 0 ? 0 : item - 1;
    clause.separators.erase(clause.separators.begin() + static_cast<std::ptrdiff_t>(separator));
  }
}

}  // namespace shrink_detail

// The smaller cases one step from `c`: whole clauses first (never SELECT
// or FROM), then single items of clauses that have several.
inline std::vector<TShrinkCase> ShrinkSteps(const TShrinkCase& c) {
  using namespace shrink_detail;
  const std::vector<TShrinkClause> ours = SplitSelect(c.ours);
  if (ours.empty()) return {};
  const bool twin = !c.oracle.empty();
  const std::vector<TShrinkClause> oracle = twin ? SplitSelect(c.oracle) : ours;
  if (twin && !SameShape(ours, oracle)) return {};
  std::vector<std::pair<size_t, size_t>> steps;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].kind != "SELECT" && ours[i].kind != "FROM") steps.emplace_back(i, std::string::npos);
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].items.size() < 2) continue;
    for (size_t item = 0; item < ours[i].items.size(); ++item) steps.emplace_back(i, item);
  }
  std::vector<TShrinkCase> smaller;
  for (const auto& [clause, item] : steps) {
    std::vector<TShrinkClause> a = ours, b = oracle;
    const bool dropsOrder = item == std::string::npos && ours[clause].kind == "ORDER BY";
    Drop(a, clause, item);
    Drop(b, clause, item);
    TShrinkCase next;
    next.ours = JoinSelect(a);
    next.oracle = twin ? JoinSelect(b) : std::string();
    if (next.oracle == next.ours) next.oracle.clear();
    next.ordered = c.ordered && !dropsOrder;
    smaller.push_back(std::move(next));
  }
  return smaller;
}

// Takes the first smaller case that still fails until none does; gives up
// after `maxSteps` trials.
inline TShrinkCase ShrinkCase(TShrinkCase c, const std::function<bool(const TShrinkCase&)>& stillFails,
                              int maxSteps = 500) {
  for (bool progress = true; progress && maxSteps > 0;) {
    progress = false;
    for (const TShrinkCase& next : ShrinkSteps(c)) {
      if (--maxSteps < 0) break;
      if (!stillFails(next)) continue;
      c = next;
      progress = true;
      break;
    }
  }
  return c;
}

}  // namespace vt::sql::testing
