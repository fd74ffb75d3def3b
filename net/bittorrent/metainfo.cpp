// Reading a metainfo (.torrent) file into a TPeers: piece hashes, piece
// length, trackers, files with their place in the torrent's byte stream, and
// the info hash.
#include <charconv>
#include <fstream>
#include <sstream>

#include "foundation/text/string_scan.h"
#include "net/bittorrent/torrent.h"
#include "platform/environment.h"

namespace vt::net {
namespace {

constexpr size_t kPieceHashSize = 20;
constexpr char kDefaultFileName[] = "file.dat";
// Metainfo files are small; a larger file is not a torrent.
constexpr int64_t kMaxMetainfoSize = 64 << 20;

int64_t ToInt64(const std::string& text, bool* ok = nullptr) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool good = error == std::errc() && end == text.data() + text.size() && !text.empty();
  if (ok) *ok = good;
  return good ? value : 0;
}

// A bencoded value as a tree: a metainfo file's keys are looked up in their
// own dictionary, never by their text elsewhere in the file (a file named
// "files", a nested "info" key).
struct TBValue {
  enum class TKind { kString, kInteger, kList, kDict };
  TKind Kind = TKind::kString;
  std::string Text;  // a string's bytes, an integer's digits
  std::vector<TBValue> Items;
  // A dictionary's values in input order, each with its key in Key (a
  // vector of the value type itself: a pair holding it would need the type
  // complete here).
  std::vector<TBValue> Entries;
  std::string Key;
  size_t Start = 0, End = 0;  // the value's bytes in the input

  // The value of `key` in a dictionary (the first, when repeated); null
  // when absent or not a dictionary.
  const TBValue* Find(std::string_view key) const {
    if (Kind != TKind::kDict) return nullptr;
    for (const TBValue& value : Entries) {
      if (value.Key == key) return &value;
    }
    return nullptr;
  }
  const TBValue* Find(std::string_view key, TKind kind) const {
    const TBValue* value = Find(key);
    return value != nullptr && value->Kind == kind ? value : nullptr;
  }
};

// Reads one value at `at`; false for damaged input. The input was checked by
// BDecodeTokens (bounds and nesting) before, so depth stays small.
bool ReadBValue(std::string_view data, size_t& at, TBValue& value, int depth) {
  if (at >= data.size() || depth > kBDecodeMaxDepth) return false;
  value.Start = at;
  const char c = data[at];
  if (c >= '0' && c <= '9') {
    const size_t colon = data.find(':', at);
    if (colon == std::string_view::npos) return false;
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(data.data() + at, data.data() + colon, length);
    if (error != std::errc() || end != data.data() + colon || length > data.size() - colon - 1) return false;
    value.Kind = TBValue::TKind::kString;
    value.Text.assign(data.substr(colon + 1, static_cast<size_t>(length)));
    at = colon + 1 + static_cast<size_t>(length);
    value.End = at;
    return true;
  }
  if (c == 'i') {
    const size_t end = data.find('e', at);
    if (end == std::string_view::npos) return false;
    value.Kind = TBValue::TKind::kInteger;
    value.Text.assign(data.substr(at + 1, end - at - 1));
    at = end + 1;
    value.End = at;
    return true;
  }
  if (c != 'l' && c != 'd') return false;
  value.Kind = c == 'l' ? TBValue::TKind::kList : TBValue::TKind::kDict;
  ++at;
  while (at < data.size() && data[at] != 'e') {
    if (value.Kind == TBValue::TKind::kList) {
      if (!ReadBValue(data, at, value.Items.emplace_back(), depth + 1)) return false;
      continue;
    }
    TBValue key;
    if (!ReadBValue(data, at, key, depth + 1) || key.Kind != TBValue::TKind::kString) return false;
    TBValue& entry = value.Entries.emplace_back();
    if (!ReadBValue(data, at, entry, depth + 1)) return false;
    entry.Key = std::move(key.Text);
  }
  if (at >= data.size()) return false;
  ++at;
  value.End = at;
  return true;
}

std::string TextOf(const TBValue* value) {
  return value != nullptr && value->Kind == TBValue::TKind::kString ? value->Text : std::string();
}

}  // namespace

std::string CleanTorrentPath(const std::vector<std::string>& components) {
  std::string path;
  for (std::string component : components) {
    if (component.empty() || component == "." || component == "..") continue;
    // Inside one component a separator, a drive or stream colon or a NUL
    // would name another place: each becomes "_".
    for (char& c : component) {
      if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
    }
    if (component == "." || component == "..") continue;
    if (!path.empty()) path.push_back(platform::kPathDelim);
    path += component;
  }
  return path.empty() ? std::string(kDefaultFileName) : path;
}

bool TPeers::LoadTorrentFile(const std::string& path, std::string* error) {
  MetainfoPath = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "Cannot read torrent file " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  const int64_t size = in.tellg();
  in.seekg(0);
  if (size <= 0 || size > kMaxMetainfoSize) {
    if (error) *error = size <= 0 ? "Empty torrent file " + path : "Torrent file too large: " + path;
    return false;
  }
  std::string data(static_cast<size_t>(size), '\0');
  in.read(data.data(), size);
  return ParseMetainfo(data, error);
}

bool TPeers::ParseMetainfo(std::string_view data, std::string* error) {
  // Everything is read into a fresh object first, so that damaged metainfo
  // changes nothing of this torrent.
  auto reject = [&](const std::string& why) {
    if (error) *error = "Damaged torrent: " + why;
    return false;
  };
  TBDecodeResult decoded = BDecodeTokens(data);
  if (!decoded.Error.empty()) return reject(decoded.Error);
  TBValue root;
  size_t at = 0;
  if (!ReadBValue(data, at, root, 0) || root.Kind != TBValue::TKind::kDict) return reject("not a dictionary");
  const TBValue* info = root.Find("info", TBValue::TKind::kDict);
  if (info == nullptr) return reject("no info dictionary");
  // The hash is that of the info dictionary's own bytes, as they stand.
  const std::string infoHash = Sha1Hex(data.substr(info->Start, info->End - info->Start));

  std::vector<std::string> hashes;
  const std::string pieces = TextOf(info->Find("pieces"));
  for (size_t i = 0; i + kPieceHashSize <= pieces.size(); i += kPieceHashSize) {
    hashes.push_back(StrToHex(std::string_view(pieces).substr(i, kPieceHashSize)));
  }
  if (hashes.empty()) return reject("no pieces");

  // announce-list: tiers, each a list of tracker URLs.
  std::vector<std::string> trackers;
  if (const TBValue* tiers = root.Find("announce-list", TBValue::TKind::kList)) {
    for (const TBValue& tier : tiers->Items) {
      if (tier.Kind != TBValue::TKind::kList) continue;
      for (const TBValue& url : tier.Items) {
        const std::string& token = url.Text;
        if (url.Kind == TBValue::TKind::kString &&
            (foundation::StrStartsWithNoCase(token, "http://") || foundation::StrStartsWithNoCase(token, "https://")) &&
            foundation::FindInRangeNoCase(token, ".local/", nullptr, true) == nullptr) {
          trackers.push_back(token);
        }
      }
    }
  }

  bool lengthOk = false;
  const TBValue* pieceLengthValue = info->Find("piece length", TBValue::TKind::kInteger);
  const int64_t pieceLength = pieceLengthValue != nullptr ? ToInt64(pieceLengthValue->Text, &lengthOk) : 0;
  if (!lengthOk || pieceLength <= 0 || pieceLength > (1 << 30)) return reject("no usable piece length");

  std::vector<TFileInfo> files;
  int64_t total = 0;
  auto addEntry = [&](int64_t length) -> TFileInfo& {
    TFileInfo& file = files.emplace_back();
    file.Length = length;
    file.Offset = total;
    file.SPiece = static_cast<int32_t>(total / pieceLength);
    file.EPiece = static_cast<int32_t>((total + std::max<int64_t>(length, 1) - 1) / pieceLength);
    total += length;
    return file;
  };
  // A file length: an integer from 0 to 2^50.
  auto validLength = [](const TBValue* value, int64_t& length) {
    bool ok = false;
    length = value != nullptr && value->Kind == TBValue::TKind::kInteger ? ToInt64(value->Text, &ok) : -1;
    return ok && length >= 0 && length <= (int64_t{1} << 50);
  };

  const TBValue* fileList = info->Find("files", TBValue::TKind::kList);
  if (fileList == nullptr) {
    if (info->Find("length") == nullptr) return reject("no file length");
    int64_t length = -1;
    if (!validLength(info->Find("length"), length)) return reject("bad file length");
    const std::string name = TextOf(info->Find("name"));
    TFileInfo& file = addEntry(length);
    file.Filename = CleanTorrentPath({name.empty() ? TextOf(info->Find("name.utf-8")) : name});
  } else {
    for (const TBValue& entry : fileList->Items) {
      if (entry.Kind != TBValue::TKind::kDict) return reject("a file entry is not a dictionary");
      int64_t length = -1;
      if (!validLength(entry.Find("length"), length)) return reject("bad file length");
      const TBValue* path = entry.Find("path", TBValue::TKind::kList);
      if (path == nullptr) path = entry.Find("path.utf-8", TBValue::TKind::kList);
      std::vector<std::string> components;
      if (path != nullptr) {
        for (const TBValue& component : path->Items) {
          if (component.Kind == TBValue::TKind::kString) components.push_back(component.Text);
        }
      }
      addEntry(length).Filename = CleanTorrentPath(components);
    }
    if (files.empty()) return reject("no files");
  }
  // The pieces must cover the files exactly.
  const int64_t count = static_cast<int64_t>(hashes.size());
  if (total <= (count - 1) * pieceLength || total > count * pieceLength) {
    return reject("piece count does not match the files");
  }

  std::lock_guard lock(TorrentLock());
  InfoHash = infoHash;
  Peers.clear();
  PieceHashes = std::move(hashes);
  PieceCount = static_cast<int32_t>(PieceHashes.size());
  PiecesLeft = PieceCount;
  Bitfield.assign((PieceCount + 7) / 8, 0);
  AnnounceURL = TextOf(root.Find("announce"));
  Trackers = std::move(trackers);
  PieceLength = static_cast<int32_t>(pieceLength);
  TotalSize = total;
  TotalRead = 0;
  Files = std::move(files);
  Recount();
  return true;
}

void TPeers::ClearFiles() {
  std::lock_guard lock(TorrentLock());
  Files.clear();
}

bool TPeers::HasPiece(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index / 8) >= Bitfield.size()) return false;
  return (Bitfield[index / 8] & (0x80 >> (index % 8))) != 0;
}

bool TPeers::IsPieceWanted(int32_t index) const {
  for (const TFileInfo& file : Files) {
    if (index >= file.SPiece && index <= file.EPiece && file.Enabled) return true;
    if (file.EPiece > index) break;
  }
  return false;
}

void TPeers::Recount() {
  if (Files.empty()) return;
  WantedSize = 0;
  WantedPieces = 0;
  PiecesHad = 0;
  PiecesLeft = 0;
  int32_t next = 0;
  for (const TFileInfo& file : Files) {
    if (!file.Enabled) continue;
    WantedSize += file.Length;
    for (int32_t piece = std::max(file.SPiece, next); piece <= file.EPiece && piece < PieceCount; ++piece) {
      ++WantedPieces;
      if (HasPiece(piece)) {
        ++PiecesHad;
      } else {
        ++PiecesLeft;
      }
      next = piece + 1;
    }
  }
}

int32_t TPeers::PieceLengthOf(int32_t index) const {
  if (index < 0 || index >= PieceCount) return 0;
  if (index < PieceCount - 1) return PieceLength;
  return static_cast<int32_t>(TotalSize - int64_t{PieceCount - 1} * PieceLength);
}

}  // namespace vt::net
