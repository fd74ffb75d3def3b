/*
 * Holds a project's settings and turns them into what a run needs. Fields are filled by
 * ResetDefaults, Assign and SetURL; PublishSettings copies them into an immutable TRunSettings,
 * and Settings() hands that copy to parser threads until FreeCompiledFilters drops it. Local file
 * names are worked out from such a copy and remembered per thread. Visited URLs and claimed names
 * are kept in hash sets, in a folded form so that spelling variants meet. The list helpers at the
 * top define the CR LF text form that the extension lists and the start text are stored in.
 */
#include "engine/model/project.h"

#include <algorithm>
#include <cstring>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/fetch/fetch.h"
#include "engine/model/engine_locks.h"
#include "engine/model/engine_services.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/project/run_state.h"
#include "engine/storage/url_names.h"
#include "foundation/containers/text_memo.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"
#include "platform/environment.h"

namespace vt::engine {

// Indexed by TGroup, so the order must follow that enum.
const std::array<const char*, kGroupCount> kGroupNames = {"Text",    "Images", "Video", "Audio",
                                                          "Archive", "UDef",   "Other"};
int32_t NextIID = 1;

namespace {

// One entry per TGroup value, in enum order. ResetDefaults splits at single blanks, so a doubled
// blank would add an empty extension; the empty last entry leaves Other without a list.
constexpr const char* kDefaultExts[kGroupCount] = {
    "html htm asp aspx jsp stm stml idc shtml htx txt text xsp xml rxml cfm wml php php3",
    "gif jpg jpeg tif tiff xbm fif bmp png ipx jp2 j2c j2k wbmp lwf webp",
    "mpg avi ani mpeg mov flv fli flc viv rm ram rv asf asx wmv m1v m2v vob smil mp4 m4v",
    "wav riff mp3 mid mp2 m3u ra voc wma ape ogg m4a",
    "zip arc gz z arj lha lay lei rar cab tar pak ace jar pdf tgz exe",
    "js axd css ssi vbs dtd xsl swf class ent",
    "",
};
// Images, Video, Audio and UDef apply the server and path filters by default.
constexpr int32_t kDefaultScopes[kGroupCount] = {0, 3, 3, 3, 0, 3, 0};

// The lower-case form is matched against a lower-cased line; the capitalised one below is what
// gets written.
constexpr std::string_view kAdditionalLine = "additional=";
constexpr std::string_view kAdditionalKey = "Additional=";
constexpr std::string_view kSuspendOnLimitKey = "suspendtofileonlimit=";
constexpr std::string_view kSuspendExt = ".qnq";
// Tested as prefixes of a lower-cased line, so lines that begin otherwise, such as option lines,
// never get a slash appended.
constexpr std::string_view kSchemeWords[] = {"http", "ftp", "https", "mms", "rtsp", "mmst", "pnm"};
constexpr std::string_view kDoubledSchemes[] = {"http://http://", "http://ftp://",  "http://https://", "http://mms://",
                                                "http://mmst://", "http://rtsp://", "http://pnm://"};
constexpr std::string_view kEncodedBlank = "%20";

// The visited-set form of a URL: "%20" as a blank, lower case. Built in one
// string: every saved file and every found link is marked or looked up in
// this form.
std::string VisitedForm(std::string_view url) {
  std::string key;
  key.reserve(url.size());
  size_t from = 0;
  // Each round copies the text before the next "%20" and adds one blank in its place: "/A%20b%20c"
  // becomes "/A b c" here and "/a b c" after the lower-casing below.
  for (size_t at; (at = url.find(kEncodedBlank, from)) != std::string_view::npos; from = at + kEncodedBlank.size()) {
    key.append(url.substr(from, at - from)).push_back(' ');
  }
  key.append(url.substr(from));
  for (char& c : key) c = platform::LowerAsciiChar(c);
  return key;
}

int32_t EffectiveModeOf(int32_t runMode, int32_t fmGroup) {
  switch (runMode) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 7:
      return runMode;
    // The default of -1 lands here, as do 4, 5 and 6: the project then follows FMGroup.
    default:
      return fmGroup;
  }
}

bool IsDelim(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

// --- lists ------------------------------------------------------------------

std::vector<std::string> SplitLines(const std::string& text) {
  // The next CR and the next LF are each searched for by the library's
  // block search and again only once passed: one pass over a list of
  // thousands of URLs, however its lines end.
  const auto next = [&text](char byte, size_t from) {
    const void* at = from < text.size() ? std::memchr(text.data() + from, byte, text.size() - from) : nullptr;
    // With no such byte left the answer is the text's size, so the std::min below yields the end
    // of the text for an unterminated last line.
    return at == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(at) - text.data());
  };
  std::vector<std::string> lines;
  size_t cr = next('\r', 0);
  size_t lf = next('\n', 0);
  size_t start = 0;
  while (start < text.size()) {
    // For "a\r\nb", cr is 1 and lf is 2: the line is "a", both bytes are stepped over, and start
    // becomes 3. For "a\n\rb" the LF ends one line and the CR another, giving "a", "" and "b".
    // Blank lines are kept, but a final line end adds no empty line.
    size_t end = std::min(cr, lf);
    lines.emplace_back(text, start, end - start);
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    start = end;
    // A position still ahead of start stays valid, and searching again would rescan the same bytes
    // for every line.
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool TSortedStrings::Add(const std::string& s) {
  // Finds the first item not less than s, which is both the place of a duplicate and the insertion
  // point that keeps the list sorted. The order is by byte, so case matters.
  const auto at = std::lower_bound(items_.begin(), items_.end(), s);
  if (at != items_.end() && *at == s) return false;
  items_.insert(at, s);
  return true;
}

bool TSortedStrings::Contains(const std::string& s) const {
  // Relies on the order that Add keeps; items must enter through Add alone.
  return std::binary_search(items_.begin(), items_.end(), s);
}

void TSortedStrings::SetText(const std::string& text) {
  items_.clear();
  for (const std::string& line : SplitLines(text)) Add(line);
}

std::string TSortedStrings::Text() const {
  return JoinLines(items_);
}

bool TSharedSortedStrings::Add(const std::string& s) {
  std::lock_guard lock(lock_);
  return items_.Add(s);
}

bool TSharedSortedStrings::Contains(const std::string& s) const {
  std::lock_guard lock(lock_);
  return items_.Contains(s);
}

std::vector<std::string> TSharedSortedStrings::Items() const {
  std::lock_guard lock(lock_);
  // The copy is complete before the lock is released, because a return value is built before the
  // locals are destroyed.
  return items_.Items();
}

size_t TSharedSortedStrings::Count() const {
  std::lock_guard lock(lock_);
  return items_.Count();
}

namespace {

// The name of a "name=value" line, lower case.
std::string VariableKey(std::string_view line) {
  // Without an '=', find gives npos and the whole line counts as the name.
  return foundation::LowerAscii(line.substr(0, line.find('=')));
}

}  // namespace

void TMacroVariables::Define(const std::string& definition) {
  const std::string key = VariableKey(definition);
  std::lock_guard lock(lock_);
  // The names are compared in lower case and the line is replaced whole: "Page=1" followed by
  // "page=2" leaves the one line "page=2".
  for (std::string& line : lines_) {
    if (VariableKey(line) == key) {
      line = definition;
      return;
    }
  }
  lines_.push_back(definition);
}

std::string TMacroVariables::Value(std::string_view name) const {
  const std::string key = foundation::LowerAscii(name);
  std::lock_guard lock(lock_);
  for (const std::string& line : lines_) {
    const size_t equals = line.find('=');
    // A definition without '=' gives an empty value, which a caller cannot tell from an undefined
    // name.
    if (VariableKey(line) == key) return equals == std::string::npos ? std::string() : line.substr(equals + 1);
  }
  return {};
}

size_t TMacroVariables::Count() const {
  std::lock_guard lock(lock_);
  return lines_.size();
}

void TMacroVariables::Clear() {
  std::lock_guard lock(lock_);
  lines_.clear();
}

// --- folders ----------------------------------------------------------------

std::string ResolveDownloadFolder(const std::string& dir) {
  if (dir.empty()) return Params().DDir;
  // "./data" drops its first two characters and becomes the program folder, a separator and
  // "data". A path starting with ".." does not match, since its second character is no separator,
  // and is returned as it stands.
  if (dir.size() >= 2 && dir[0] == '.' && IsDelim(dir[1])) {
    return foundation::GetProgramFolder() + platform::kPathDelim + dir.substr(2);
  }
  return dir;
}

std::string NormalizeStoredDir(const std::string& dir) {
  std::string text(foundation::TrimBlanks(dir));
  if (text.empty()) return text;
  // Appended before the loop, so the added separator passes through the same clean-up as the
  // others. The text is not empty here, which back() requires.
  if (!IsDelim(text.back())) text += platform::kPathDelim;
  std::string out;
  for (char c : text) {
    // Blanks already copied are taken back when a separator follows: "/data /x" gives "/data/x"
    // plus the closing separator. Blanks inside a folder name stay.
    if (IsDelim(c)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
  }
  return out;
}

// --- TDClass ----------------------------------------------------------------

TDClass::TDClass() {
  ITYPE = kProjectObject;
}

TDClass::~TDClass() {
  // LastProjectByIID is a plain pointer that outlives the project, so it would dangle if left set.
  if (LastProjectByIID == this) LastProjectByIID = nullptr;
  ForgetPendingChange(this);
  DropWaitingSaves(this);
  FreeCompiledFilters();
}

// Several values differ from the field initialisers (LimTSize is 10000 against 0, IgnoreLogout
// true against false), so construction alone does not give these defaults. Caption, IID, Dir, URL,
// Folder and the statistics are left alone. Nothing is published: a running project's parser
// threads see the reset after the next PublishSettings.
void TDClass::ResetDefaults() {
  Lev = 1;
  OtherSrvLev = 0;
  User.clear();
  Psw.clear();
  When = Hour = Minute = Weekday = Day = Month = 0;
  Once = false;
  LimBTSize = LimBNumber = LimBTime = false;
  LimTSize = 10000;
  LimNumber = 5000;
  LimTime = 100;
  EnableScript = EnableJava = true;
  EnableForms = false;
  FMGroup = 0;
  // Outside the modes EffectiveMode accepts, so FMGroup decides.
  RunMode = -1;
  FM3Lev = 0;
  CheckSize = SkipMedia = false;
  LTMethod = 0;
  LTNoFollow = false;
  pswMethod = 0;
  for (int32_t g = 0; g < kGroupCount; ++g) {
    TFTRec& group = Group(g);
    // Clears the flags and size limits as well; the extensions and the scope are then filled in
    // below.
    group = TFTRec{};
    std::vector<std::string> exts;
    std::string words = kDefaultExts[g];
    size_t start = 0;
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      exts.push_back(words.substr(start, end - start));
      // After the last word end equals the size, so start passes it and the loop stops.
      start = end + 1;
    }
    group.Exts = JoinLines(exts);
    group.Scope = kDefaultScopes[g];
  }
  RSrvsBx = RPathBx = RFileBx = 0;
  RSrvsIn.clear();
  RSrvsEx.clear();
  RPathIn.clear();
  RPathEx.clear();
  RFileIn.clear();
  RFileEx.clear();
  RProtBx = 0;
  RProt = -1;
  Search = false;
  KeepPrimary = false;
  Copies = CopiesFmt = 0;
  CopiesZeros = false;
  CopiesDate.clear();
  NoFileCheck = false;
  Flags = 0;
  MSIECache = false;
  IgnoreLogout = true;
  CFKeywords.clear();
  CFFlags = 0;
  Descr.clear();
  History = false;
  DHistory.clear();
  Substs.clear();
  ApplyAllSubsts = false;
  ImgDim = TImageDimensions{};
  ExploreDirs = ExploreSSMaps = false;
  SuspendFile.clear();
  IgnoreErrors = true;
  ParseComplexScripts = false;
  Protection.clear();
  // The queue is not owned, so the pointer is dropped without freeing anything.
  Queue = nullptr;
  ArchiveFiles = false;
  ConvertRSS = true;
  Icon = 0;
  Exported.clear();
  DEWTemplates.clear();
  Color = 0;
  EPattSkip = false;
  IndexFiles = false;
  ReportErrors = 0;
  ReportAdded = false;
  SkipVideoBlocks = false;
  Proxies.clear();
  SkipURLs.Clear();
}

// Copies field by field, so a field not named here keeps the target's value, RunMode and Proxies
// among them. A new setting needs a line here, and one in MakeRunSettings if parser threads are to
// read it.
void TDClass::Assign(const TDClass& source) {
  Caption = source.Caption;
  // Parser threads of a running project read its identity: an assignment of
  // settings keeps it and writes nothing.
  if (IID != source.IID) IID = source.IID;
  Dir = source.Dir;
  URL = source.URL;
  Lev = source.Lev;
  OtherSrvLev = source.OtherSrvLev;
  User = source.User;
  Psw = source.Psw;
  When = source.When;
  Hour = source.Hour;
  Minute = source.Minute;
  Weekday = source.Weekday;
  Day = source.Day;
  Month = source.Month;
  Once = source.Once;
  // Written only when it differs, as with IID above.
  if (Folder != source.Folder) Folder = source.Folder;
  LimBTSize = source.LimBTSize;
  LimBNumber = source.LimBNumber;
  LimBTime = source.LimBTime;
  LimTSize = source.LimTSize;
  LimNumber = source.LimNumber;
  LimTime = source.LimTime;
  EnableForms = source.EnableForms;
  LastStart = source.LastStart;
  FMGroup = source.FMGroup;
  FM3Lev = source.FM3Lev;
  CheckSize = source.CheckSize;
  SkipMedia = source.SkipMedia;
  LTMethod = source.LTMethod;
  LTNoFollow = source.LTNoFollow;
  pswMethod = source.pswMethod;
  for (int32_t g = 0; g < kGroupCount; ++g) {
    // Other has no extension list of its own.
    const std::string exts = g < kOther ? source.Groups[g].Exts : Groups[g].Exts;
    Groups[g] = source.Groups[g];
    // Copying the whole group overwrote Exts, so the string picked beforehand is put back; for
    // Other that is the target's own text.
    Groups[g].Exts = exts;
  }
  IgnoreLogout = source.IgnoreLogout;
  RSrvsBx = source.RSrvsBx;
  RSrvsIn = source.RSrvsIn;
  RSrvsEx = source.RSrvsEx;
  RPathBx = source.RPathBx;
  RPathIn = source.RPathIn;
  RPathEx = source.RPathEx;
  RFileBx = source.RFileBx;
  RFileIn = source.RFileIn;
  RFileEx = source.RFileEx;
  RProtBx = source.RProtBx;
  RProt = source.RProt;
  {
    // Parser threads add to the counters of a running project.
    std::lock_guard lock(EngineLocks().ProjectCounter);
    // The lock is the engine's, not one project's, so it covers the counters of both source and
    // target.
    S200 = source.S200;
    S304 = source.S304;
    S400 = source.S400;
    SErr = source.SErr;
    SAbr = source.SAbr;
    SPar = source.SPar;
    SSav = source.SSav;
    // One atomic cannot be assigned from another; load() takes the plain value.
    SSiz = source.SSiz.load();
    SMdf = source.SMdf;
    SHTML = source.SHTML;
    SLast = source.SLast;
    SSuccDowns = source.SSuccDowns;
  }
  Stopped = source.Stopped;
  Search = source.Search;
  Copies = source.Copies;
  CopiesFmt = source.CopiesFmt;
  CopiesZeros = source.CopiesZeros;
  CopiesDate = source.CopiesDate;
  NoFileCheck = source.NoFileCheck;
  Flags = source.Flags;
  MSIECache = source.MSIECache;
  Additional = source.Additional;
  DEWTemplates = source.DEWTemplates;
  CFKeywords = source.CFKeywords;
  CFFlags = source.CFFlags;
  Descr = source.Descr;
  History = source.History;
  DHistory = source.DHistory;
  Substs = source.Substs;
  ApplyAllSubsts = source.ApplyAllSubsts;
  ImgDim = source.ImgDim;
  ExploreDirs = source.ExploreDirs;
  ExploreSSMaps = source.ExploreSSMaps;
  SuspendFile = source.SuspendFile;
  IgnoreErrors = source.IgnoreErrors;
  ParseComplexScripts = source.ParseComplexScripts;
  Protection = source.Protection;
  ArchiveFiles = source.ArchiveFiles;
  ConvertRSS = source.ConvertRSS;
  Icon = source.Icon;
  Color = source.Color;
  IPAddr = source.IPAddr;
  Exported = source.Exported;
  ReportErrors = source.ReportErrors;
  ReportAdded = source.ReportAdded;
  LIndexed = source.LIndexed;
  IndexFiles = source.IndexFiles;
  // A published list never changes, so the two projects may share it.
  if (TPatternList patterns = source.ExtractionPatterns()) SetExtractionPatterns(std::move(patterns));
  EPattSkip = source.EPattSkip;
  SkipVideoBlocks = source.SkipVideoBlocks;
  SkipURLs = source.SkipURLs;
  // A running project's parser threads take the settings changed here whole.
  if (HasSettings()) PublishSettings();
}

// Changes the field alone; a running project's parser threads see the new text after
// PublishSettings.
void TDClass::SetURL(const std::string& text) {
  if (text == URL) return;
  std::vector<std::string> lines;
  for (const std::string& raw : SplitLines(text)) {
    std::string line(foundation::TrimBlanks(raw));
    const std::string lower = foundation::LowerAscii(line);
    const auto scheme = lower.find("://");
    if (scheme != std::string::npos && lower.find('/', scheme + 3) == std::string::npos) {
      for (std::string_view word : kSchemeWords) {
        if (lower.starts_with(word)) {
          line += '/';
          break;
        }
      }
    }
    for (std::string_view doubled : kDoubledSchemes) {
      if (line.starts_with(doubled)) {
        line.erase(0, 7);
        break;
      }
    }
    lines.push_back(std::move(line));
  }
  std::string joined = JoinLines(lines);
  URL = foundation::TrimBlanks(joined);
}

std::string TDClass::DownloadFolder() const {
  // The project's own Dir comes first, then its project folder's directory, then the DDir option.
  if (!Dir.empty()) return ResolveDownloadFolder(Dir);
  if (Folder != nullptr) return Folder->Directory();
  return Params().DDir;
}

int32_t TDClass::EffectiveMode() const {
  return EffectiveModeOf(RunMode, FMGroup);
}

namespace {

// The stored names a thread made lately, for one project under one published
// copy of its settings: a page's links, and the same links on the pages
// beside it, ask for the same names over and over. The name is a function of
// the URL, the settings and the naming options alone; the snapshot is held
// here, so its address cannot come back as another copy's.
struct TLocalNameMemo {
  // A full memo forgets all at once, so it holds the distinct links of a
  // whole site of some thousand pages (two documentation sets of 4 400 pages
  // give between 16 000 and 32 000): a smaller one fills and forgets over
  // and over, and every name is worked out again. The room (8 MB of
  // entries) is taken at the first name a thread makes.
  static constexpr size_t kEntries = 32768;
  // An average of 256 bytes an entry: 32768 * 256 = 8388608 bytes.
  static constexpr size_t kBytes = kEntries * 256;
  const TDClass* Project = nullptr;
  TDClass::TSettingsSnapshot Settings;
  std::string DefaultPage;
  bool RenameCom = false;
  foundation::TTextMemo Names{kEntries, kBytes};

  // The memo for these inputs, emptied when any of them changed.
  void Select(const TDClass* project, const TDClass::TSettingsSnapshot& settings) {
    // Snapshots are compared by address. The default page and RenameComFolders are global options
    // outside the snapshot, so they are compared on their own. With no published or pinned copy,
    // Settings() makes a new snapshot for each call, and the memo is emptied each time.
    if (Project == project && Settings == settings && RenameCom == RenameComFolders &&
        DefaultPage == Params().DefaultPage)
      return;
    Names.Clear();
    Project = project;
    Settings = settings;
    DefaultPage = Params().DefaultPage;
    RenameCom = RenameComFolders;
  }
};

}  // namespace

std::string TDClass::LocalNameOf(const std::string& url, int32_t flag, int32_t extra) const {
  std::string name;
  LocalNameOf(url, flag, extra, name);
  return name;
}

void TDClass::LocalNameOf(const std::string& url, int32_t flag, int32_t extra, std::string& name) const {
  // Parser threads name files too: the settings come from the published copy.
  LocalNameOf(Settings(), url, flag, extra, name);
}

void TDClass::LocalNameOf(const TSettingsSnapshot& settings, const std::string& url, int32_t flag, int32_t extra,
                          std::string& name) const {
  auto& self = const_cast<TDClass&>(*this);
  // The service is asked before the memo and its answer is not remembered, because it may depend
  // on `flag` and `extra`, which are not part of the memo's key.
  std::string served = EngineServices().LocalName(self, url, flag, settings->LTMethod == 2, settings->Substs, extra,
                                                  settings->DownloadFolder);
  if (!served.empty()) {
    name = std::move(served);
    return;
  }
  // One memo per thread, so no lock is needed.
  thread_local TLocalNameMemo memo;
  memo.Select(this, settings);
  if (std::string_view kept; memo.Names.Find(url, 0, kept)) {
    // `kept` points to text held by the memo, so it is copied out at once.
    name.assign(kept);
    return;
  }
  name.assign(url);
  // Turns the URL in `name` into the path in place. `extra` is this call's own copy and merely
  // serves as the separator count's destination; the count is dropped.
  NameWith(*settings, name, true, nullptr, extra);
  // `url` is still needed as the key here, which is why `name` must not be the same string.
  memo.Names.Put(url, 0, name);
}

void TDClass::LocalNameOf(std::string& name, bool asPath, const std::vector<std::string>* substs,
                          int32_t& sepCount) const {
  // This form goes straight to the naming rules, past both the service and the memo.
  NameWith(*Settings(), name, asPath, substs, sepCount);
}

void TDClass::NameWith(const TRunSettings& settings, std::string& name, bool asPath,
                       const std::vector<std::string>* substs, int32_t& sepCount) const {
  // Declared at function level because `substs` may point into it until UrlToLocalPath returns.
  // Rules passed by the caller take precedence, and with neither rules nor Substs the pointer
  // stays null.
  std::unique_ptr<TSubstitutionRules> built;
  if (substs == nullptr && !settings.Substs.empty()) {
    built = BuildSubstitutionRules(const_cast<TDClass*>(this), "");
    substs = built.get();
  }
  UrlToLocalPath(this, name, asPath, settings.DownloadFolder, sepCount, substs, settings.LTMethod == 2, true);
}

void TDClass::MarkVisited(const std::string& url) {
  // The key is built before the lock is taken, so other threads do not wait for the string work.
  const std::string key = VisitedForm(url);
  std::lock_guard lock(EngineLocks().VisitedSet);
  try {
    if (Visited == nullptr) Visited = std::make_unique<foundation::THashStrings>();
    Visited->Add(key);
  } catch (...) {
    // A set that cannot grow only costs a second download.
  }
}

bool TDClass::IsVisited(const std::string& url) {
  // The fragment is cut off first: "/a%20B#top" is looked up as "/a b". Without a '#', find gives
  // npos and the whole URL is kept.
  const std::string key = VisitedForm(std::string_view(url).substr(0, url.find('#')));
  std::lock_guard lock(EngineLocks().VisitedSet);
  try {
    return Visited != nullptr && Visited->Contains(key);
  } catch (...) {
    // A failed look-up counts as not visited, which risks a second download rather than a lost
    // link.
    return false;
  }
}

// Looks up and adds without taking a lock, unlike MarkVisited, so calls for one project must not
// overlap.
bool TDClass::ClaimName(const std::string& name) {
  const std::string key = foundation::LowerAscii(name);
  if (SavedNames == nullptr) SavedNames = std::make_unique<foundation::THashStrings>(65536);
  if (SavedNames->Contains(key)) return false;
  SavedNames->Add(key);
  return true;
}

void TDClass::SuspendOnLimit() {
  // Lower-casing ASCII keeps the length, so offsets found in this copy fit Additional, and the
  // file name is cut from there with its case intact. "a=1;SuspendToFileOnLimit=Big;b=2" gives
  // "Big", then "Big.qnq".
  const std::string lower = foundation::LowerAscii(Additional);
  const auto at = lower.find(kSuspendOnLimitKey);
  if (at == std::string::npos) return;
  const size_t start = at + kSuspendOnLimitKey.size();
  const auto end = Additional.find(';', start);
  std::string file = Additional.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!foundation::StrEndsWithNoCase(file, kSuspendExt)) file += kSuspendExt;
  EngineServices().SuspendProjectToFile(*this, file);
}

void TDClass::AddAdditionalFlag(const std::string& flag) {
  std::vector<std::string> lines = SplitLines(URL);
  bool found = false;
  for (std::string& line : lines) {
    if (!foundation::LowerAscii(line).starts_with(kAdditionalLine)) continue;
    // The case-blind search keeps a repeated call from adding the same flag again. With
    // "Additional=x=1" and the flag "y=2" the line becomes "Additional=x=1;y=2".
    if (foundation::LowerAscii(line).find(foundation::LowerAscii(flag)) == std::string::npos) line += ";" + flag;
    found = true;
    // The flag goes to the first such line; later ones are not looked at.
    break;
  }
  if (!found) lines.push_back(std::string(kAdditionalKey) + flag);
  URL = JoinLines(lines);
  // JoinLines ends the last line with CR LF too; those two characters are cut off again.
  if (URL.size() >= 2) URL.resize(URL.size() - 2);
}

namespace {

// Reads the fields without a lock, so it must not run while another thread changes them. The
// object starts with an empty Compiled, so no mask or start list built from earlier settings can
// carry over.
std::shared_ptr<TRunSettings> MakeRunSettings(const TDClass& project) {
  auto settings = std::make_shared<TRunSettings>();
  TRunSettings& s = *settings;
  s.Groups = project.Groups;
  s.RSrvsBx = project.RSrvsBx;
  s.RPathBx = project.RPathBx;
  s.RFileBx = project.RFileBx;
  s.RProtBx = project.RProtBx;
  s.RProt = project.RProt;
  s.RSrvsIn = project.RSrvsIn;
  s.RSrvsEx = project.RSrvsEx;
  s.RPathIn = project.RPathIn;
  s.RPathEx = project.RPathEx;
  s.RFileIn = project.RFileIn;
  s.RFileEx = project.RFileEx;
  s.URL = project.URL;
  s.User = project.User;
  s.Psw = project.Psw;
  s.pswMethod = project.pswMethod;
  s.SkipURLs = project.SkipURLs;
  s.IgnoreLogout = project.IgnoreLogout;
  s.IgnoreErrors = project.IgnoreErrors;
  s.Lev = project.Lev;
  s.OtherSrvLev = project.OtherSrvLev;
  s.Substs = project.Substs;
  s.ApplyAllSubsts = project.ApplyAllSubsts;
  s.LastStart = project.LastStart;
  s.Caption = project.Caption;
  s.Additional = project.Additional;
  s.CFKeywords = project.CFKeywords;
  s.CFFlags = project.CFFlags;
  // Resolved now, so that naming on a parser thread needs neither Dir nor the project folder.
  s.DownloadFolder = project.DownloadFolder();
  s.LTMethod = project.LTMethod;
  s.LTNoFollow = project.LTNoFollow;
  s.EnableForms = project.EnableForms;
  s.EnableScript = project.EnableScript;
  s.ExploreDirs = project.ExploreDirs;
  s.ExploreSSMaps = project.ExploreSSMaps;
  s.ConvertRSS = project.ConvertRSS;
  s.EPattSkip = project.EPattSkip;
  s.ParseComplexScripts = project.ParseComplexScripts;
  s.SkipVideoBlocks = project.SkipVideoBlocks;
  s.MSIECache = project.MSIECache;
  s.IndexFiles = project.IndexFiles;
  s.FMGroup = project.FMGroup;
  s.RunMode = project.RunMode;
  s.FM3Lev = project.FM3Lev;
  s.SkipMedia = project.SkipMedia;
  s.LimBTSize = project.LimBTSize;
  s.LimTSize = project.LimTSize;
  // Done before the settings are shared, so these parts need no once flag, unlike the masks and
  // start lists in Compiled.
  for (size_t group = 0; group < s.Groups.size(); ++group) {
    ReadExtensionLines(s.Groups[group].Exts, s.Compiled.ExtensionLines[group]);
  }
  IndexExtensionGroups(s);
  return settings;
}

}  // namespace

int32_t TRunSettings::EffectiveMode() const {
  return EffectiveModeOf(RunMode, FMGroup);
}

namespace {
// The innermost pin of this thread; the pins form a stack linked through before_.
thread_local const TDClass::TPinnedSettings* pinnedSettings = nullptr;
}  // namespace

// Settings() is called before this pin joins the stack, so a nested pin of the same project takes
// the copy the outer one holds.
TDClass::TPinnedSettings::TPinnedSettings(const TDClass* project)
    : project_(project), snapshot_(project != nullptr ? project->Settings() : nullptr), before_(pinnedSettings) {
  if (project_ != nullptr) pinnedSettings = this;
}

TDClass::TPinnedSettings::~TPinnedSettings() {
  // Restores the previous head, which is right only if pins end in reverse order on the thread
  // that made them, as scoped objects do.
  if (project_ != nullptr) pinnedSettings = before_;
}

void TDClass::RepinSettings(const TSettingsSnapshot& snapshot) const {
  for (const TPinnedSettings* pin = pinnedSettings; pin != nullptr; pin = pin->before_) {
    // Walks the whole stack, since outer pins of the same project would otherwise bring back the
    // old copy once the inner ones end.
    if (pin->project_ == this) pin->snapshot_ = snapshot;
  }
}

TDClass::TSettingsSnapshot TDClass::Settings() const {
  for (const TPinnedSettings* pin = pinnedSettings; pin != nullptr; pin = pin->before_) {
    // A pin emptied by FreeCompiledFilters is passed over, and the search goes on to the published
    // copy.
    if (pin->project_ == this && pin->snapshot_ != nullptr) return pin->snapshot_;
  }
  {
    std::lock_guard lock(settingsLock_);
    if (settings_ != nullptr) return settings_;
  }
  // No run: only the main thread reads, and the fields are as it left them.
  return MakeRunSettings(*this);
}

void TDClass::PublishSettings() {
  // Built before the lock is taken, so readers wait no longer than a pointer swap.
  TSettingsSnapshot made = MakeRunSettings(*this);
  // Must precede the swap, after which `made` holds the replaced copy.
  RepinSettings(made);
  {
    std::lock_guard lock(settingsLock_);
    settings_.swap(made);
  }
  // The settings replaced go here, outside the lock, unless a reader holds them.
}

void TDClass::FreeCompiledFilters() {
  // Empties this thread's pins of the project; pins on other threads keep their copy until they
  // end.
  RepinSettings(nullptr);
  // Declared before the lock so that it is destroyed after it: the old settings are then freed
  // with the lock released.
  TSettingsSnapshot dropped;
  std::lock_guard lock(settingsLock_);
  settings_.swap(dropped);
}

bool TDClass::HasSettings() const {
  std::lock_guard lock(settingsLock_);
  return settings_ != nullptr;
}

int32_t TDClass::GroupIndexOf(const TFTRec* group) const {
  for (size_t i = 0; i < Groups.size(); ++i) {
    // Compares addresses, not contents, so a group taken from a settings snapshot gives -1 as
    // well.
    if (group == &Groups[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace vt::engine
