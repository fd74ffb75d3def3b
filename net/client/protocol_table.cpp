/*
 * Holds two registries: a fixed array of protocol entries indexed by code, and a map of message
 * handlers keyed by message number. Both setters hand back what they replace, so a caller can
 * restore it later. Lookups return a reference or pointer into the registry itself, so what they
 * point at changes when that slot is set again.
 */
#include "net/client/protocol_table.h"

#include <array>
#include <map>
#include <utility>

namespace vt::net {
namespace {

// Allocated once and never freed, so the entries stay usable while other static objects are
// destroyed at exit.
std::array<TProtocolHandler, kWinInetEntry + 1>& Table() {
  static auto* table = new std::array<TProtocolHandler, kWinInetEntry + 1>;
  return *table;
}

std::map<uint32_t, TMessageHandler>& MessageHandlers() {
  static auto* handlers = new std::map<uint32_t, TMessageHandler>;
  return *handlers;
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

TProtocolHandler SocketProtocol(decltype(TProtocolHandler::Start) start,
                                decltype(TProtocolHandler::SocketEvent) socketEvent,
                                decltype(TProtocolHandler::Timer) timer,
                                decltype(TProtocolHandler::LookupAnswer) lookupAnswer) {
  TProtocolHandler handler;
  handler.Start = std::move(start);
  handler.SocketEvent = std::move(socketEvent);
  handler.Timer = std::move(timer);
  handler.LookupAnswer = std::move(lookupAnswer);
  return handler;
}

// The pointer is valid until the handler of this message is set again or removed.
const TMessageHandler* ModuleMessageHandler(uint32_t message) {
  const auto found = MessageHandlers().find(message);
  return found == MessageHandlers().end() ? nullptr : &found->second;
}

TMessageHandler SetModuleMessageHandler(uint32_t message, TMessageHandler handler) {
  TMessageHandler replaced;
  const auto found = MessageHandlers().find(message);
  if (found != MessageHandlers().end()) {
    replaced = std::move(found->second);
    MessageHandlers().erase(found);
  }
  // The old element has to be erased first, because emplace leaves an existing key unchanged.
  if (handler) MessageHandlers().emplace(message, std::move(handler));
  return replaced;
}

}  // namespace vt::net
