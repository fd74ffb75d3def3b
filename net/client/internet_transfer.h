// HTTPS transfers of THTTPClient through the internet-library layer
// (platform/internet.h): one worker thread, THTTPSThread, per transfer makes
// the request with blocking calls and reports to the client's window; the
// main thread turns its notices into the client's usual events
// (HandleWinInetReply).
//
// Certificates are verified (chain, host name, dates). The setting
// IgnoreCertificateErrors turns that off; every transfer made so writes a log
// line saying so. A client certificate is offered only when one is set.
//
// The thread never touches the client: it hands everything over in its
// notices, which it sends synchronously, and the main thread never waits for
// it (stopping only sets its terminated flag). A notice of a thread the
// client has since forgotten is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace vt::net {

// Every notice of a transfer thread, sent to the client's window; the
// first parameter says what it is, the second carries it.
inline constexpr uint32_t kMsgWinInetChunk = 1055;

struct TInternetSettings {
  // Accept certificates that fail verification (the relaxed policy), with a
  // log line on every transfer that does. Off by default.
  bool IgnoreCertificateErrors = false;
  // Extra trusted authorities (PEM file); empty: the system's store only.
  std::string CaFile;
  // The client certificate and key (PEM files) to offer; empty: none.
  std::string ClientCertificate, ClientKey;
};
// Main thread; read at every start.
TInternetSettings& InternetSettings();

// Turns the socket path's use of the shared cookie store (UseWinInetCookies
// of the client settings) on or off and returns the switch; the store is
// always available here, so the switch is what was asked. Main thread.
bool SetWinInetCookies(bool enable);

// Fills the table entries of https and of internet-library transfers. Main
// thread, at start-up.
void InstallInternetProtocol();

// Waits until no transfer thread is left running (teardown, tests), `ms`
// milliseconds at most, handling the calling thread's messages meanwhile;
// false when some still run. Threads that a stopped transfer let go end on
// their own, a little later than its OnDone.
bool WaitForInternetThreads(uint32_t ms);

}  // namespace vt::net
