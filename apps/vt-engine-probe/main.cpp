// vt-engine-probe: a test tool for the engine's object streams.
//
//   vt-engine-probe stream <in> <out>
//
// reads every object of the stream file <in> (root folders join the folder
// list, so URL records after them find their projects) and writes them, in
// order, to <out>. Exit 0 on success, 1 when <in> is damaged (what was read is
// still written), 2 for a usage error or when <out> cannot be written.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/params.h"

namespace {

constexpr const char* kUsage = "Usage: vt-engine-probe stream <in> <out>\n";

int Stream(const std::string& in, const std::string& out) {
  using namespace vt::engine;
  std::vector<std::unique_ptr<vt::foundation::TClass>> objects;
  std::string error;
  bool ok = true;
  try {
    TNewAStream reader(in, vt::foundation::TAnStream::kRead);
    // Objects are read one at a time so that a folder is in the folder list
    // before the records that name its projects.
    while (!reader.NoMoreObjects()) {
      std::unique_ptr<vt::foundation::TClass> object;
      reader.ReadObject(object);
      if (object == nullptr) continue;
      if (auto* folder = dynamic_cast<TDContainer*>(object.get())) FolderList().push_back(folder);
      objects.push_back(std::move(object));
    }
    if (reader.Damaged()) {
      ok = false;
      error = reader.Damage();
    }
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  }
  if (!ok) std::fprintf(stderr, "vt-engine-probe: %s: %s\n", in.c_str(), error.c_str());
  int result = ok ? 0 : 1;
  try {
    TNewAStream writer(out, vt::foundation::TAnStream::kRewrite);
    if (!writer.Opened()) throw std::runtime_error("cannot create " + out);
    writer.WriteCount(static_cast<int32_t>(objects.size()));
    for (auto& object : objects) writer.WriteObject(*object);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vt-engine-probe: %s\n", e.what());
    result = 2;
  }
  FolderList().clear();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "stream") == 0) {
    vt::engine::InitParams();
    return Stream(argv[2], argv[3]);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
