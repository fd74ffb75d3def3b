/*
 * Takes a RealMedia file apart, reframes its chunks and packets as PNM, and plays them to clients
 * by script. The parts that SplitRealMedia finds feed PnmHeaderRead and PnmPacket, whose results
 * go into a TPnmScript; a connection's index picks its script. Serving keeps a fixed order: hello,
 * greeting, header read, the client's answer, packets. What clients send gathers in seen_ under
 * mutex_, which is held only for the short updates, so Seen() can be asked while a connection
 * waits.
 */
#include "tests/support/pnm_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "tests/support/real_server.h"

namespace vt::testing {
namespace {

// Reads up to `width` bytes (at most 4 fit) as a big-endian number: 01 2C gives 300. At the end of
// `s` it stops early, so a cut field yields the value of the bytes present.
uint32_t BeAt(const std::string& s, size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width && at + i < s.size(); ++i) value = (value << 8) | static_cast<uint8_t>(s[at + i]);
  return value;
}

// Keeps the low `width` bytes: Be(300, 2) gives 01 2C, while a value over 65535 would lose its
// upper bits there.
std::string Be(uint32_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Exactly `count` bytes of the connection, "" when it closed first (or after
// 30 s of silence).
std::string ReadExactly(TScriptedConnection& connection, size_t count) {
  std::string out;
  // `silent` counts 100 ms polls without data: 300 in a row make the 30 s, and each arrival
  // restarts the count.
  for (int silent = 0; out.size() < count && silent < 300;) {
    pollfd watch{connection.Fd(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, 100);
    if (ready == 0) {
      ++silent;
      continue;
    }
    char buffer[4096];
    // Asks for no more than is still missing, so bytes behind the record stay in the socket for
    // the next read.
    const ssize_t got = ::recv(connection.Fd(), buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (got <= 0) return "";
    out.append(buffer, static_cast<size_t>(got));
    silent = 0;
  }
  return out.size() == count ? out : "";
}

}  // namespace

// With no output -f, ffmpeg picks the container from the extension of `path`. A missing ffmpeg
// gives an empty argv[0], which RunProgram answers with false.
bool MakeRealMediaSource(const std::string& path) {
  return RunProgram({RequireProgram("ffmpeg"),
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc=d=2:s=176x144:r=10",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=d=2:sample_rate=8000",
                     "-c:v",
                     "rv10",
                     "-b:v",
                     "100k",
                     "-c:a",
                     "real_144",
                     "-ac",
                     "1",
                     "-ar",
                     "8000",
                     path});
}

// Walks the chunks by their size field, which counts the chunk's own head. The data chunk ends the
// walk, so chunks behind it are not read. On false, `parts` may hold what was found up to then.
bool SplitRealMedia(const std::string& file, TRealMediaParts& parts) {
  parts = TRealMediaParts{};
  if (file.compare(0, 4, ".RMF") != 0) return false;
  size_t pos = 0;
  while (pos + 10 <= file.size()) {
    const uint32_t size = BeAt(file, pos + 4, 4);
    const std::string id = file.substr(pos, 4);
    // A data chunk's size may count bytes past the end of the file.
    if (size < 10 || (id != "DATA" && pos + size > file.size())) return false;
    if (id == "DATA") {
      parts.Data = file.substr(pos, 18);
      const uint32_t count = BeAt(file, pos + 10, 4);
      size_t at = pos + 18;
      // `count` is an upper limit: a file ending early between packets gives fewer, but one cut
      // inside a packet's body fails.
      for (uint32_t i = 0; i < count && at + 12 <= file.size(); ++i) {
        const uint32_t length = BeAt(file, at + 2, 2);
        if (length < 12 || at + length > file.size()) return false;
        parts.Packets.push_back(file.substr(at, length));
        at += length;
      }
      return !parts.Packets.empty();
    }
    const std::string chunk = file.substr(pos, size);
    if (id == ".RMF") parts.FileHeader = chunk;
    if (id == "PROP") parts.Prop = chunk;
    if (id == "CONT") parts.Cont = chunk;
    if (id == "MDPR") parts.Mdprs.push_back(chunk);
    pos += size;
  }
  return false;
}

// The length leaves out its own two bytes: the 18-byte data head goes out as 00 12 and then the 18
// bytes. A chunk must stay within 65535 bytes.
std::string PnmChunk(const std::string& chunk) {
  return Be(static_cast<uint32_t>(chunk.size()), 2) + chunk;
}

std::string PnmHeaderRead(const TRealMediaParts& parts, bool withFileHeader, bool withData) {
  std::string read;
  if (withFileHeader) read += PnmChunk(parts.FileHeader);
  read += PnmChunk(parts.Prop) + PnmChunk(parts.Cont);
  for (const std::string& mdpr : parts.Mdprs) read += PnmChunk(mdpr);
  if (withData) read += PnmChunk(parts.Data);
  return read;
}

// The explicit 7 keeps the NULs, at which a plain literal would end. The size takes one byte: 64
// goes out as 0x40, making 72 bytes in all.
std::string PnmChallengeRecord(const std::string& challenge) {
  return std::string("L\0\0\0\0#\0", 7) + static_cast<char>(challenge.size()) + challenge;
}

// Byte k of the media packet first lands at k + 3, and the replacements keep the length, so
// nothing shifts. A 100-byte packet with sequence 7 starts "Z", 00 64, 00 64, 00 07. The packet
// must have its 12-byte head, as those from SplitRealMedia do.
std::string PnmPacket(const std::string& mediaPacket, uint16_t sequence) {
  // Offsets from the "Z": 3 length, 5 sequence, 9 timestamp, 13 the
  // stream's place, 14 flags; the media packet's own fields move there.
  std::string packet = "Z" + Be(static_cast<uint32_t>(mediaPacket.size()), 2) + mediaPacket;
  packet.replace(3, 2, mediaPacket.substr(2, 2));
  packet.replace(5, 2, Be(sequence, 2));
  packet[7] = 0x55;  // a byte the client must clear
  packet[8] = 0x66;  // replaced by the stream's place
  packet[13] = mediaPacket[5];
  return packet;
}

TPnmServer::TPnmServer(std::vector<TPnmScript> scripts, std::string path)
    : scripts_(std::move(scripts)), path_(std::move(path)) {}

// The handler keeps `this`, so the object must outlive the serving; the destructor stops server_
// first.
bool TPnmServer::Start() {
  return server_.Start([this](TScriptedConnection& connection) { Serve(connection); });
}

TPnmServer::TSeen TPnmServer::Seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

void TPnmServer::Serve(TScriptedConnection& connection) {
  if (static_cast<size_t>(connection.Index()) >= scripts_.size()) {
    const std::string request = connection.ReadRequest();
    std::lock_guard lock(mutex_);
    seen_.OtherRequests.push_back(request);
    return;
  }
  const TPnmScript& script = scripts_[static_cast<size_t>(connection.Index())];
  const std::string hello = connection.ReadUntil(path_ + "y");
  {
    std::lock_guard lock(mutex_);
    seen_.Hellos.push_back(hello);
  }
  if (hello.empty() || !connection.Send(std::string("PNA\0\0\0\0\0\x0A", 9))) return;
  std::string read = script.Header;
  if (!script.Challenge.empty()) {
    read += PnmChallengeRecord(script.Challenge);
    if (script.FirstPacketWithHeader && !script.Packets.empty()) read += script.Packets.front();
  }
  if (!connection.SendInPieces(read, script.HeaderPieces)) return;
  if (!script.Challenge.empty()) {
    // A client that closes or stays silent leaves an empty entry here, and the script goes on.
    const std::string response = ReadExactly(connection, 35);
    std::lock_guard lock(mutex_);
    seen_.Responses.push_back(response);
  } else {
    const std::string begin = ReadExactly(connection, 1);
    std::lock_guard lock(mutex_);
    if (begin == "B") ++seen_.BeginBytes;
  }
  if (script.SilentAfterHeader) {
    connection.WaitForClose();
    return;
  }
  // Skips the packet that already went out behind the challenge; without a challenge none did.
  const size_t first = script.FirstPacketWithHeader && !script.Challenge.empty() ? 1 : 0;
  std::string rest;
  for (size_t i = first; i < script.Packets.size(); ++i) rest += script.Packets[i];
  if (script.EndPacket) rest += "E";
  // Cut where no packet boundary lies, so packets also arrive split.
  std::vector<size_t> pieces;
  // The last piece is left out of the list: 2500 bytes give two cuts of 1000 and a remainder of
  // 500.
  for (size_t done = 0; done + 1000 < rest.size(); done += 1000) pieces.push_back(1000);
  if (!connection.SendInPieces(rest, pieces, 2)) return;
  if (script.EndPacket) connection.WaitForClose();
  std::lock_guard lock(mutex_);
  seen_.Finished = true;
}

}  // namespace vt::testing
