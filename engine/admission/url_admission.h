// URL admission: every URL the engine may fetch is decoded, normalised,
// rewritten by the project's substitution rules, filtered, guarded against
// looping paths and given its local name, folder and depth here.
//
// Thread rule: AdmitUrl runs on the main thread and in parser threads; it
// takes the filter lock around FilterUrl. The other routines use only their
// arguments (BuildSubstitutionRules also the project's Substs and variables).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

class TDClass;
class TGetRec;

using TSubstitutionRules = std::vector<std::string>;

// Normalises record.URL in place, cuts its fragment into `anchor`, sets
// `lastLinkUrl` when it is empty, and on acceptance fills FName, Path, RFile,
// Depth, URLPsw and RFileExists and clears LinkFlags.
// False with LinkFlags 14 for an unknown scheme, 15 for a "file://" URL that
// neither starts the project nor comes from a file: page, 20 when the
// filters fail on the URL (also for a single URL), or the filters' code.
// `rules` may be null; they rewrite the URL only with `applyRules`.
// `climbAtHost` is kept for the callers' sake: a "../" at the host is
// dropped whatever it says.
bool AdmitUrl(TGetRec& record, std::string& anchor, bool climbAtHost, bool keepAmp, std::string& lastLinkUrl,
              const TSubstitutionRules* rules, bool applyRules);

// The filters AdmitUrl asks: FilterUrl, unless a test put failing ones in
// its place to see a failure refuse the URL. Returns the filters replaced;
// null puts FilterUrl back. Set while no link is being admitted.
using TUrlFilter = bool (*)(TDClass& project, TGetRec& record);
TUrlFilter ReplaceUrlFilter(TUrlFilter filter);

// Rewrites `url` by the rules (each "Condition TAB Pattern TAB Replacement
// [TAB Marker]"). With `onlyMarked` only rules marked "X" rewrite, else only
// unmarked ones; without `applyAll` the first rule whose condition matches
// ends the walk.
void ApplySubstitutions(std::string& url, const TSubstitutionRules& rules, bool onlyMarked, bool applyAll);

// The project's rule list with "{:refserver}", "{:refdir}" and
// "{:reffilename}" filled from `referer` (whose parts can start no macro)
// and the start-URL macros expanded. Never null.
std::unique_ptr<TSubstitutionRules> BuildSubstitutionRules(TDClass* project, std::string_view referer);

// Removes "&__VIEWSTATE=" up to the next "&" from 10 characters after its
// start, or to the end.
void StripViewState(std::string& s);

// "http://http://host/" and the like become "http://host/".
void RemoveDoubledScheme(std::string& url);

}  // namespace vt::engine
