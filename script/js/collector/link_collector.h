// The one entry into the script engine: runs a page's script texts in one
// interpreter that simulates the page's window and keeps every string they
// produce that looks like a link, a file name or a URL.
//
// One object per page, used by that page's parser thread only. It neither
// resolves nor filters the kept strings against the page; the caller does.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/js/interpreter.h"

namespace vt::script {

class TJSParser {
 public:
  static constexpr int kStepLimit = 50000;
  // Bytes kept by one Parse at most; once reached, further strings are
  // dropped unexamined, so a script that reports huge texts over and over
  // cannot exhaust memory or time.
  static constexpr size_t kMaxCollectedBytes = 8 * 1024 * 1024;

  TJSParser();
  TJSParser(const TJSParser&) = delete;
  TJSParser& operator=(const TJSParser&) = delete;

  // Runs one script text; `list` is replaced by the strings kept during this
  // call. Returns -1 (does not compile), -2 (script error), -3 (step limit),
  // 0 (completed) or 1 (completed, something not a function was called); an
  // empty script returns 0 and leaves `list` and `report` alone. Globals of
  // earlier texts stay visible. Never raises for anything in the script;
  // running out of memory or a fault of the engine itself passes through.
  int Parse(const std::string& script, std::vector<std::string>& list, std::string& report);

  // The interpreter's string hook: keeps `value` when it looks like a link.
  void CollectString(TInterpret& sender, const std::string& name, const TText& value);
  // The interpreter's host hook: navigator texts and parts of PageURL.
  void AnswerHostQuery(TInterpret& sender, const std::string& name, std::string& text, double& number, uint8_t& kind);

  std::unique_ptr<TInterpret> Interpreter;
  std::vector<std::string> Collected;
  size_t CollectedBytes = 0;
  // Bytes of reported text judged (unescaped and matched) during this Parse.
  size_t JudgedBytes = 0;
  // The last text judged in this Parse (sharing the script's buffer; only
  // its first LastReportSize bytes are that text, as a variable's buffer may
  // grow in place after) and, when it was kept, where in Collected what it
  // became lies.
  std::optional<TText> LastReport;
  size_t LastReportSize = 0;
  std::string LastName;  // the name LastReport was reported under
  std::optional<size_t> LastKept;
  std::string HostCache;
  std::string PathCache;
  // Set once, right after creation.
  std::string PageURL;
};

// The string a reported value becomes once its backslash escapes are undone
// and its ends are trimmed, and whether it looks like a link.
std::string UnescapeCollected(const std::string& value);
bool LooksLikeLink(std::string_view text);

}  // namespace vt::script
