// Reading a metainfo (.torrent) file into a TPeers: piece hashes, piece
// length, trackers, files with their place in the torrent's byte stream, and
// the info hash.
#include <charconv>
#include <fstream>
#include <sstream>

#include "net/bittorrent/torrent.h"
#include "platform/environment.h"

namespace vt::net {
namespace {

constexpr size_t kPieceHashSize = 20;
constexpr char kDefaultFileName[] = "file.dat";
// Metainfo files are small; a larger file is not a torrent.
constexpr int64_t kMaxMetainfoSize = 64 << 20;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), part)) return true;
  }
  return false;
}

int64_t ToInt64(const std::string& text, bool* ok = nullptr) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool good = error == std::errc() && end == text.data() + text.size() && !text.empty();
  if (ok) *ok = good;
  return good ? value : 0;
}

bool IsStructureToken(const std::string& token) {
  return token == kTokenDictStart || token == kTokenDictEnd || token == kTokenListStart || token == kTokenListEnd;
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
  const auto& tokens = decoded.Tokens;
  if (tokens.empty() || tokens.front() != kTokenDictStart) return reject("not a dictionary");
  if (decoded.InfoHash.empty()) return reject("no info dictionary");

  std::vector<std::string> hashes;
  const std::string pieces = TokenAfter(tokens, "pieces");
  for (size_t i = 0; i + kPieceHashSize <= pieces.size(); i += kPieceHashSize) {
    hashes.push_back(StrToHex(std::string_view(pieces).substr(i, kPieceHashSize)));
  }
  if (hashes.empty()) return reject("no pieces");

  std::vector<std::string> trackers;
  const int64_t announceList = FindToken(tokens, "announce-list");
  if (announceList >= 0 && static_cast<size_t>(announceList) + 1 < tokens.size() &&
      tokens[announceList + 1] == kTokenListStart) {
    int depth = 0;
    for (size_t i = announceList + 1; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      if (token == kTokenListStart) {
        ++depth;
      } else if (token == kTokenListEnd) {
        if (--depth == 0) break;
      } else if ((StartsWithNoCase(token, "http://") || StartsWithNoCase(token, "https://")) &&
                 !ContainsNoCase(token, ".local/")) {
        trackers.push_back(token);
      }
    }
  }

  bool lengthOk = false;
  const int64_t pieceLength = ToInt64(TokenAfter(tokens, "piece length"), &lengthOk);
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
  auto validLength = [](const std::string& text, int64_t& length) {
    bool ok = false;
    length = ToInt64(text, &ok);
    return ok && length >= 0 && length <= (int64_t{1} << 50);
  };

  const int64_t filesAt = FindToken(tokens, "files");
  if (filesAt <= 0) {
    const int64_t infoAt = FindToken(tokens, "info");
    int64_t length = -1;
    std::string name, nameUtf8;
    for (size_t i = infoAt < 0 ? 0 : infoAt + 1; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      if (token == kTokenDictEnd) break;
      if (i + 1 >= tokens.size()) break;
      if (StartsWithNoCase(token, "length") && token.size() == 6) {
        if (!validLength(tokens[i + 1], length)) return reject("bad file length");
        ++i;
      } else if (token == "name" && name.empty()) {
        name = tokens[++i];
      } else if (token == "name.utf-8" && nameUtf8.empty()) {
        nameUtf8 = tokens[++i];
      }
    }
    if (length < 0) return reject("no file length");
    TFileInfo& file = addEntry(length);
    file.Filename = CleanTorrentPath({name.empty() ? nameUtf8 : name});
  } else {
    TFileInfo* current = nullptr;
    std::vector<std::string> components;
    bool collecting = false;
    auto finish = [&] {
      if (current) current->Filename = CleanTorrentPath(components);
      components.clear();
      current = nullptr;
    };
    for (size_t i = filesAt + 2; i + 2 < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      if (token == "length" && !collecting) {
        int64_t length = 0;
        if (!validLength(tokens[i + 1], length)) return reject("bad file length");
        if (current) finish();
        current = &addEntry(length);
        ++i;
      } else if (token == kTokenListStart) {
        collecting = true;
      } else if (token == kTokenListEnd) {
        collecting = false;
      } else if (token == kTokenDictEnd) {
        if (!current) break;
        finish();
      } else if (collecting && current && !IsStructureToken(token)) {
        components.push_back(token);
      }
    }
    finish();
    if (files.empty()) return reject("no files");
  }
  // The pieces must cover the files exactly.
  const int64_t count = static_cast<int64_t>(hashes.size());
  if (total <= (count - 1) * pieceLength || total > count * pieceLength) {
    return reject("piece count does not match the files");
  }

  std::lock_guard lock(TorrentLock());
  InfoHash = decoded.InfoHash;
  Peers.clear();
  PieceHashes = std::move(hashes);
  PieceCount = static_cast<int32_t>(PieceHashes.size());
  PiecesLeft = PieceCount;
  Bitfield.assign((PieceCount + 7) / 8, 0);
  AnnounceURL = TokenAfter(tokens, "announce");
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
