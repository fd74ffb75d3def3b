// The web image search's pieces that run while its project downloads: the
// pairs of thumbnail id and full-size picture URL taken from the result
// pages' links (on the engine's parser threads), and the names its pictures
// are saved under.
//
// SearchLinkList is guarded by SearchLinkListLock (download_session.h): the
// collector appends on parser threads while the main thread reads it for
// each saved thumbnail and empties it for the next search.
//
// No Qt: this file pair is shared with the ThreadSanitizer tests.
#pragma once

#include <optional>
#include <string>

namespace vt::engine {
class TDClass;
class TGetRec;
}  // namespace vt::engine

namespace vt::ui {

// The marks of the result pages' links and of thumbnail URLs.
inline constexpr char kResultLinkMark[] = "imgres?imgurl=";
inline constexpr char kThumbnailIdKey[] = "tbnid=";

// The entry a result link gives: the thumbnail id, two TABs and the picture
// URL (the text after "imgres?imgurl=" up to the next "&"; empty when no "&"
// follows). Nothing for a link without "imgres?imgurl=" or without a
// thumbnail id.
std::optional<std::string> SearchLinkEntry(const std::string& link);

// Appends the entry of `link` to SearchLinkList unless the list holds it
// already (compared without regard to case). Any thread.
void AddSearchLink(const std::string& link);

// The project's OnLinkFound handler: collects the link while `project` is a
// thumbnail search (told by its own file patterns, which do not change while
// it runs). Any thread.
void CollectImageSearchLink(const engine::TDClass& project, const std::string& link);

// The picture URL SearchLinkList holds for the thumbnail id `id` (exactly
// that id); nothing when it holds none. Any thread.
std::optional<std::string> SearchLinkPicture(const std::string& id);

// Empties SearchLinkList. Any thread.
void ClearSearchLinks();

// A file name made of the end of a picture URL (the text after its last
// "/"), decoded twice: only the last component of the decoded text counts
// (a "/" or "\" it holds starts a new one), NUL bytes are dropped. Nothing
// when no usable name is left (empty, "." or "..").
std::optional<std::string> SearchPictureName(const std::string& url);

// The first of `fileName` with "1", "2", ... before its extension (in its
// folder) that neither exists nor stands, in lower case, in RunFileNameList.
// Main thread.
std::string NumberedFreeName(const std::string& fileName);

// The project's OnHeaders handler (main thread), for the searches and the
// full-size downloads (ProjectMode 1, 2 and 3; other projects are left
// alone):
// - outside a thumbnail search, a thumbnail URL ("q=tbn:" id ":" picture)
//   is fetched from its picture instead, saved under the picture's name
//   (SearchPictureName; a numbered free name in the record's folder when
//   it gives none): the record's URL and name change and its connection
//   restarts;
// - otherwise a name that exists or was given out in this run becomes its
//   NumberedFreeName. Every name given out joins RunFileNameList.
void ImageSearchHeaders(engine::TGetRec& record);

}  // namespace vt::ui
