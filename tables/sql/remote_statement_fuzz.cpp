// A statement's replies come from a database server and are untrusted: any
// bytes must end in a statement prepared, run and read, or in the engine's
// error, never in a crash, an overflow or a large allocation.
//
// Input: the first byte picks the server version (3.03, 3.06, 3.08, 3.11)
// and the session's mode (bit 2: compressing); the rest is a series of
// replies, each a 2-byte little-endian length and that many bytes, handed
// out in order to the create, prepare, execute, row reads and free of one
// SELECT with a parameter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/session/remote_test_support.h"
#include "tables/sql/query_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::tables;
  if (size == 0) return 0;
  constexpr std::array<TCurrency, 4> kVersions = {30300, 30600, 30800, 31100};
  testing::TCannedExchange exchange;
  exchange.connected = exchange.loggedIn = true;
  for (size_t at = 1; at + 2 <= size;) {
    const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
    at += 2;
    const size_t taken = std::min(length, size - at);
    exchange.replies.emplace_back(data + at, data + at + taken);
    at += taken;
  }
  TDataSession session;
  session.SetRemote(true);
  session.SetRemoteType((data[0] & 4) != 0 ? TRemoteType::rtInternet : TRemoteType::rtLAN);
  session.SetServerVersion(kVersions[data[0] & 3]);
  session.SetReplySizeLimit(1 << 20);
  session.SetExchange(&exchange);
  TDataDirectory& directory = session.OpenDataDirectory("Pics", "", true);
  try {
    vt::sql::TQueryStatement statement(directory);
    statement.Prepare("SELECT * FROM Files WHERE Kind = ?");
    TFieldDefinition kind;
    kind.FieldNumber = 1;
    kind.FieldName = "kind";
    kind.DataType = 1;
    kind.Size = kind.PhysicalSize = 4;
    const uint8_t values[5] = {1, 'j', 'p', 'g', 0};
    statement.Execute(1, true, values, {kind});
    if (TDataCursor* cursor = statement.RemoteResultCursor.get(); cursor != nullptr && cursor->IsOpen()) {
      std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
      for (int i = 0; i < 3 && cursor->GetNextRecord(record.data()) == VTDB_NONE; ++i) {
      }
    }
  } catch (const EVTDBEngineError&) {
  }
  session.SetExchange(nullptr);
  return 0;
}
