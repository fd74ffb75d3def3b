// Shared pieces of the engine model's tests: a fixture with its own
// VISTREL_HOME, fresh options and an empty folder list, a recording stand-in
// for the engine's later parts, and stream helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/engine_services.h"
#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine::testing {

// Records what the model asked of the later parts.
class TRecordingServices : public TEngineServices {
 public:
  // Keeps the project's address, not a copy, so it may be followed only while the project lives.
  void SaveProjectMap(TDClass& project) override { savedMaps.push_back(&project); }
  bool QueueManagerExists() override { return queueManager; }
  void SetConnectionCount(int32_t count) override { connectionCount = count; }
  void SuspendProjectToFile(TDClass&, const std::string& fileName) override { suspendedTo.push_back(fileName); }
  void StartDownload(TDClass&, bool) override { ++starts; }
  void StopProject(TDClass&) override { ++stops; }
  // Gives no answer until a test sets `queued`, which lets a test play both cases.
  std::optional<int32_t> QueuedCount(TDClass&) override { return queued; }
  std::optional<bool> QueuePaused(TDClass&) override { return paused; }
  // The value is kept, so a later QueuePaused reports it.
  bool SetQueuePaused(TDClass&, bool value) override {
    paused = value;
    return true;
  }
  void StartIdleConnections() override { ++idleStarts; }
  // A search's number is its index in `searches`: the first search gets 0, the second 1. The other
  // search calls check a number with Known before they answer.
  int32_t StartSearch(TDClass&, const std::string& text) override {
    searches.push_back(text);
    return static_cast<int32_t>(searches.size()) - 1;
  }
  std::optional<int32_t> SearchProgress(TDClass&, int32_t search) override {
    return Known(search) ? std::optional<int32_t>(101) : std::nullopt;
  }
  std::optional<int32_t> SearchResultCount(TDClass&, int32_t search) override {
    return Known(search) ? std::optional<int32_t>(1) : std::nullopt;
  }
  std::optional<std::string> SearchResult(TDClass&, int32_t search, int32_t line) override {
    // The single line, 0, matches the count of 1 that SearchResultCount gives.
    if (!Known(search) || line != 0) return std::nullopt;
    return "found: " + searches[static_cast<size_t>(search)];
  }

  int32_t ChannelCount() override { return static_cast<int32_t>(channels.size()); }
  std::optional<TChannelInfo> Channel(int32_t index) override {
    if (index < 0 || index >= ChannelCount()) return std::nullopt;
    return channels[static_cast<size_t>(index)];
  }

  bool Known(int32_t search) const { return search >= 0 && search < static_cast<int32_t>(searches.size()); }

  std::vector<TDClass*> savedMaps;
  bool queueManager = false;
  int32_t connectionCount = 0;
  std::vector<std::string> suspendedTo;
  int starts = 0, stops = 0, idleStarts = 0;
  std::optional<int32_t> queued;
  std::optional<bool> paused;
  std::vector<std::string> searches;
  std::vector<TChannelInfo> channels;
};

// Ties each test to shared state: the services pointer and FolderList point at this fixture's
// members. TearDown runs before those members are destroyed, so it can clear both while they are
// still valid.
class EngineTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
    SetEngineServices(&services_);
  }
  void TearDown() override {
    SetEngineServices(nullptr);
    FolderList().clear();
    TempFolderTest::TearDown();
  }

  // A root folder in FolderList that owns `projects` (each given its IID).
  TDContainer& AddRootFolder(std::vector<int32_t> iids) {
    auto folder = std::make_unique<TDContainer>();
    for (int32_t iid : iids) {
      auto project = std::make_unique<TDClass>();
      project->ResetDefaults();
      // Set after ResetDefaults, so the given number stands whatever the defaults put there.
      project->IID = iid;
      folder->AddChild(std::move(project));
    }
    roots_.push_back(std::move(folder));
    // The list gets a bare pointer while roots_ owns the folder. Growth of roots_ moves the
    // owners, not the folders, so the pointer and the returned reference stay valid.
    FolderList().push_back(roots_.back().get());
    return *roots_.back();
  }
  // Throws std::bad_cast when the child is not a project; i must be below the number of children.
  static TDClass& ProjectAt(TDContainer& folder, size_t i) { return dynamic_cast<TDClass&>(*folder.Children[i]); }

  // The lines an object writes on a settings-text stream.
  static std::vector<std::string> WrittenLines(foundation::TClass& object) {
    std::vector<std::string> lines;
    TStringsStream stream(lines, foundation::TAnStream::kRewrite);
    stream.WriteObject(object);
    return lines;
  }
  // The first object of a settings text.
  static std::unique_ptr<foundation::TClass> ReadFirst(std::vector<std::string> lines) {
    // The stream works on the caller's list, here the by-value parameter, which outlives it.
    TStringsStream stream(lines, foundation::TAnStream::kRead);
    std::unique_ptr<foundation::TClass> object;
    stream.ReadObject(object);
    return object;
  }
  template <typename T>
  static std::unique_ptr<T> ReadAs(std::vector<std::string> lines) {
    auto object = ReadFirst(std::move(lines));
    // Ownership moves over only after the cast succeeds. An object of another class stays with
    // `object` and is freed on return, and the caller gets null, as it does when nothing was
    // created.
    auto* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr) return nullptr;
    object.release();
    return std::unique_ptr<T>(typed);
  }

  TRecordingServices services_;
  std::vector<std::unique_ptr<TDContainer>> roots_;
};

// Tests of the engine probe's commands.
class ProbeTest : public EngineTest {
 protected:
  // Runs `command` through the shell; its exit code and standard output.
  static int Run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    // Reads until the command's output ends; closing the pipe earlier would cut off the rest.
    // Appending by length keeps zero bytes.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // An exit code is 0 to 255, so -1 cannot be mistaken for one; it stands for a command ended by
    // a signal or a pipe that did not open.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The probe program, quoted for the shell.
  static std::string Probe() { return std::string("'") + vt::testing::BuiltFile("vt-engine-probe") + "'"; }
};

}  // namespace vt::engine::testing
