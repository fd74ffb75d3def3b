/*
 * Keeps the tree of folders and projects. Folders own their children and save and load them
 * through an object stream, nested folders included. Searches by IID start from FolderList, whose
 * entries are bare pointers owned elsewhere, and go down each branch in turn. A separate helper
 * joins a local path while keeping two positions in it correct.
 */
#include "engine/model/folders.h"

#include "engine/model/engine_streams.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "platform/environment.h"

namespace vt::engine {

namespace {

// Serial numbers of folders, the identity the automation interface reports.
int32_t nextFolderSerial = 1;

bool IsDelim(char c) {
  return c == '/' || c == '\\';
}

// Depth first, in child order; with a duplicate IID the first one met is returned.
TDClass* FindIn(const TDContainer& folder, int32_t iid) {
  for (const auto& child : folder.Children) {
    if (child->ITYPE == kProjectObject) {
      auto* project = dynamic_cast<TDClass*>(child.get());
      if (project != nullptr && project->IID == iid) return project;
    } else if (child->ITYPE == kFolderObject) {
      auto* sub = dynamic_cast<TDContainer*>(child.get());
      if (sub != nullptr) {
        if (TDClass* found = FindIn(*sub, iid)) return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

TDContainer::TDContainer() : serial_(nextFolderSerial++) {
  ITYPE = kFolderObject;
}

TDContainer::~TDContainer() {
  Children.clear();
}

void TDContainer::ReadFromStream(foundation::TAnStream& stream) {
  stream.ReadString("Text", Caption);
  std::string dir;
  stream.ReadString("Dir", dir);
  Dir = NormalizeStoredDir(dir);
  Expanded = stream.ReadBoolean("Expanded");
  std::string descr;
  stream.ReadString("Descr", descr);
  Descr = foundation::Base64Decode(descr);
  if (!stream.ValueExists("Count")) return;
  const int32_t count = stream.ReadInteger("Count");
  auto* engine = dynamic_cast<TEngineStream*>(&stream);
  for (int32_t i = 0; i < count; ++i) {
    // Count is only an upper bound: reading also stops at the stream's end or at damage, so
    // Count=5 with two blocks left takes two.
    if (engine != nullptr ? engine->NoMoreObjects() : stream.AtEnd()) break;
    std::unique_ptr<foundation::TClass> object;
    stream.ReadObject(object);
    // Only named objects belong in the tree; anything else is dropped.
    auto* named = dynamic_cast<TQNClass*>(object.get());
    // A dropped block still uses up one of the counted places: Count=3 with one such block gives
    // two children.
    if (named == nullptr) continue;
    object.release();
    AddChild(std::unique_ptr<TQNClass>(named));
  }
}

void TDContainer::WriteToStream(foundation::TAnStream& stream) {
  stream.WriteString("Text", Caption);
  stream.WriteString("Dir", Dir);
  stream.WriteBoolean("Expanded", Expanded);
  stream.WriteStringNonEmpty("Descr", foundation::Base64Encode(Descr));
  // Count has to stand in the folder's own block, before the first child begins another.
  stream.WriteInteger("Count", static_cast<int32_t>(Children.size()));
  for (const auto& child : Children) stream.WriteObject(*child);
}

// Children and the serial number stay the target's own.
void TDContainer::Assign(const TDContainer& source) {
  Caption = source.Caption;
  Dir = source.Dir;
  Expanded = source.Expanded;
  Descr = source.Descr;
}

std::string TDContainer::Directory() const {
  return ResolveDownloadFolder(Dir);
}

TQNClass& TDContainer::AddChild(std::unique_ptr<TQNClass> child) {
  if (auto* project = dynamic_cast<TDClass*>(child.get())) project->Folder = this;
  Children.push_back(std::move(child));
  return *Children.back();
}

std::vector<TDContainer*>& FolderList() {
  static std::vector<TDContainer*> list;
  return list;
}

TDClass* FindProjectByIID(int32_t iid) {
  // -1 never matches, even if a project in the tree has that IID.
  if (iid == -1) return nullptr;
  for (TDContainer* folder : FolderList()) {
    if (TDClass* found = FindIn(*folder, iid)) return found;
  }
  return nullptr;
}

bool IIDInUse(int32_t iid) {
  return FindProjectByIID(iid) != nullptr;
}

// pos1 and pos2 are 1-based positions in `path`; 0 or less is left alone. With "/" as the
// delimiter, prefix "/d/", path "/a/b" and pos1 = 2 (the "a") give "/d//a/b" and 5; dropping
// character 4 gives "/d/a/b" and 4, still the "a".
void JoinLocalPath(std::string& path, const std::string& prefix, int32_t& pos1, int32_t& pos2) {
  path = prefix + path;
  const auto shift = static_cast<int32_t>(prefix.size());
  if (pos1 > 0) pos1 += shift;
  if (pos2 > 0) pos2 += shift;
  for (char& c : path) {
    if (IsDelim(c)) c = platform::kPathDelim;
  }
  // The pair at the start is a network path's and stays.
  size_t i = 1;
  // i stays put after an erase, so a longer run shrinks one character at a time.
  while (i + 1 < path.size()) {
    if (path[i] == platform::kPathDelim && path[i + 1] == platform::kPathDelim) {
      path.erase(i + 1, 1);
      const auto removed = static_cast<int32_t>(i + 2);  // 1-based position of the removed character
      if (pos1 > removed) --pos1;
      if (pos2 > removed) --pos2;
    } else {
      ++i;
    }
  }
  if (!path.empty() && path.back() == platform::kPathDelim) path += Params().DefaultPage;
}

}  // namespace vt::engine
