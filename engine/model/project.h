// TDClass: the project, the crawl engine's unit of work (object type 0), with
// its seven file-type groups, filters, limits, statistics, events and run
// state; saved as one block of the engine's object stream.
//
// Main thread, except: Visited under the visited-set lock, the counters under
// the project-counter lock and FullFolders under the file-name lock
// (engine_locks.h); the settings parser threads read and the extraction
// patterns are published as immutable copies (Settings, ExtractionPatterns)
// while the project runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/qn_class.h"
#include "foundation/containers/hash_strings.h"
#include "foundation/containers/map_strings.h"

namespace vt::engine {

class TDContainer;
class TGetRec;
class TQueue;
struct TDescr3Rec;

using TDateTime = double;

// One file-type group.
struct TFTRec {
  std::string Exts;  // one extension per line
  bool Skip = false;
  bool Flag2 = false;
  bool MinOn = false;
  int32_t MinSize = 0;  // KB
  bool MaxOn = false;
  int32_t MaxSize = 0;  // KB
  int32_t Scope = 0;    // 0 to 4
  bool HandOff = false;
};

enum TGroup : int32_t { kText = 0, kImages, kVideo, kAudio, kArchive, kUDef, kOther, kGroupCount };
// "Text", "Images", ..., "Other": the group names of the stream forms.
extern const std::array<const char*, kGroupCount> kGroupNames;

struct TImageDimensions {
  int32_t MinWidth = 0;
  int32_t MaxWidth = 0;
  int32_t MinHeight = 0;
  int32_t MaxHeight = 0;
  bool DimsEnabled = false;
  std::string Dims;  // ",WxH,WxH,"
};

// A sorted string list that ignores duplicates.
class TSortedStrings {
 public:
  bool Add(const std::string& s);  // false when it was there
  bool Contains(const std::string& s) const;
  void Clear() { items_.clear(); }
  const std::vector<std::string>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }
  // The lines of `text` (CR LF, LF or CR separated), sorted, duplicates once.
  void SetText(const std::string& text);
  std::string Text() const;

 private:
  std::vector<std::string> items_;
};

// A sorted string list that ignores duplicates, added to by parser threads
// and read by the main thread while they run: every call under its lock,
// and Items is a copy.
class TSharedSortedStrings {
 public:
  bool Add(const std::string& s);  // false when it was there
  bool Contains(const std::string& s) const;
  std::vector<std::string> Items() const;
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  TSortedStrings items_;
};

// The user variables of start-URL macros ("{:name=value}"), one line
// "name=value" a name: a later definition of a name (any case) replaces its
// value. Defined and read by the main thread and parser threads alike, every
// call under its lock.
class TMacroVariables {
 public:
  void Define(const std::string& definition);
  // The value of `name` (any case); empty when it has none.
  std::string Value(std::string_view name) const;
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// The URL filters compiled from a project's filter settings (below), each
// part built once, on first use, from the settings it belongs to and the
// project's start text; never changed afterwards. Any thread.
struct TCompiledFilters {
  std::once_flag StartListsOnce;
  TSortedStrings StartServers;  // lower case, each with its "www." twin
  // Scheme, host and first folder of each start URL; only with a User and
  // pswMethod 0.
  std::unique_ptr<TSortedStrings> StartPrefixes;
  TSortedStrings StartFolders;
  TSortedStrings StartFiles;
  // RSrvsIn, RSrvsEx, RPathIn, RPathEx, RFileIn, RFileEx: switched-on
  // entries, macros expanded.
  std::array<std::once_flag, 6> MasksOnce;
  std::array<std::vector<std::string>, 6> Masks;
  std::once_flag StartSchemeOnce;
  std::string StartScheme;  // for RProtBx 1
  // Each file-type group's extension lines as read from its Exts: each
  // extension with its line number (of the first line holding it, sorted by
  // extension), and the flag line when one ends the list. Read when the
  // settings are made.
  struct TExtensionLines {
    std::vector<std::pair<std::string, long>> Lines;
    std::string FlagLine;
  };
  std::array<TExtensionLines, kGroupCount> ExtensionLines;
  // Every extension of the groups a link's name is asked against (Text,
  // Images, Video, Audio, Archive, User, in that order) with the first group
  // holding it and that group's answer, found by one look-up instead of a
  // search of each group in turn. Built with the extension lines.
  struct TExtensionIndex {
    struct TEntry {
      std::string Ext;
      int32_t Group = 0;
      int32_t Answer = 0;  // 1: taken; 2: the group or the extension is off
    };
    std::vector<TEntry> Entries;
    std::vector<uint32_t> Slots;  // entry number plus one; 0: free
  };
  TExtensionIndex ExtensionIndex;
};

// The settings of a project that its parser threads read: the filter lists
// and file-type groups, the start text and what admission reads with it,
// and the switches of parsing and naming. A copy of the project's fields,
// never changed once published. A change publishes a new one whole
// (TDClass::PublishSettings); a parser thread works with the one it took,
// however the main thread changes the project meanwhile, and what is
// compiled from the settings goes with them.
struct TRunSettings {
  // Filters and file types.
  std::array<TFTRec, kGroupCount> Groups;
  int32_t RSrvsBx = 0, RPathBx = 0, RFileBx = 0, RProtBx = 0;
  int32_t RProt = -1;
  std::vector<std::string> RSrvsIn, RSrvsEx, RPathIn, RPathEx, RFileIn, RFileEx;
  // The start text, the credentials and what else admission reads.
  std::string URL, User, Psw;
  int32_t pswMethod = 0;
  TSortedStrings SkipURLs;
  bool IgnoreLogout = false, IgnoreErrors = true;
  int32_t Lev = 0, OtherSrvLev = 0;
  std::string Substs;
  bool ApplyAllSubsts = false;
  TDateTime LastStart = 0;
  // Parsing, naming and the files that exist already.
  std::string Caption, Additional, CFKeywords;
  int32_t CFFlags = 0;
  std::string DownloadFolder;  // TDClass::DownloadFolder when published
  int32_t LTMethod = 0;
  bool LTNoFollow = false;
  bool EnableForms = false, EnableScript = true, ExploreDirs = false, ExploreSSMaps = false, ConvertRSS = true;
  bool EPattSkip = false, ParseComplexScripts = false, SkipVideoBlocks = false, MSIECache = false;
  bool IndexFiles = false;
  int32_t FMGroup = 0, RunMode = -1, FM3Lev = 0;
  bool SkipMedia = false, LimBTSize = false;
  int32_t LimTSize = 0;
  mutable TCompiledFilters Compiled;

  // RunMode when it is 0 to 3 or 7, else FMGroup (TDClass::EffectiveMode).
  int32_t EffectiveMode() const;
};

// Lines of a list text and back: lines end in CR LF (the last one too).
std::vector<std::string> SplitLines(const std::string& text);
std::string JoinLines(const std::vector<std::string>& lines);

// The next free project identifier (1 at start-up).
extern int32_t NextIID;

class TDClass : public TQNClass {
 public:
  using TStateChangeEvent = std::function<void(TDClass& sender, int32_t kind, int32_t value)>;
  using TCheckResponseEvent = std::function<void(TGetRec& record, void* connection, bool& abort)>;
  using TFindExistingEvent = std::function<void(TGetRec& record, TDescr3Rec& description)>;
  using TLinkFoundEvent = std::function<void(TGetRec& record, const std::string& url)>;
  using TTextEvent = std::function<void(TGetRec& record, const std::string& text)>;
  using TURLMovedEvent = std::function<void(TGetRec& record)>;
  using TMakeFileNameProc = void (*)(TDClass& project, TGetRec& record, std::string& localFileName);
  using THeadersEvent = std::function<void(TGetRec& record, const std::string& headers)>;

  // A project with the creation defaults; callers then call ResetDefaults.
  TDClass();
  // Frees what the project owns; forgets it as LastProjectByIID.
  ~TDClass() override;

  void ResetDefaults();
  // Copies the settings and statistics of another project (not its run state,
  // events or map).
  virtual void Assign(const TDClass& source);

  void ReadFromStream(foundation::TAnStream& stream) override;
  void WriteToStream(foundation::TAnStream& stream) override;
  platform::automation::HRESULT InvokeID(int32_t id, uint16_t flags, const TInvokeArgs& args,
                                         platform::automation::TVariant& result) override;

  // Starts a run (engine/project/project_start.cpp): resets the run options,
  // reads the start text, runs its run-before program, loads its filter
  // library, and queues one record per start URL, POST line and cookie line
  // that admission lets through, each carrying `automatic`. True when at
  // least one was admitted. Main thread.
  bool StartDownload(bool automatic);
  // Sets the start-URL text, mending "scheme://host" and doubled "http://".
  void SetURL(const std::string& text);
  // The folder the project's files go to, with a trailing separator when
  // configured so.
  std::string DownloadFolder() const;
  // RunMode when it is 0 to 3 or 7, else FMGroup.
  int32_t EffectiveMode() const;
  // The stored path of `url` below DownloadFolder. A local-name service put
  // in force (SetEngineServices) that answers a name wins; `flag` and
  // `extra` are passed to it only.
  std::string LocalNameOf(const std::string& url, int32_t flag, int32_t extra) const;
  // The same into `name` (replaced; its room is reused), which must not be
  // `url`: every admitted link asks, and most names are known already.
  void LocalNameOf(const std::string& url, int32_t flag, int32_t extra, std::string& name) const;
  // The same under `settings`, the published settings the caller holds.
  void LocalNameOf(const std::shared_ptr<const TRunSettings>& settings, const std::string& url, int32_t flag,
                   int32_t extra, std::string& name) const;
  // `name` holds a URL on entry and its local name on return, joined to
  // DownloadFolder with `asPath`. `substs` may be null: the project's own
  // rules are then built for the call. With rules, `sepCount` receives the
  // name's separator count (a depth that may have grown).
  void LocalNameOf(std::string& name, bool asPath, const std::vector<std::string>* substs, int32_t& sepCount) const;
  void MarkVisited(const std::string& url);
  bool IsVisited(const std::string& url);
  // True when the (lower-cased) name was not yet claimed in this run.
  bool ClaimName(const std::string& name);
  // Suspends the project to the file named by "suspendtofileonlimit=" in
  // Additional; nothing without it.
  void SuspendOnLimit();
  // Adds `flag` to the "Additional=" line of URL (creating the line).
  void AddAdditionalFlag(const std::string& flag);
  // The settings as a parser thread reads them. While a run goes on (from
  // its start to its end), the copy published last, taken whole; otherwise
  // a copy made from the fields now. Any thread.
  using TSettingsSnapshot = std::shared_ptr<const TRunSettings>;
  TSettingsSnapshot Settings() const;
  // While one lives, Settings() on its thread returns, for its project, the
  // copy taken when it was made, without the lock: every link of a page is
  // read with the settings its page began with. Pins nest; each gives back
  // the one before it. A null project pins nothing. Publishing or dropping
  // the settings on the pinning thread itself updates its pins.
  class TPinnedSettings {
   public:
    explicit TPinnedSettings(const TDClass* project);
    ~TPinnedSettings();
    TPinnedSettings(const TPinnedSettings&) = delete;
    TPinnedSettings& operator=(const TPinnedSettings&) = delete;

   private:
    const TDClass* project_;
    mutable TSettingsSnapshot snapshot_;  // null: not pinned (Settings() as without a pin)
    const TPinnedSettings* before_;
    friend class TDClass;
  };
  // Publishes the fields as they are now, replacing the published copy
  // whole: at a run's start, and after every change of a project that may
  // be running. Main thread.
  void PublishSettings();
  // Drops the published copy (a run's end): readers make theirs from the
  // fields again.
  void FreeCompiledFilters();
  bool HasSettings() const;
  // The number of a group of this project's, -1 for null or another's.
  int32_t GroupIndexOf(const TFTRec* group) const;

  // --- Run state (engine/project/run_state.cpp) ---
  // The counters change under the project-counter lock and never go below 0.
  // Each may be called from the main thread or a parser thread.
  void QueueAdded();
  // True when the removal finished the run.
  bool QueueRemoved();
  void ResetCounters(bool alsoParse);
  void ParseAdded();
  // Nothing for n below 0.
  void ParseRemoved(int32_t n);
  void AddFiles(int32_t n);
  // Raises a kind-1 state change unless Starting; when both counters are 0,
  // finishes the run and sets `finished`.
  void StateStep(bool& finished);
  // Kinds: 1 state or counters changed (coalesced, delivered on the main
  // thread), 2 run finished, 4 bytes received (`value` the chunk length),
  // 5 resumed from a file. Nothing without OnStateChange.
  void RaiseStateChange(int32_t kind, int32_t value);
  // Ends the run; nothing when it is not running, so a run ends once.
  void Finish();

  // --- The project map (engine/project/project_map.cpp), main thread ---
  // The map file: DataFolder()/<IID>.map.
  std::string MapFileName() const;
  // Adds the trimmed entry ("path" or "path TAB value"); a blank entry
  // changes nothing and creates no map.
  void AddToMap(const std::string& entry);
  // The map, created and loaded from the map file on first use (a missing
  // file gives an empty map).
  foundation::TMapStringsA& EnsureMap();
  // A new map loaded from the map file, for the caller (another thread may
  // use it).
  std::unique_ptr<foundation::TMapStringsA> LoadMapCopy() const;
  // Writes a modified map to the map file; on failure it stays modified, so
  // the next save tries again. Nothing is reported.
  void SaveMap();

  TFTRec& Group(int32_t group) { return Groups[static_cast<size_t>(group)]; }

  int32_t ParseCount = 0;
  int32_t QueueCount = 0;
  std::string Dir;
  std::unique_ptr<foundation::THashStrings> Visited;
  int32_t IID = 0;
  std::string URL;
  int32_t Lev = 0;
  int32_t OtherSrvLev = 0;
  std::string User;
  std::string Psw;  // plain text, as the format stores it
  int32_t When = 0, Hour = 0, Minute = 0, Weekday = 0, Day = 0, Month = 0;
  bool Once = false;
  TDContainer* Folder = nullptr;  // not owned
  void* TreeNode = nullptr;       // not owned
  bool LimBTSize = false, LimBNumber = false, LimBTime = false;
  int32_t LimTSize = 0, LimNumber = 0, LimTime = 100;
  bool EnableScript = true, EnableJava = true, EnableForms = false;
  TDateTime LastStart = 0, LastEnd = 0;
  int32_t LFiles = 0;
  int64_t LSize = 0;
  int32_t FMGroup = 0;
  int32_t RunMode = -1;
  int32_t FM3Lev = 0;
  bool CheckSize = false, SkipMedia = false;
  int32_t LTMethod = 0;
  bool LTNoFollow = false;
  TStateChangeEvent OnStateChange;
  TCheckResponseEvent OnCheckResponse;
  TFindExistingEvent OnFindExisting;
  TLinkFoundEvent OnLinkFound;
  TTextEvent OnText;
  TURLMovedEvent OnURLMoved;
  TMakeFileNameProc OnMakeFileName = nullptr;
  THeadersEvent OnHeaders;
  int32_t pswMethod = 0;
  std::array<TFTRec, kGroupCount> Groups;
  int32_t RSrvsBx = 0;
  std::vector<std::string> RSrvsIn, RSrvsEx;
  int32_t RPathBx = 0;
  std::vector<std::string> RPathIn, RPathEx;
  int32_t RFileBx = 0;
  std::vector<std::string> RFileIn, RFileEx;
  int32_t RProtBx = 0;
  int32_t RProt = -1;
  std::unique_ptr<foundation::TMapStringsA> Map;  // null until EnsureMap
  bool MapModified = false;
  int32_t S200 = 0, S304 = 0, S400 = 0, SErr = 0, SAbr = 0, SPar = 0, SSav = 0;
  // Bytes saved: added to by the main thread (saved files) and by parser
  // threads (unpacked pages) alike.
  std::atomic<int64_t> SSiz{0};
  int32_t SMdf = 0, SHTML = 0, SLast = 0, SSuccDowns = 0;
  bool Stopped = false;
  std::unique_ptr<std::vector<std::string>> Realms;
  bool Search = false;
  bool KeepPrimary = false;
  int32_t Copies = 0, CopiesFmt = 0;
  bool CopiesZeros = false;
  std::string CopiesDate;
  bool NoFileCheck = false;
  int32_t Flags = 0;
  bool Running = false;
  bool MSIECache = false;
  std::string Additional, ModifiedSince, LogChanged, RunBefore;
  std::vector<std::string> Proxies;
  int32_t ProxyPtr = 0;
  std::unique_ptr<foundation::THashStrings> OldFiles;
  std::unique_ptr<TSharedSortedStrings> Emails;  // made at a run's start
  bool CountCrc = false, FinalizeAllFilesOnStop = false;
  bool IgnoreLogout = false;
  std::string CFKeywords;
  int32_t CFFlags = 0;
  std::string Descr;
  std::string OwnFileMapping1, OwnFileMapping2;
  bool History = false;
  std::string DHistory;
  std::string Substs;
  bool ApplyAllSubsts = false;
  TImageDimensions ImgDim;
  std::string PrevURL;
  int32_t TAG = 0;
  bool ExploreDirs = false, ExploreSSMaps = false;
  std::string SuspendFile;
  bool IgnoreErrors = true;
  TSortedStrings SkipURLs;
  std::string GlobalReferer, AcceptLanguage, AcceptCharset, Accept, UserAgent;
  std::vector<std::string> DeleteAfterParsing;
  bool ReuseFtp = false, SkipIFrames = false, NoMovedDuplicates = false;
  bool ParseComplexScripts = false;
  std::string Protection;
  TQueue* Queue = nullptr;  // the project's queue in the queue manager; not owned
  TSortedStrings FullFolders;
  bool ArchiveFiles = false;
  bool Starting = false;
  std::string SuspendEvery;
  TDateTime LastSuspend = 0, SuspendInterval = 0;
  bool DoNotParseExisting = false, DoNotParseFiles = false;
  std::string HwndParam;
  bool ConvertRSS = true;
  bool AddOriginalUrl = false, ParseIncludedScripts = false;
  int32_t Pause = 0, RndPause = 0;
  bool ZeroRndPause = false;
  int32_t Timeout = 0;
  bool SkipDisposition = false;
  int32_t Icon = 0;
  std::string SkipParsingAfter, SkipParsingBefore, SkipParsingBefore2;
  std::vector<std::string> SkipParsingFiles;
  std::string Exported;
  bool SkipFormDuplicates = false;
  std::string DEWTemplates;
  std::vector<std::string> SkipExistingFiles;
  int32_t IPAddr = 0;
  int32_t Color = 0;
  std::string OtherDownloadDir;
  bool PlainDir = false;
  void* FilterLibrary = nullptr;
  void* FilterInitialize = nullptr;
  void* FilterAllowFile = nullptr;
  void* FilterShutdown = nullptr;
  int32_t FilterData = 0;
  // The extraction patterns (null: none). A published list never changes: a
  // change (the automation interface, a settings assignment) publishes a
  // new one whole, and a parser thread reads the list it took a copy of,
  // however the main thread changes the patterns meanwhile. Any thread.
  using TPatternList = std::shared_ptr<const std::vector<std::string>>;
  TPatternList ExtractionPatterns() const {
    std::lock_guard lock(ePatternsLock_);
    return ePatterns_;
  }
  void SetExtractionPatterns(TPatternList patterns) {
    {
      std::lock_guard lock(ePatternsLock_);
      ePatterns_.swap(patterns);
    }
    // The list replaced goes here, outside the lock, unless a reader holds it.
  }
  bool EPattSkip = false;
  bool LIndexed = false, IndexFiles = false;
  TMacroVariables MacroVariables;
  bool DimLimits = false;
  std::string TorrentProject;
  int32_t ReportErrors = 0;
  bool ReportAdded = false;
  std::unique_ptr<foundation::THashStrings> SavedNames;
  bool SkipVideoBlocks = false;

 private:
  // Guards the pointer only, for the moment of a copy or a swap (the
  // standard library's atomic shared pointer is opaque to the thread
  // sanitizer).
  mutable std::mutex ePatternsLock_;
  TPatternList ePatterns_;
  // The same for the filter settings.
  mutable std::mutex settingsLock_;
  TSettingsSnapshot settings_;
  // Points this thread's pins of this project at `snapshot`.
  void RepinSettings(const TSettingsSnapshot& snapshot) const;
  // LocalNameOf's in-place form under `settings`, which the caller holds.
  void NameWith(const TRunSettings& settings, std::string& name, bool asPath, const std::vector<std::string>* substs,
                int32_t& sepCount) const;
};

// A configured folder resolved against the program folder ("./" and ".\"
// forms); an empty one gives the options' DDir. Shared by projects and
// project folders.
std::string ResolveDownloadFolder(const std::string& dir);

// The trimmed folder with a separator appended and every blank before a
// separator removed (the stream form of Dir); empty stays empty.
std::string NormalizeStoredDir(const std::string& dir);

}  // namespace vt::engine
