// The form collector: while the tag loop walks an HTML page it collects the
// fields of each form and, at the form's end, turns the form into request
// records (one per submit button, each multiplied by the choices of its
// radio groups and select lists). The same pass keeps what the postback
// links of ASP.NET-style pages need (the hidden state field, the page's form
// address, the fields of its content area) and rewrites a few link forms of
// such pages into plain links.
//
// Thread rule: the thread processing the document; everything lives in its
// TDocParseState. Records leave through FormRecordSink.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

class TGetRec;
struct TDocParseState;

// A form's tag-loop hand-over (the tag entry in force, TextEnd at the end of
// the tag or of the value handed over): "<form" (entry 21) starts a form,
// "<input" (22), "<select" (40) and "<option" inside a select (19) are its
// fields, "</form" (23) ends it. Anything else ("<textarea") only ends a
// select's options.
void CollectFormTag(TDocParseState& state);

// The link forms of ASP.NET-style pages, for an "<a " tag at the entry's
// position (TextEnd at the tag's end): only while the page has an ASP.NET
// form address. Edits stay inside the tag and keep the text's length.
void RewriteAspNetAnchor(TDocParseState& state);

// Appends `record` to `list` and expands the list in place: a record whose
// text (its PostData with `usePostData`, else its URL) holds tab-separated
// alternatives in a field becomes one record per combination. No copy is
// added once the list holds more than kMaxFormRecords records, nor once the
// texts of the list reach kMaxFormBytes together.
void ExpandFormAlternatives(std::vector<std::unique_ptr<TGetRec>>& list, std::unique_ptr<TGetRec> record,
                            bool usePostData);
inline constexpr size_t kMaxFormRecords = 5000;
inline constexpr size_t kMaxFormBytes = 64u << 20;

// Where a form's admitted records go. `skipDuplicates` is the project's
// SkipFormDuplicates at the form's end. While unset: on a parser thread the
// thread's found-link list (a record already found or visited is kept only
// when duplicates are allowed), on the main thread the queue manager's queue
// (the visited check only when duplicates are skipped).
using TFormRecordSink =
    std::function<void(TDocParseState& state, std::unique_ptr<TGetRec> record, bool skipDuplicates)>;
TFormRecordSink& FormRecordSink();

// Tag reading shared with the postback links: the value of attribute `name`
// in the tag [tagStart, tagEnd) of LowText, outside quoted values; Start is
// kNoPos when the tag has none. NameAt is where the attribute's name stands.
struct TTagValue {
  size_t NameAt;
  size_t Start;
  size_t End;
};
TTagValue FindTagValue(const TDocParseState& state, size_t tagStart, size_t tagEnd, std::string_view name);
// The end of the tag starting at `pos`: behind its ">" (or the end of the text).
size_t TagEndAt(const TDocParseState& state, size_t pos);

}  // namespace vt::engine
