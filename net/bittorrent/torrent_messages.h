// The bttp entry of the client's protocol table and what the BitTorrent
// code's threads tell the client that serves a torrent: log lines, created
// files, data counts and the torrent's result, as messages to its window.
// The torrent code posts them; the handlers here turn them into the client's
// events. Main thread only.
#pragma once

#include <cstdint>

namespace vt::net {

// A heap text (second parameter) for the log, or a created file.
inline constexpr uint32_t kMsgTorrentLog = 32770;
// OnData without a buffer; first parameter: the byte count.
inline constexpr uint32_t kMsgTorrentData = 32773;
// The torrent's result (first and second parameter).
inline constexpr uint32_t kMsgTorrentResult = 32775;

// First parameter of kMsgTorrentLog: the text is a torrent file created on
// disk, or a progress line; any other value makes it a protocol line.
inline constexpr intptr_t kTorrentLogFileComplete = -11;
inline constexpr intptr_t kTorrentLogProgress = -10;

// Installs the bttp entry of the protocol table and the handlers of the
// torrent's messages and of its maintenance timer.
void InstallTorrentMessages();

}  // namespace vt::net
