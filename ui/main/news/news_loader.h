// The news banner of the start page: an HTML fragment with pictures that
// comes in a news pack, a zip archive on the maker's news server.
//
// TNewsLoader keeps the packs in NewsFolder, each named by a GUID with the
// extension ".zip", shows one of them at once from the local copy, and at
// most every UpdateInterval days asks the server for its list of packs,
// fetches them one after the other and shows the newest. Our own default
// pack stands in until the server has answered.
//
// Start decides: when the last update (this run's, or the day stored as
// "RecentUpdateDate" in the sub-key "News" of RegistryKey) is fewer than
// UpdateInterval whole days ago and a pack lies in the folder, that pack is
// shown and nothing is asked; otherwise the default pack is written and
// shown and the list is requested.
//
// The list is lines of Reference or Reference "=" Number; a reference that
// is no absolute address is a pack of the maker's pack folder. A pack is
// stored only under a GUID name ending in ".zip" (other entries are logged
// and skipped), only when its body begins with the zip signature, and only
// whole: it arrives in a temporary file renamed over the pack at its end. A
// list above 1 MiB and a pack above 16 MiB end their transfer. Packs of an
// older list are deleted once a pack of the new one has arrived, so the
// banner never loses its pictures to a failed update.
//
// Showing a pack unpacks it into NewsFolder + "Temp/": only members with a
// bare file name are written (others are logged and skipped), then the
// member "code.html" is made safe (SanitizeNewsHtml) and its pictures are
// pointed at the unpacked files (RewriteSrcLinks).
//
// Main thread only (the client reports through its window's messages).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vt::net {
class THTTPClient;
}  // namespace vt::net

namespace vt::ui {

// The built-in pack's file name.
inline constexpr char kDefaultNewsPack[] = "60F09358-B0ED-4672-8ED4-63D9DE327198.zip";
// The most a news list and a pack may hold.
inline constexpr int64_t kNewsListLimit = int64_t{1} << 20;
inline constexpr int64_t kNewsPackLimit = int64_t{16} << 20;

// The file name of a URL: without everything up to and including the first
// "//", cut before the first "?" and then before the first "#", then the
// part after its last "/" or "\" (empty when it has neither).
std::string FileNameFromURL(std::string_view text);
// True for a name whose part before its extension is at least 36
// characters long with "-" as its 9th, 14th, 19th and 24th character, and
// which holds no separator, colon or control character.
bool IsGuidFileName(std::string_view name);
// The stored form of a day number: 16 upper-case hexadecimal digits.
std::string DayToHex(int32_t day);
// The day number of a stored text; 0 when it is not hexadecimal or out of range.
int32_t HexToDay(std::string_view text);
// Whether Start asks the server: never updated (0), updated `interval` or
// more whole days before `today`, or "updated" after today (a clock set back).
bool NewsUpdateDue(int32_t lastUpdateDay, int32_t today, int32_t interval);

// One entry of a news list: the pack's address and its number (9 when the
// list gives none or no number).
struct TNewsListEntry {
  std::string URL;
  int32_t Number = 9;
};
// The entries of a news list body, in order: references that are not
// absolute (http, https or ftp) are taken from `packFolderUrl` (ending in
// "/"); blank lines are skipped; a NUL ends the text.
std::vector<TNewsListEntry> ParseNewsList(std::string_view body, const std::string& packFolderUrl);

// The news fragment made safe for the start page: script, style, frame,
// object, embed, applet, form and form-control elements go (with their
// content where they have one), and so do comments, declarations, "on…"
// attributes, style attributes that load or compute anything, and address
// attributes whose value is neither an http(s) address nor, for `src` and
// `background`, a picture of the pack (`isPackPicture` of the bare name).
// Tags are written again with their kept attributes in double quotes.
std::string SanitizeNewsHtml(std::string_view html, const std::function<bool(const std::string& name)>& isPackPicture);
// Points every src attribute at `folder` (with its separator) + the file
// name of its value (after its last "/", "\" or ":"), as a file URL.
std::string RewriteSrcLinks(std::string_view html, const std::string& folder);

// Writes our default pack to `path` (whole or not at all). False when it
// cannot be written.
bool WriteDefaultNewsPack(const std::string& path);

struct TNewsPack {
  std::string Name;  // file name, no folder
  int32_t Number = 1;
};

class TNewsLoader {
 public:
  using TEvent = std::function<void(TNewsLoader& sender)>;
  using TMessageEvent = std::function<void(TNewsLoader& sender, const std::string& text, int32_t kind, int32_t flags)>;

  TNewsLoader();
  // Ends a transfer still running without raising events.
  ~TNewsLoader();
  TNewsLoader(const TNewsLoader&) = delete;
  TNewsLoader& operator=(const TNewsLoader&) = delete;

  int32_t ProductId = 38;
  // The request's "Accept-Language".
  std::string Language;
  // The packs' folder, with its separator.
  std::string NewsFolder;
  // Key under the current user whose sub-key "News" keeps the update day.
  std::string RegistryKey;
  int32_t UpdateInterval = 6;
  // When not empty, requested instead of the news server's list.
  std::string NewsListURL;
  // The maker's news server (host, or host:port).
  std::string NewsHost;
  // The current day number; empty: the local date.
  std::function<int32_t()> Today;

  TMessageEvent OnMessage;  // the client's log lines, header lines left out
  TEvent OnStarted;         // the list request has begun
  TEvent OnFinished;        // an update ended (or its request could not begin)
  TEvent OnNewsReady;       // a pack was unpacked and NewsPageText set

  void Start();
  // Unpacks and shows the pack `packName` of NewsFolder. The pack on show,
  // its file as it was when unpacked, is left as it is (no new page, no
  // OnNewsReady): unpacking it again would only write the same files.
  void ShowPack(std::string packName);

  const std::string& NewsPageText() const { return newsPageText_; }
  // The pack shown last (full path after ShowPack; a bare name after an update).
  const std::string& CurrentPack() const { return currentPack_; }
  const std::vector<TNewsPack>& LocalPacks() const { return localPacks_; }
  bool Running() const { return client_ != nullptr; }
  // The list's address: NewsListURL, or the news server's.
  std::string ListURL() const;
  // The folder the list's bare references are taken from.
  std::string PackFolderURL() const;

 private:
  enum class TPhase { kList, kPacks };
  std::string TempFolder() const;
  std::string NewsKey() const;
  int32_t CurrentDay() const;
  int32_t GetRecentUpdateDate() const;
  bool ScanLocalPacks();
  bool WriteDefaultPack();
  void RequestNewsList();
  void ProcessNewsList(std::string_view text);
  void RequestNextPack();
  void DropOldPacks();
  void SaveUpdateState();
  void Finish(bool completed);
  void ClientHeaders(net::THTTPClient& client);
  void ClientData(net::THTTPClient& client, const char* buffer, int32_t count, bool& stop);
  void ClientDone(int32_t code);
  // Closes the pack's file; with `keep`, a whole zip archive is put in
  // place of the pack. True when it was.
  bool ClosePackFile(bool keep);
  void Log(const std::string& line);
  void FreeClient();

  std::vector<TNewsPack> localPacks_;
  std::vector<TNewsListEntry> serverEntries_;
  // The packs that lay in the folder before this update's list arrived.
  std::vector<std::string> oldPacks_;
  // The packs this update has stored.
  std::set<std::string> fetched_;
  std::string currentPack_;
  std::string newsPageText_;
  // The pack unpacked last, with its file's size and write time then.
  std::string shownPack_;
  int64_t shownPackSize_ = -1, shownPackWritten_ = 0;
  int32_t updateDate_ = 0;
  TPhase phase_ = TPhase::kList;
  std::string listBuffer_;
  bool listOk_ = false;
  int packFd_ = -1;
  std::string packPath_, packTempPath_;
  bool packOk_ = false;
  int64_t packReceived_ = 0;
  std::unique_ptr<net::THTTPClient> client_;
};

}  // namespace vt::ui
