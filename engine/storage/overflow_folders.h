// Overflow folders, folder creation and kept copies.
//
// A download folder holds at most FilesPerFolderLimit files (params.h). A
// full folder gets the marker file "%&Ovrl.tmp" (holding its count as a
// 32-bit little-endian number), and further files go into its overflow
// subfolders "%&ovr0", "%&ovr1", ..., each limited again. The marker and the
// subfolders are found in any case; file names compare byte for byte.
//
// Where a file lives is decided cheaply: folders known to be full are listed
// once by a background thread (TOvrDirThread) into hash sets, the overflow
// cache. The cache files each set under the folder's own path, so two
// folders whose keys (OverflowFolderKey) agree never answer for each other.
//
// Threads: every routine may be called from any thread. A project's
// FullFolders is used under the file-name lock, the cache under the overflow
// lock (engine_locks.h); no routine holds both. No routine runs a call that
// another thread is waiting on (a send, a Synchronize): the main thread calls
// them in the middle of placing a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::engine {

class TDClass;
class TGetRec;
class TSortedStrings;

inline constexpr char kOverflowMarkerName[] = "%&Ovrl.tmp";
// The engine's overflow name prefix and the word after it: "%&" + "ovr" + n.
inline constexpr char kOverflowPrefix[] = "%&";
inline constexpr char kOverflowWord[] = "ovr";

// The random draws of this module: a number in 0 .. range - 1. Tests install
// their own; null restores the default (a generator seeded once per thread).
using TRandomBelow = std::function<int32_t(int32_t range)>;
void SetOverflowRandom(TRandomBelow random);

// "%&ovr" + n.
std::string OverflowFolderName(int32_t number);
// The path of overflow subfolder `number` of `folder`: its existing spelling
// when one exists in another case, else folder + "/" + OverflowFolderName. A
// subfolder the overflow cache holds, or one seen in its own spelling within
// the moment FolderSeen trusts, is answered without a look at the disk.
std::string OverflowSubfolder(const std::string& folder, int32_t number);
// The cache key of a folder: the eight 4-bit groups of its seeded ELF hash,
// lowest first, each added to "0".
std::string OverflowFolderKey(std::string_view folder);

// Whether `folder` is full or already overflowing. False when overflow
// folders are switched off or the folder does not exist. A folder found in
// `fullFolders` or holding the marker is full; otherwise, in one call of 20,
// the folder is counted: an overflow subfolder makes it full, and reaching
// the limit writes the marker. A count below the limit is kept a short while
// (FreeOverflowCache forgets it): as each file saved asks here first, no
// count is made while the last one plus the calls since stays below the
// limit. Only saved files count: never the description
// file, ".primary" copies or the engine's "%&" names (files being placed), so
// a folder's count is the same whenever it is made. A full folder is entered
// in `fullFolders`; one not found full is not remembered.
bool OverflowNeeded(const std::string& folder, TSortedStrings& fullFolders);

// Whether `name` already exists in `folder` or one of its overflow
// subfolders. `number` receives the subfolder that holds it, or the one a new
// file goes to, or -1 for the folder itself. `project` may be null (no
// FullFolders to consult). `absent` (when given) says whether the disk was
// asked for folder + "/" + name and had nothing there, not even a folder: a
// caller that would ask next whether a folder stands there has its answer.
bool ChooseOverflowDir(TDClass* project, const std::string& folder, const std::string& name, int32_t& number,
                       bool* absent = nullptr);

// Whether `folder` carries the overflow marker: the exact spelling is looked
// up on the disk, other spellings in a listing of the folder kept a short
// while. A folder found without one is not asked again for a second (each
// saved file asks two or three times); a marker this process writes is seen
// at once, one written by another process within that second.
bool HasOverflowMarker(const std::string& folder);

// Whether `name` is known in `folder`: by the folder's set when it has been
// listed, else by the disk (a path of 300 characters or more never exists).
// A folder holding the marker but not yet cached is queued for listing.
bool FileInFolder(const std::string& folder, const std::string& name);

// Waits until the listing thread has ended (tests and teardown).
void WaitForOverflowListing();
// Frees every set, the cache and the queue (engine teardown, the queue
// manager's release). A running listing thread discards what it lists.
void FreeOverflowCache();

// Creates each missing folder of `path`, the last component included.
void ForceFolders(const std::string& path);
// Creates each missing folder of the folder part of `filePath`.
void ForceFileFolder(const std::string& filePath);

// Whether `folder` is a folder: answered without a look at the disk for a
// folder seen there within the last second (saving a thousand files into one
// folder looks once a second, not several times a file). A folder that goes
// meanwhile is seen when a file made in it fails: the one who made the file
// calls ForgetFolder and looks again. FreeOverflowCache forgets them all.
bool FolderSeen(const std::string& folder);
void ForgetFolder(const std::string& folder);

// Called for each copy KeepOldCopy moves aside, with the record's FName set to
// the copy and the copy's size: the queue manager reports it as a finished
// file (OnFileDone, the full-text index). Null: nothing is reported.
using TKeptCopyReport = std::function<void(TGetRec& record, int64_t size)>;
void SetKeptCopyReport(TKeptCopyReport report);

// The name of a kept copy of `file` whose text (a number or a date) is
// `text`: form 1 base + "_" + text + extension, form 2 base + "(" + text +
// ")" + extension, form 0 the whole name + "(" + text + ")".
std::string KeptCopyName(const std::string& file, std::string_view text, int32_t nameForm);

// Moves the existing `file` aside before it is replaced. Without a date
// format: copies numbered `copies` and above are deleted, copy n moves to
// n + 1 for n = copies - 1 .. 1, and the file becomes copy 1 (numbers padded
// with "0" to the width of `copies` with `zeros`). With a date format: the
// file is renamed after its own date, and older dated copies beyond `copies`
// are deleted (only names this form makes from a date in that format).
void KeepOldCopy(TGetRec& record, int32_t copies, const std::string& file, const std::string& dateFormat, bool zeros,
                 int32_t nameForm);

// The short text of a system error code in file error messages; empty for a
// code without one.
std::string FileErrorText(int32_t code);

}  // namespace vt::engine
