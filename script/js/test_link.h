// Test stand-in for the interpreter's hooks: records what reaches the string
// sink and answers host queries from a table.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "script/js/object.h"

namespace vt::script {

class TRecordingLink : public TInterpreterLink {
 public:
  void ReportString(const std::string& name, const TVart& value) override {
    if (value.Kind == vkString) Reports.emplace_back(name, value.Str);
  }
  bool QueryHost(const std::string& name, TVart& value) override {
    Queries.push_back(name);
    auto it = Answers.find(name);
    if (it == Answers.end()) return false;
    value = it->second;
    return true;
  }

  std::vector<std::pair<std::string, std::string>> Reports;
  std::vector<std::string> Queries;
  std::map<std::string, TVart> Answers;
};

}  // namespace vt::script
