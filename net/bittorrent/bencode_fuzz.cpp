// Metainfo files and tracker replies come from outside: the bencoding reader
// and the metainfo reading must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/bittorrent/bencode.h"
#include "net/bittorrent/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vt::net::BDecodeTokens(input);
  vt::net::TPeers torrent;
  if (torrent.ParseMetainfo(input)) {
    // A torrent that was accepted has consistent pieces and files.
    for (int32_t piece = 0; piece < torrent.PieceCount; ++piece) torrent.IsPieceWanted(piece);
    if (torrent.Files.empty() || torrent.PieceLengthOf(torrent.PieceCount - 1) <= 0) __builtin_trap();
  }
  return 0;
}
