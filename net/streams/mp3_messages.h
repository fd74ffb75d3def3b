// What the MP3 capture thread and its library tell the client that captures
// a stream: data chunks, status texts and the end of the capture, as
// messages to its window. The handlers here turn them into the client's
// events. Main thread only.
#pragma once

#include <cstdint>

namespace vt::net {

// The capture ended: the client finalizes the transfer.
inline constexpr uint32_t kMsgMp3Ended = 32788;
// A data chunk: first parameter the buffer, second the byte count.
inline constexpr uint32_t kMsgMp3Data = 32790;
// A status text: first parameter a heap text.
inline constexpr uint32_t kMsgMp3Status = 32791;

// Installs the handlers of the three messages into the protocol table.
void InstallMp3Messages();

}  // namespace vt::net
