#include "engine/links/doc_parse_state.h"

#include <algorithm>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/text/buffer_scan.h"
#include "script/js/collector/link_collector.h"

namespace vt::engine {

namespace {

// Bytes gathered before they are written to the page file.
constexpr size_t kOutBufferSize = 256 * 1024;

constexpr TTagEntry Entry(std::string_view tag, bool endMode, std::string_view attr1, std::string_view attr2,
                          int32_t kind, bool levelStep) {
  return TTagEntry{tag, kNoPos, endMode, attr1, attr2, kind, levelStep};
}

// The order decides between prefixes: "<applet" before "<a", "<!--" before
// "<!--doctype ", the image "<input" before the form-field one, the "<xml"
// with a source before the "<xml" block.
constexpr TTagTable kTagTable = {{
    Entry("<im", false, "src", "lowsrc", kKindImage, true),
    Entry("<applet", false, "codebase", "code", kKindApplet, true),
    Entry("<a", false, "href", "style", kKindHyperlink, true),
    Entry("<!--", true, "->", "-!>", kKindComment, true),
    Entry("<script", true, "</script", "", kKindScriptBlock, true),
    Entry("<style", true, "</style", "", kKindStyle, false),
    Entry("<body", false, "background", "style", kKindImage, true),
    Entry("<frame", false, "src", "", kKindFrame, false),
    Entry("<bgsound", false, "src", "", kKindImage, true),
    Entry("<embed", false, "src", "href", kKindObject, true),
    Entry("<iframe", false, "src", "", kKindFrame, false),
    Entry("<link", false, "href", "rel", kKindLinkedResource, false),
    Entry("<input", false, "src", "", kKindImage, true),
    Entry("<object", false, "codebase", "data", kKindObject, true),
    Entry("<table", false, "background", "style", kKindImage, true),
    Entry("<td", false, "background", "style", kKindImage, true),
    Entry("<th", false, "background", "", kKindImage, true),
    Entry("<base", false, "href", "", kKindBase, true),
    Entry("<param", false, "name", "value", kKindParam, false),
    Entry("<option", false, "value", "", kKindOption, true),
    Entry("<meta", false, "url", "", kKindHyperlink, true),
    Entry("<form", false, "action", "method", kKindFormAction, true),
    Entry("<input", false, "name", "value", kKindFormField, false),
    Entry("</form", false, ">", "", kKindFormEnd, true),
    Entry("<title>", true, "</title", "", kKindTitle, true),
    Entry("<layer", false, "src", "", kKindHyperlink, false),
    Entry("<div", false, "href", "style", kKindStyle, true),
    Entry("<ol", true, ">", "", kKindStyle, false),
    Entry("<ref", false, "src", "", kKindImage, false),
    Entry("<video", false, "src", "", kKindImage, false),
    Entry("<audio", false, "src", "", kKindImage, false),
    Entry("<v:", true, ">", "", kKindScriptAttr, true),
    Entry("<go", false, "href", "", kKindHyperlink, true),
    Entry("<text", false, "src", "", kKindImage, false),
    Entry("<xml", false, "src", "", kKindHyperlink, true),
    Entry("<xml", true, "</xml", "", kKindScriptBlock, true),
    Entry("<prefetch", false, "src", "", kKindImage, false),
    Entry("<span", true, ">", "", kKindScriptAttr, true),
    Entry("<menuitem", true, ">", "", kKindScriptAttr, true),
    Entry("<var", true, ">", "", kKindScriptAttr, true),
    Entry("<select", false, "name", "", kKindFormField, false),
    Entry("<!--doctype ", true, ">", "", kKindScriptAttr, true),
    Entry("onclick", true, ">", "", kKindScriptAttr, true),
    Entry("onmouseover", true, ">", "", kKindScriptAttr, true),
    Entry("onmouseout", true, ">", "", kKindScriptAttr, true),
    Entry("onmousedown", true, ">", "", kKindScriptAttr, true),
    Entry("onmouseup", true, ">", "", kKindScriptAttr, true),
    Entry("onsubmit", true, ">", "", kKindScriptAttr, true),
    Entry("onload", true, ">", "", kKindScriptAttr, true),
}};

}  // namespace

const TTagTable& StaticTagTable() {
  return kTagTable;
}

TDocParseState::TDocParseState() : TagTable(kTagTable) {}

TDocParseState::~TDocParseState() = default;

const TRunSettings* TDocParseState::Settings() const {
  if (settings_ == nullptr && Rec != nullptr && Rec->Project != nullptr) settings_ = Rec->Project->Settings();
  return settings_.get();
}

void TDocParseState::SetText(std::string_view text) {
  OrigText.assign(text);
  LowText.assign(text);
  for (char& c : LowText) c = foundation::LowerAsciiChar(c);
  DocLen = text.size();
  ScanPos = 0;
}

const char* ToOrig(const TDocParseState& state, const char* lowPos) {
  if (lowPos == nullptr) return nullptr;
  return state.OrigText.data() + (lowPos - state.LowText.data());
}

void CopyUpTo(TDocParseState& state, size_t p) {
  if (p == kNoPos || p <= state.ScanPos) return;
  if (state.InsertAt != kNoPos && state.InsertAt >= state.ScanPos && state.InsertAt < p) {
    WriteOut(state, state.OrigRange(state.ScanPos, state.InsertAt));
    WriteOut(state, state.InsertText);
    state.ScanPos = state.InsertAt;
    state.InsertAt = kNoPos;
    state.InsertText.clear();
  }
  const std::string_view stretch = state.OrigRange(state.ScanPos, p);
  WriteOut(state, stretch);
  state.ScanPos = std::min(p, state.LowText.size());
}

void WriteOut(TDocParseState& state, std::string_view text) {
  if (!state.Writable || state.OutFile == nullptr || text.empty()) return;
  // A page is written in many small stretches; they reach the file in large
  // writes.
  if (state.OutBuffer.size() + text.size() > kOutBufferSize) {
    FlushOut(state);
    if (text.size() >= kOutBufferSize) {
      (void)foundation::FileWriteExact(state.OutFile.get(), text.data(), static_cast<int64_t>(text.size()));
      return;
    }
  }
  // Room for about the page's own size: a buffer of the full size for every
  // small page would be mapped and unmapped each time, and every unmapping
  // stops all the process's threads for a moment.
  if (state.OutBuffer.capacity() < kOutBufferSize) {
    state.OutBuffer.reserve(std::min(kOutBufferSize, std::max(state.DocLen + state.DocLen / 4, text.size()) + 4096));
  }
  state.OutBuffer.append(text);
}

void FlushOut(TDocParseState& state) {
  if (state.OutBuffer.empty()) return;
  // Write errors are ignored: the page is written in one pass and a short
  // copy is no reason to stop finding links.
  if (state.OutFile != nullptr)
    (void)foundation::FileWriteExact(state.OutFile.get(), state.OutBuffer.data(),
                                     static_cast<int64_t>(state.OutBuffer.size()));
  state.OutBuffer.clear();
}

void CloseOut(TDocParseState& state) {
  FlushOut(state);
  state.OutFile.reset();
}

namespace {

// Rooms kept for the next document: those grown for documents up to this
// size. A string grows by at least doubling, so such a room may hold up to
// twice as much; were it held to the size itself, a document a little past
// half of it would grow the room past the limit, the room would be freed,
// and every document after it would grow a new one page by page.
constexpr size_t kKeptTextRoom = size_t{4} << 20;

struct TTextRoom {
  std::string Orig;
  std::string Low;
};

TTextRoom& KeptTextRoom() {
  thread_local TTextRoom room;
  return room;
}

// `text`'s room kept in `kept` when it is within the limit and `kept` holds
// none, else freed; `text` is left empty either way.
void KeepRoom(std::string& text, std::string& kept) {
  if (kept.capacity() <= std::string().capacity() && text.capacity() <= 2 * kKeptTextRoom) {
    kept.swap(text);
    // Its size stays: a document no longer than the last takes the room
    // without having it cleared first.
  }
  std::string().swap(text);
}

}  // namespace

void ReleaseTexts(TDocParseState& state) {
  TTextRoom& room = KeptTextRoom();
  KeepRoom(state.OrigText, room.Orig);
  KeepRoom(state.LowText, room.Low);
}

void TakeTextRoom(std::string& orig, std::string& low) {
  TTextRoom& room = KeptTextRoom();
  orig.swap(room.Orig);
  low.swap(room.Low);
  std::string().swap(room.Orig);
  std::string().swap(room.Low);
}

bool ReplaceInBothTexts(TDocParseState& state, size_t p, std::string_view replacement) {
  if (p == kNoPos || p > state.LowText.size() || replacement.size() > state.LowText.size() - p ||
      state.OrigText.size() != state.LowText.size())
    return false;
  for (size_t i = 0; i < replacement.size(); ++i) {
    state.OrigText[p + i] = replacement[i];
    state.LowText[p + i] = foundation::LowerAsciiChar(replacement[i]);
  }
  return true;
}

}  // namespace vt::engine
