// Our own handshake values for PNM servers: the two hello templates, the
// fixed words of the challenge block and the client key. They are chosen for
// this client; servers that check them against their own tables may refuse
// the session. Only their shape matters to the code that uses them: a hello
// template is 384 bytes of tagged chunks with the timestamp text at byte 199,
// the key is 64 characters kept in the stored-name encoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/encoding.h"
#include "net/streams/pnm_session.h"
#include "platform/byte_order.h"

namespace vt::net {
namespace {

struct THelloValues {
  const char* Challenge;  // 32 characters
  const char* Timestamp;  // [dd/mm/yyyy:hh:mm:ss zz:zz], 27 characters
  const char* Identity;
};

constexpr THelloValues kHellos[2] = {
    {"4f0c9e1b7a2d8356e0b4c7f19a3d5e28", "[01/01/2026:00:00:00 00:00]", "Vistrel_Linux_PnmCapture_1.0_en"},
    {"b83e05d1c6a947f2d0e8a13b5c7f9264", "[02/02/2026:12:30:45 01:00]", "Vistrel_Linux_PnmCapture_1.0_alt"},
};

constexpr std::string_view kProtocolVersion("\x00\x0A", 2);
constexpr char kCodecList[] = "rv40,rv30,rv20,rv10,cook,sipr,atrc,dnet,28_8,lpcJ,raac,racp,ralf";
constexpr char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";

// Tags of the hello's chunks.
enum : uint16_t { kTagVersion = 1, kTagChallenge = 3, kTagCodecs = 7, kTagTime = 8, kTagGuid = 9, kTagIdentity = 10 };

void PutChunk(std::string& out, uint16_t tag, std::string_view data) {
  platform::AppendBigEndian(out, tag, 2);
  platform::AppendBigEndian(out, static_cast<uint32_t>(data.size()), 2);
  out += data;
}

// Pads `text` with zero bytes to `size`.
std::string Padded(std::string_view text, size_t size) {
  std::string out(text.substr(0, size));
  out.resize(size, '\0');
  return out;
}

std::string BuildTemplate(const THelloValues& values) {
  std::string hello("PNA\0", 4);
  PutChunk(hello, kTagVersion, kProtocolVersion);
  PutChunk(hello, kTagChallenge, values.Challenge);
  // The codec chunk is sized so that the timestamp text starts at byte 199.
  const size_t codecsSize = kPnmHelloTimestampAt - 4 - hello.size() - 4;
  PutChunk(hello, kTagCodecs, Padded(kCodecList, codecsSize));
  PutChunk(hello, kTagTime, values.Timestamp);
  PutChunk(hello, kTagGuid, kZeroGuid);
  PutChunk(hello, kTagIdentity, Padded(values.Identity, kPnmHelloTemplateSize - hello.size() - 4));
  return hello;
}

// The 64-character key in the stored-name encoding.
constexpr char kStoredClientKey[] =
    "siOAJxdOEK75EHrO1tekY-Ki_0VTpimjY0qG6TpPYTKT_NceY0Wk6078_26A6AJORNcw60hQR-Y8p2pjY0RiRl==";

}  // namespace

const uint32_t kPnmChallengeWords[2] = {0x56745072, 0x6E4D3031};

const std::string& PnmHelloTemplate(bool second) {
  static const std::array<std::string, 2> templates = {BuildTemplate(kHellos[0]), BuildTemplate(kHellos[1])};
  return templates[second ? 1 : 0];
}

std::string PnmClientKey() {
  return foundation::DecodeStoredName(kStoredClientKey);
}

}  // namespace vt::net
