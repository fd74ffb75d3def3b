/*
 * Checks the frame reader, the packet reader and the fragment tracker on small hand-made byte
 * strings. The reader tests are tables of independent inputs, with a cut or a false count for each
 * check in the parser. The tracker test is one sequence, because what the tracker accepts depends
 * on the packets before it.
 */
#include "companions/mp3capture/mpa_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::mp3capture {
namespace {

// Copies all characters, NULs included. The parsers return spans into the result, so it needs a
// name wherever a span is read later.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// RTP header (sequence 1, SSRC 1) with the given first byte and type, then
// `rest` (sources, extension, payload header, audio, padding as the case needs).
std::string Rtp(uint8_t first, const std::string& rest, uint8_t type = 14) {
  return std::string{static_cast<char>(first), static_cast<char>(type), 0, 1, 0, 0, 0, 0, 0, 0, 0, 1} + rest;
}

TEST(MpaFramesTest, InterleavedFrameNeedsItsWholeLengthAndStopsAtIt) {
  // The count of 10 is given because the text holds a NUL. The literal is split so that "abc" is
  // not read as more hex digits of \x03.
  const std::vector<uint8_t> bytes =
      Bytes(std::string("$\x01\x00\x03"
                        "abcXYZ",
                        10));
  const TInterleavedFrame whole = ReadInterleavedFrame(bytes);
  ASSERT_EQ(whole.Status, TFrameStatus::kFrame);
  EXPECT_EQ(whole.Channel, 1);
  EXPECT_EQ(std::string(whole.Body.begin(), whole.Body.end()), "abc");
  EXPECT_EQ(whole.Consumed, 7u);
  // All shorter prefixes, from the empty one to a body lacking one byte, must ask for more and not
  // report a frame.
  for (size_t cut = 0; cut < 7; ++cut) {
    EXPECT_EQ(ReadInterleavedFrame(std::span(bytes).first(cut)).Status, TFrameStatus::kNeedMore) << cut;
  }
  // Passing a temporary is fine here, as the status is read and the body is not.
  EXPECT_EQ(ReadInterleavedFrame(Bytes("RTSP/1.0 200 OK\r\n")).Status, TFrameStatus::kNotFrame);
}

TEST(MpaFramesTest, PacketHeadersAreCheckedAgainstThePacketsLength) {
  // Without the count the string would end at its first NUL and be empty.
  const std::string mpa = std::string("\0\0\0\0", 4);
  // The order of the checks decides some results. In "padding into the payload header" the packet
  // has 17 bytes and a padding count of 3, which is within the 5 bytes behind the RTP header; the
  // end moves to 14, and the 2 bytes left are too short for the payload header, so the status is
  // kTooShort and not kBadPadding.
  const struct {
    const char* Name;
    std::string Packet;
    TPacketStatus Status;
    std::string Audio;
    uint16_t Offset;
  } cases[] = {
      {"plain", Rtp(0x80, mpa + "mp3"), TPacketStatus::kOk, "mp3", 0},
      {"fragment offset", Rtp(0x80, std::string("\0\0\x01\x02", 4) + "z"), TPacketStatus::kOk, "z", 0x0102},
      {"two sources", Rtp(0x82, std::string(8, 's') + mpa + "mp3"), TPacketStatus::kOk, "mp3", 0},
      {"extension", Rtp(0x90, std::string("\xbe\xde\0\x01wxyz", 8) + mpa + "mp3"), TPacketStatus::kOk, "mp3", 0},
      {"padding", Rtp(0xA0, mpa + "mp3" + std::string("\0\0\x03", 3)), TPacketStatus::kOk, "mp3", 0},
      {"payload header only", Rtp(0x80, mpa), TPacketStatus::kOk, "", 0},
      {"no payload header", Rtp(0x80, "mp3"), TPacketStatus::kTooShort, "", 0},
      {"header cut", Rtp(0x80, "").substr(0, 11), TPacketStatus::kTooShort, "", 0},
      {"sources beyond the end", Rtp(0x8F, mpa + "mp3"), TPacketStatus::kTooShort, "", 0},
      {"extension header cut", Rtp(0x90, "\xbe\xde"), TPacketStatus::kTooShort, "", 0},
      {"extension beyond the end", Rtp(0x90, std::string("\xbe\xde\x40\x00", 4) + mpa), TPacketStatus::kBadExtension,
       "", 0},
      {"padding of zero", Rtp(0xA0, mpa + "mp3" + std::string(1, '\0')), TPacketStatus::kBadPadding, "", 0},
      {"padding beyond the end", Rtp(0xA0, mpa + "\xff"), TPacketStatus::kBadPadding, "", 0},
      {"padding into the payload header", Rtp(0xA0, mpa + "\x03"), TPacketStatus::kTooShort, "", 0},
      {"version 1", Rtp(0x40, mpa + "mp3"), TPacketStatus::kBadVersion, "", 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = Bytes(c.Packet);
    const TMpaPacket packet = ReadMpaPacket(bytes);
    EXPECT_EQ(packet.Status, c.Status) << c.Name;
    EXPECT_EQ(std::string(packet.Audio.begin(), packet.Audio.end()), c.Audio) << c.Name;
    EXPECT_EQ(packet.FragmentOffset, c.Offset) << c.Name;
    if (c.Status == TPacketStatus::kOk) {
      EXPECT_EQ(packet.PayloadType, 14) << c.Name;
    }
  }
}

TEST(MpaFramesTest, FragmentsPassOnlyWhenTheyContinueTheirFrame) {
  TFragmentTracker tracker;
  const auto packet = [](uint16_t offset, size_t size) {
    // Static, so the returned span stays valid after the lambda ends. The tracker looks at sizes
    // and offsets, not at the bytes.
    static const uint8_t audio[64] = {};
    TMpaPacket p;
    p.Status = TPacketStatus::kOk;
    p.FragmentOffset = offset;
    p.Audio = std::span<const uint8_t>(audio, size);
    return p;
  };
  // The steps share one tracker, so their order matters. After the pieces of 10, 6 and 4 bytes it
  // expects offset 20; 30 breaks the frame, and 34 is refused because no frame is open any more. A
  // start at 0 opens the next one.
  const struct {
    uint16_t Offset;
    size_t Size;
    bool Accepted;
  } steps[] = {
      {10, 5, false},                                // the capture begins inside a frame
      {0, 10, true},  {10, 6, true}, {16, 4, true},  // one frame in three pieces
      {30, 4, false},                                // a piece missing
      {34, 4, false},                                // the rest of that frame
      {0, 8, true},                                  // the next frame
      {0, 8, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(tracker.Accept(packet(steps[i].Offset, steps[i].Size)), steps[i].Accepted) << "step " << i;
  }
  // A default packet has the status kTooShort, so it is refused although its offset is 0.
  TMpaPacket broken;
  EXPECT_FALSE(tracker.Accept(broken));
}

}  // namespace
}  // namespace vt::mp3capture
