// The result and failure texts of the download client's log, in one place.
//
// Owners and users tell how a transfer ended by these lines, and several of
// them differ only by a blank or a period: each spelling marks a different
// end (complete at the last byte, complete when the owner stopped it,
// complete when the time-out came), so none may be "corrected" into another.
#pragma once

#include <cstdint>
#include <string>

namespace vt::net {

// The body arrived in full.
inline constexpr char kTextDownloadComplete[] = "Download complete.";
// The same, when the owner knows the size or date of its own copy.
inline constexpr char kTextDownloadCompleteKnownCopy[] = "Download complete..";
// A complete transfer that its owner stopped (Abort, Restart).
inline constexpr char kTextDownloadCompleteStopped[] = "Download complete .";
// A complete transfer that the time-out ended.
inline constexpr char kTextDownloadCompleteTimedOut[] = "Download complete  .";
// Followed by the status with number and reason and ".": closed early.
inline constexpr char kTextDownloadCompleteStatus[] = "Download complete. Status: ";
// Followed by the status with number and reason and ".": an answer without body.
inline constexpr char kTextReadTransactionComplete[] = "Read Transaction complete. Status: ";
// An internet-library transfer whose server closed after the whole body.
inline constexpr char kTextCloseTransactionComplete[] = "Close Transaction complete.";

inline constexpr char kTextSizeLimit[] = "File size limit exceed.";
inline constexpr char kTextTimedOut[] = "Connection Timed out.";
inline constexpr char kTextRegetNotSupported[] = "Reget is not supported.";
inline constexpr char kTextSocketError[] = "Socket Error.";
// Followed by the owner's reason.
inline constexpr char kTextAbortedPrefix[] = "Aborted. ";
// A body slower than the rate floor over a whole time-out.
inline constexpr char kTextTooSlow[] = "Connection too slow: under 1024 bytes a second for the time-out.";
inline constexpr char kTextLibraryMissing[] = "MS Internet Explorer is required for HTTPS support.";
inline constexpr char kTextHeaderTooLarge[] = "Response header too large.";
inline constexpr char kTextBrokenFraming[] = "Body framing is broken.";
inline constexpr char kTextChunkedCut[] = "The connection closed before the last chunk of the body.";
inline constexpr char kTextDataReceiveFailed[] = "Data receive failed.";

class THTTPClient;

// "Download complete.." when the owner knows the size or date of its copy
// (KnownSize, IfModifiedSince), else "Download complete.".
std::string CompleteText(const THTTPClient& client);
// What the time-out writes: kTextTimedOut unless everything had arrived,
// then "Download complete.." or "Download complete  ." as CompleteText.
std::string TimedOutText(const THTTPClient& client);
// kTextReadTransactionComplete and kTextDownloadCompleteStatus with `status`.
std::string ReadCompleteText(int32_t status);
std::string CompleteStatusText(int32_t status);
// "Host " + host + " not found."
std::string HostNotFoundText(const std::string& host);
// "Connection to host " + host + " failed." ("failed  ." with two blanks
// when the connect retry ran out of time).
std::string ConnectFailedText(const std::string& host, bool retryTimedOut = false);

}  // namespace vt::net
