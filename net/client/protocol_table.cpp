#include "net/client/protocol_table.h"

#include <array>

namespace vt::net {
namespace {

std::array<TProtocolHandler, kWinInetEntry + 1>& Table() {
  static auto* table = new std::array<TProtocolHandler, kWinInetEntry + 1>;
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
