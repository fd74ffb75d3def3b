#include "tables/cursor/data_directory.h"

#include "tables/session/data_session.h"

namespace vt::tables {

void TDataDirectory::ReadServerHandle() {
  serverHandle_ = session_.ReadReplyValue<int32_t>();
}

}  // namespace vt::tables
