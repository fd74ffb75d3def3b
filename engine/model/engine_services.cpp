/*
 * Supplies the fallback behaviour of the engine services and the switch that selects the object in
 * force. The base class methods mostly do nothing or report that there is no queue; only saving
 * the project map and the searches do real work. Callers go through EngineServices() each time, so
 * a replacement takes effect from the next call.
 */
#include "engine/model/engine_services.h"

#include "engine/finder/file_finder.h"
#include "engine/model/project.h"

namespace vt::engine {

namespace {

TEngineServices* current = nullptr;

}  // namespace

std::string TEngineServices::LocalName(TDClass&, const std::string&, int32_t, bool, const std::string&, int32_t,
                                       const std::string&) {
  return {};
}
void TEngineServices::SaveProjectMap(TDClass& project) {
  project.SaveMap();
}
std::unique_ptr<foundation::TClass> TEngineServices::CreateQueueDesc() {
  // A null result makes the stream reader pass over a type 3 block without creating an object.
  return nullptr;
}
bool TEngineServices::IsQueueDesc(const foundation::TClass&) {
  return false;
}
bool TEngineServices::QueueManagerExists() {
  return false;
}
void TEngineServices::SetConnectionCount(int32_t) {}
void TEngineServices::SuspendProjectToFile(TDClass&, const std::string&) {}
void TEngineServices::StartDownload(TDClass&, bool) {}
void TEngineServices::StopProject(TDClass&) {}
std::optional<int32_t> TEngineServices::QueuedCount(TDClass&) {
  return std::nullopt;
}
std::optional<bool> TEngineServices::QueuePaused(TDClass&) {
  return std::nullopt;
}
bool TEngineServices::SetQueuePaused(TDClass&, bool) {
  return false;
}
void TEngineServices::StartIdleConnections() {}
int32_t TEngineServices::ChannelCount() {
  return 0;
}
std::optional<TChannelInfo> TEngineServices::Channel(int32_t) {
  return std::nullopt;
}
int32_t TEngineServices::StartSearch(TDClass& project, const std::string& text) {
  // The project's own Search is its search-project flag.
  return project.TQNClass::Search(text);
}
std::optional<int32_t> TEngineServices::SearchProgress(TDClass&, int32_t search) {
  // The qualifier is needed: inside the class the bare name finds this method, which hides the
  // free function and takes two arguments.
  return engine::SearchProgress(search);
}
std::optional<int32_t> TEngineServices::SearchResultCount(TDClass&, int32_t search) {
  return engine::SearchResultCount(search);
}
std::optional<std::string> TEngineServices::SearchResult(TDClass&, int32_t search, int32_t line) {
  return SearchResultLine(search, line);
}

TEngineServices& EngineServices() {
  static TEngineServices standIn;
  return current != nullptr ? *current : standIn;
}

void SetEngineServices(TEngineServices* services) {
  // Passing null before a replacement is destroyed keeps EngineServices() from returning a
  // dangling reference.
  current = services;
}

}  // namespace vt::engine
