// What the MP3 capture thread and its library tell the client that captures
// a stream: data blocks, status texts and the end of the capture, as
// messages to its window (mp3_handoff.h). The handlers here turn them into
// the client's events. Main thread only.
#pragma once

#include <cstdint>

namespace vt::net {

// The capture ended: the client finalizes the transfer. First parameter:
// the client's transfer serial when the hand-off began.
inline constexpr uint32_t kMsgMp3Ended = 32788;
// A data block: first parameter a heap block of the client's (a copy of the
// library's bytes), which the handler frees; second the byte count.
inline constexpr uint32_t kMsgMp3Data = 32790;
// A status text: first parameter a heap text.
inline constexpr uint32_t kMsgMp3Status = 32791;

// Installs the handlers of the three messages into the protocol table.
void InstallMp3Messages();

}  // namespace vt::net
