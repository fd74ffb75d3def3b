// File URLs: a THTTPClient whose protocol is "file" reads a local file or
// folder instead of talking to a server, with the same events as a download.
//
// The whole transfer runs inside Start: the response header (no status line:
// "Content-Range: ...", "Content-Length: ...", "Content-type: ..."), OnHeaders,
// the file's bytes (or an HTML page listing the folder) through OnData, then
// "Download complete." and OnDone(0). A file that is not found or cannot be
// opened makes Start return false without OnDone (status 404 or 500); a read
// that fails midway ends with "Failed reading a file." and OnDone(4).
//
// Only regular files and folders are read: a device, pipe or socket named by
// a URL counts as not found, as it could block the main thread forever.
// Main thread only.
#pragma once

#include <string>

#include "net/client/protocol_table.h"

namespace vt::net {

class THTTPClient;

// Performs the client's file-URL transfer (see above). True when it was
// found and opened (OnDone followed unless the owner stopped it).
bool ReadLocalFile(THTTPClient& client);

// The MIME type of a local path: "text/html" for a folder (a path ending in a
// separator), the type recorded in the folder's description files, else by
// the extension, else "text/html" when "<html>" occurs in the first
// kilobyte, else "application/octet-stream". Empty for an empty path and for
// ".class" files.
std::string GuessLocalContentType(const std::string& path);

// Fills the "file" entry of the protocol table. Main thread, at start-up.
void InstallFileProtocol();

}  // namespace vt::net
