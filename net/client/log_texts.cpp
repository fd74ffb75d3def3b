#include "net/client/log_texts.h"

#include "net/client/http_client.h"
#include "net/client/http_response.h"

namespace vt::net {

std::string CompleteText(const THTTPClient& client) {
  const bool knownCopy = client.KnownSize != 0 || !client.IfModifiedSince.empty();
  return knownCopy ? kTextDownloadCompleteKnownCopy : kTextDownloadComplete;
}

std::string TimedOutText(const THTTPClient& client) {
  if (!client.Completed) return kTextTimedOut;
  const bool knownCopy = client.KnownSize != 0 || !client.IfModifiedSince.empty();
  return knownCopy ? kTextDownloadCompleteKnownCopy : kTextDownloadCompleteTimedOut;
}

std::string ReadCompleteText(int32_t status) {
  return kTextReadTransactionComplete + StatusReasonText(status, true) + ".";
}

std::string CompleteStatusText(int32_t status) {
  return kTextDownloadCompleteStatus + StatusReasonText(status, true) + ".";
}

std::string HostNotFoundText(const std::string& host) {
  // HTTP connects to an IPv6 literal without a lookup; a literal that gets
  // here (FTP, a host behind a proxy, a malformed one) is named as such.
  if (host.starts_with('[')) return "Host " + host + " not found: IPv6 addresses are not supported here.";
  return "Host " + host + " not found.";
}

std::string ConnectFailedText(const std::string& host, bool retryTimedOut) {
  return "Connection to host " + host + (retryTimedOut ? " failed  ." : " failed.");
}

}  // namespace vt::net
