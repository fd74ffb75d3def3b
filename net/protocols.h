// The protocols and worker-thread messages built into the download client.
#pragma once

namespace vt::net {

// Fills the protocol table with every built-in protocol (HTTP, FTP, file
// URLs, the internet library) and the message handlers of the torrent and
// MP3 capture code. The program calls it once at start-up, on the main
// thread, before the first client starts; calling it again reinstalls them.
void InstallBuiltInProtocols();

}  // namespace vt::net
