// Compiles arbitrary patterns and matches them against arbitrary subjects:
// the input is flags (first byte: bit 0 "i", bit 1 "m"), the pattern up to
// the first byte 0, then the subject. Checks that a match lies inside the
// subject, that every group lies inside it, and that the work meter ends
// runaway backtracking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/js/errors.h"
#include "script/js/object.h"
#include "script/js/regexp/regexp_matcher.h"
#include "script/js/work_meter.h"

namespace {

class TStepLimit : public vt::script::TInterpreterLink {
 public:
  void ReportString(const std::string&, const vt::script::TVart&) override {}
  bool QueryHost(const std::string&, vt::script::TVart&) override { return false; }
  void ChargeSteps(uint64_t steps) override {
    if (steps >= kLimit - charged_) throw Limit();
    charged_ += steps;
  }
  struct Limit {};

 private:
  static constexpr uint64_t kLimit = 20000;
  uint64_t charged_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::script;
  if (size == 0) return 0;
  const std::string flags = std::string(data[0] & 1 ? "i" : "") + (data[0] & 2 ? "m" : "");
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string pattern = rest.substr(0, split);
  const std::string subject = split == std::string::npos ? std::string() : rest.substr(split + 1);
  TRegExpHold program = TRegExpHold::Adopt(CompileRegExp(pattern, flags, (data[0] & 4) != 0));
  if (!program.Get()) return 0;
  TStepLimit link;
  TWorkMeter meter(&link);
  TMatchState state;
  for (size_t start = 0; start <= subject.size(); start += 1 + subject.size() / 4) {
    try {
      if (!SearchRegExp(*program.Get(), subject, start, meter, state)) continue;
    } catch (const TStepLimit::Limit&) {
      return 0;
    }
    if (state.Start < start || state.Start > state.End || state.End > subject.size()) std::abort();
    if (state.Groups.size() != program.Get()->ParenCount) std::abort();
    for (const TGroupSpan& g : state.Groups) {
      if (g.Set && (g.Start > subject.size() || g.Length > subject.size() - g.Start)) std::abort();
    }
  }
  return 0;
}
