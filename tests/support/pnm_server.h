// A scripted PNM server of ours: it reads the client's hello, greets it,
// sends the header chunks of a RealMedia file (whole or cut into pieces),
// a challenge or none (then it waits for the client's "B"), and the file's
// media packets as PNM data packets, ended by "E" or by closing. What the
// client sent is recorded for the test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

namespace vt::testing {

// A RealMedia file taken apart: its chunks and its media packets.
struct TRealMediaParts {
  std::string FileHeader, Prop, Cont, Data;  // whole chunks; Data its 18-byte head
  std::vector<std::string> Mdprs;
  std::vector<std::string> Packets;  // each a whole media packet
};

// False when `file` is no RealMedia file with a data chunk.
bool SplitRealMedia(const std::string& file, TRealMediaParts& parts);
// Writes a two-second RealVideo 1 + RealAudio 14.4 test clip made by ffmpeg
// to `path`; false when ffmpeg fails.
bool MakeRealMediaSource(const std::string& path);

// A chunk behind its 16-bit big-endian length.
std::string PnmChunk(const std::string& chunk);
// The header read of `parts`: every chunk behind its length, the file header
// and the data chunk only when asked for.
std::string PnmHeaderRead(const TRealMediaParts& parts, bool withFileHeader = true, bool withData = true);
// A challenge record carrying 64 bytes.
std::string PnmChallengeRecord(const std::string& challenge);
// A media packet sent as a PNM data packet with `sequence`, for the stream
// at `place` in the list.
std::string PnmPacket(const std::string& mediaPacket, uint16_t sequence);

struct TPnmScript {
  std::string Header;                  // the header read
  std::vector<size_t> HeaderPieces;    // cut sizes; empty: in one piece
  std::string Challenge;               // 64 bytes; empty: no challenge, wait for "B"
  bool FirstPacketWithHeader = false;  // behind the challenge record, in the same read
  std::vector<std::string> Packets;    // the bytes of each packet (or anything else)
  bool EndPacket = true;               // "E" after the packets; false: close
  bool SilentAfterHeader = false;      // no packets at all; waits for the close
};

// Serves scripts[i] on the i-th connection; connections past the scripts
// record the first request head (an RTSP OPTIONS) and close.
class TPnmServer {
 public:
  explicit TPnmServer(std::vector<TPnmScript> scripts, std::string path);
  ~TPnmServer() { server_.Stop(); }
  TPnmServer(const TPnmServer&) = delete;
  TPnmServer& operator=(const TPnmServer&) = delete;

  bool Start();
  void Stop() { server_.Stop(); }
  int Port() const { return server_.Port(); }

  struct TSeen {
    std::vector<std::string> Hellos;     // each up to its "y"
    std::vector<std::string> Responses;  // the 35-byte challenge answers
    int BeginBytes = 0;                  // "B"s received
    std::vector<std::string> OtherRequests;
    bool Finished = false;  // a script ran to its end
  };
  TSeen Seen();

 private:
  void Serve(TScriptedConnection& connection);

  std::vector<TPnmScript> scripts_;
  std::string path_;
  std::mutex mutex_;
  TSeen seen_;
  TScriptedServer server_;
};

}  // namespace vt::testing
