#include "tables/dataset/sql_params.h"

#include <cctype>

namespace vt::platform {
namespace {

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The end of the literal opened at `start` (one past its closing character,
// or the end of the text when unclosed). A doubled closing quote continues it.
size_t SkipLiteral(std::string_view sql, size_t start) {
  char close = sql[start] == '[' ? ']' : sql[start];
  size_t i = start + 1;
  while (i < sql.size()) {
    if (sql[i] == close) {
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

}  // namespace

std::string ParseSqlParams(std::string_view sql, std::vector<std::string>* names) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      size_t end = SkipLiteral(sql, i);
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (next == ':') {
      out += ':';
      i += 2;
    } else if (next == '"') {
      size_t end = SkipLiteral(sql, i + 1);
      size_t closing = end > i + 2 && sql[end - 1] == '"' ? end - 1 : end;
      std::string name;
      for (size_t k = i + 2; k < closing; ++k) {
        name += sql[k];
        if (sql[k] == '"') ++k;  // a doubled quote stands for one
      }
      if (names != nullptr) names->push_back(name);
      out += '?';
      i = end;
    } else if (IsNameChar(next)) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      if (names != nullptr) names->emplace_back(sql.substr(i + 1, end - i - 1));
      out += '?';
      i = end;
    } else {
      out += ':';
      ++i;
    }
  }
  return out;
}

}  // namespace vt::platform
