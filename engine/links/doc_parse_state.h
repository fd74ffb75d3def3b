// The working state of one call of the document processor: the document's two
// text copies, the scan and write position, the document's own copy of the tag
// table, the URL parts of the page, and the fields through which the tag loop,
// the link routines and every extractor talk to each other.
//
// Positions are byte offsets into LowText (the same offsets hold in OrigText);
// kNoPos is the nil position. Both texts are exactly DocLen bytes long, so
// reading at or past their end sees the terminating zero byte. One state per
// document and per thread: nothing in it is locked.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/admission/url_admission.h"
#include "engine/storage/url_names.h"
#include "foundation/files/byte_path_files.h"

namespace vt::script {
class TJSParser;
}

namespace vt::engine {

class TGetRec;
class TDBURLs2;
class TSortedStrings;
struct TRunSettings;

// The nil position.
inline constexpr size_t kNoPos = std::string::npos;

// One entry of the tag table: a tag (or event-handler attribute) that can
// carry links, the attributes that hold them and what such a link is.
struct TTagEntry {
  std::string_view Tag;  // lower-case opening text: "<" and the name, or "on..."
  size_t Pos = kNoPos;   // where the tag finder last matched this entry
  bool EndMode = false;  // a block running from the tag to the closing text in Attr1
  std::string_view Attr1;
  std::string_view Attr2;  // empty when none
  int32_t Kind = 0;
  bool LevelStep = false;  // a page link from here counts as one level deeper
};

inline constexpr int32_t kTagCount = 49;
using TTagTable = std::array<TTagEntry, kTagCount>;

// Tag-table indexes that code names directly.
inline constexpr int32_t kTagImage = 0;
inline constexpr int32_t kTagApplet = 1;
inline constexpr int32_t kTagAnchor = 2;
inline constexpr int32_t kTagComment = 3;
inline constexpr int32_t kTagScript = 4;
inline constexpr int32_t kTagStyle = 5;
inline constexpr int32_t kTagFrame = 7;
inline constexpr int32_t kTagBase = 17;
inline constexpr int32_t kTagFormEnd = 23;
inline constexpr int32_t kTagSpan = 37;
inline constexpr int32_t kTagVar = 39;  // the entry a postponed attribute is reported under

// Link kinds of the tag table.
enum : int32_t {
  kKindComment = 0,
  kKindImage = 1,
  kKindHyperlink = 2,
  kKindApplet = 3,
  kKindBase = 4,
  kKindScriptAttr = 5,
  kKindParam = 6,
  kKindOption = 7,
  kKindObject = 8,
  kKindFormAction = 9,
  kKindFormEnd = 10,
  kKindFormField = 11,
  kKindStyle = 12,
  kKindTitle = 13,
  kKindLinkedResource = 14,
  kKindScriptBlock = 15,
  kKindFrame = 16,
};

// The fixed table every document copies.
const TTagTable& StaticTagTable();

// One block selected by the project's block patterns.
struct TBlockRange {
  int64_t Start = 0;
  int64_t Length = 0;
};

// The fields of the open HTML form: each entry "name=value" with its object
// number (0 an ordinary field, 1 a submit or button field, 3 a radio group or
// select list whose alternatives follow, separated by tabs).
struct TFormFields {
  struct TField {
    std::string Text;
    int32_t Object = 0;
  };
  std::vector<TField> Items;
  bool IsGet = false;
};

struct TDocParseState {
  TDocParseState();
  ~TDocParseState();
  TDocParseState(const TDocParseState&) = delete;
  TDocParseState& operator=(const TDocParseState&) = delete;

  // Call arguments.
  TGetRec* Rec = nullptr;  // not owned
  std::string SourceFile;
  std::string DestFile;
  bool Writable = false;
  bool DeleteTemp = false;
  bool Refiling = false;
  TDBURLs2* UrlTable = nullptr;  // not owned; may be null

  // The settings of Rec's project as published when the document's parse
  // began: the main thread may publish others meanwhile, and the whole
  // document is read by one copy. Null without a project.
  const TRunSettings* Settings() const;

  // Document text.
  std::string LowText;   // A-Z folded to a-z; every search runs on it
  std::string OrigText;  // the same bytes as downloaded
  size_t DocLen = 0;
  size_t TextEnd = kNoPos;  // end of the part being scanned; kNoPos: not set
  size_t ScanPos = 0;       // everything before it has been written
  foundation::TFileHandle OutFile;
  std::string OutBuffer;  // written but not yet in OutFile; see FlushOut

  // Tag scanning.
  TTagTable TagTable;
  int32_t TagIndex = -1;
  int32_t PendingTag = -1;
  size_t PendingTagEnd = kNoPos;
  std::unique_ptr<std::vector<TBlockRange>> SkipRanges;  // largest start first; null: no blocks

  // URL parts of the document.
  std::string PageDir, PageScheme, PageServer, PageHost;
  std::string PageLocalName, AltLocalName;
  size_t PageFolderEnd = kNoPos, AltFolderEnd = kNoPos;  // their LocalFolderEnd; kNoPos: not worked out
  std::string AltDir, AltScheme, AltServer, AltHost, AltSchemeFolder;
  bool UseAltLocalName = false;
  bool ScriptBaseIsReferer = false;
  std::string ArchivePrefix, ArchiveSchemePrefix;
  int32_t RefererDepth = 0;

  // Per-document objects, freed with the state.
  std::unique_ptr<TSubstitutionRules> Substs;
  std::unique_ptr<script::TJSParser> Js;
  std::unique_ptr<TSortedStrings> ExploreDirList;
  std::unique_ptr<TFormFields> FormFields;
  std::unique_ptr<TGetRec> FormRec;
  TSiteSessionIds SiteIds;  // shop-site session parameters removed while naming

  // Flags decided before the scan.
  bool SourceIsPrimary = false;
  bool IsXml = false;
  bool IsWml = false;
  bool ScriptsEnabled = true;
  bool IsPlaylist = false;
  bool MovedIntoFolder = false;
  bool InOverflowFolder = false;
  bool ExploreSSMaps = false;
  int32_t CodePage = 0;

  // Base tag.
  std::string BaseHref, BaseHrefFull, BaseScheme, BaseDir, BaseServer;
  int32_t BaseDepth = 0;

  // Attribute-value scanner.
  std::string ServerPrefix;
  std::string PendingPrefix;
  std::string LastClassLink;
  bool UseCodeBaseUrl = false;
  bool AlsoCodeBaseLink = false;
  bool ValueWritten = false;
  std::string LastPageLocalLink;

  // Found-link processing.
  std::string ResolvedUrl;
  std::string LastLinkUrl;
  std::string LastPageLinkUrl;
  bool LinkTaken = false;
  std::string CodeBase;
  bool CodeBaseAttr = false;
  std::string CodeBaseUrl;
  std::string CodeBaseLocalName;
  std::string LastCodeBase;
  std::string ArchiveList;
  bool InArchiveList = false;
  bool FlashVarUrl = false;
  bool ScriptPageGuess = false;
  bool ToMms = false;
  bool PageModified = false;

  // What the page's address says for the script rules, worked out at the
  // page's first script (the address and the settings hold for the whole
  // document); 0 until then. Bits of engine/scripts.
  mutable uint32_t ScriptSiteMarks = 0;

  // Site rules and the video player.
  std::string VideoUrl;
  size_t PlayerStart = kNoPos;
  size_t PlayerEnd = kNoPos;
  // Text the page writer puts in before the byte at InsertAt (kNoPos: none)
  // when it copies that stretch: markup longer than the region it replaces.
  size_t InsertAt = kNoPos;
  std::string InsertText;

  // Forms and postback data.
  bool SkipFormDuplicatesRun = false;
  std::string AspNetAction;
  bool EventTargetSplit = false;
  bool CtlForm = false;
  std::string ViewState;
  std::string PostbackFields;
  std::string ContentFields;
  bool ValidationTaken = false;

  // Sets both texts from `text` (OrigText as given, LowText folded A-Z),
  // DocLen to its length and ScanPos to 0.
  void SetText(std::string_view text);

  // The byte at `p` of LowText; a zero byte at or past its end (and for kNoPos).
  char LowAt(size_t p) const { return p < LowText.size() ? LowText[p] : '\0'; }
  // LowText from `p` to its end (empty at or past the end).
  std::string_view LowFrom(size_t p) const {
    if (p >= LowText.size()) return {};
    return std::string_view(LowText).substr(p);
  }
  // OrigText from `from` up to `to`, both clamped to the text.
  std::string_view OrigRange(size_t from, size_t to) const { return Range(OrigText, from, to); }
  // LowText from `from` up to `to`, both clamped to the text.
  std::string_view LowRange(size_t from, size_t to) const { return Range(LowText, from, to); }

  // The current tag-table entry; entry 0 when TagIndex is out of range.
  const TTagEntry& CurrentEntry() const {
    if (TagIndex < 0 || TagIndex >= kTagCount) return TagTable[0];
    return TagTable[static_cast<size_t>(TagIndex)];
  }

 private:
  // These readers are called for every value of every page: they stay inline.
  static std::string_view Range(const std::string& text, size_t from, size_t to) {
    to = std::min(to, text.size());
    if (from >= to) return {};
    return std::string_view(text).substr(from, to - from);
  }

  mutable std::shared_ptr<const TRunSettings> settings_;
};

// The position in OrigText of the LowText position `p`: the same offset.
inline size_t ToOrig(size_t p) {
  return p;
}
// The OrigText byte standing at the LowText pointer `lowPos`.
const char* ToOrig(const TDocParseState& state, const char* lowPos);

// Copies OrigText from ScanPos up to `p` into OutFile (when Writable and the
// file is open) and moves ScanPos to `p`, with InsertText put in before the
// byte at InsertAt when the stretch holds it. A `p` at or before ScanPos does
// nothing; the copy never runs past the end of the text.
void CopyUpTo(TDocParseState& state, size_t p);

// Writes `text` into OutFile when Writable and the file is open (a
// translation written in place of a value); ScanPos does not move. The bytes
// pass through OutBuffer: anything else that touches OutFile calls FlushOut
// (or CloseOut) first.
void WriteOut(TDocParseState& state, std::string_view text);

// Puts the bytes held in OutBuffer into OutFile.
void FlushOut(TDocParseState& state);

// Flushes OutBuffer and closes OutFile.
void CloseOut(TDocParseState& state);

// The room of a finished document's two texts: ReleaseTexts empties the
// state's texts and keeps their room for the thread's next document (rooms
// past a limit are freed, so one huge page is not held); TakeTextRoom hands
// that room out once, as strings of unspecified content (empty when none
// is kept). A page's text is held twice while it is parsed: without the
// kept room every page would take both blocks anew and have them cleared
// before it wrote them.
void ReleaseTexts(TDocParseState& state);
void TakeTextRoom(std::string& orig, std::string& low);

// Overwrites the bytes at `p` with `replacement` in both texts (LowText gets
// it folded A-Z), keeping the two at the same offsets. False, and nothing
// changed, when the replacement would run past the end of the text.
bool ReplaceInBothTexts(TDocParseState& state, size_t p, std::string_view replacement);

}  // namespace vt::engine
