#include "net/client/protocol_table.h"

#include <array>

namespace vt::net {
namespace {

std::array<TProtocolHandler, kWinInetEntry + 1>& Table() {
  static auto* table = new std::array<TProtocolHandler, kWinInetEntry + 1>;
  // The protocols built into the client fill their entries before the first
  // look-up or replacement, so no owner has to remember to install them. The
  // flag is set first: the install routines come back here through
  // SetProtocolHandler.
  static bool installed = false;
  if (!installed) {
    installed = true;
    InstallBuiltInProtocols();
  }
  return *table;
}

}  // namespace

const TProtocolHandler& ProtocolHandler(int32_t protocol) {
  static const TProtocolHandler empty;
  if (protocol < 0 || protocol > kWinInetEntry) return empty;
  return Table()[protocol];
}

TProtocolHandler SetProtocolHandler(int32_t protocol, TProtocolHandler handler) {
  if (protocol < 0 || protocol > kWinInetEntry) return {};
  std::swap(Table()[protocol], handler);
  return handler;
}

}  // namespace vt::net
