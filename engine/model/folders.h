// TDContainer: a project folder (object type 1), a named node with a download
// folder that owns its projects and subfolders; FolderList, the root folders,
// and the search for a project by its IID. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/qn_class.h"

namespace vt::engine {

class TDClass;

class TDContainer : public TQNClass {
 public:
  TDContainer();
  ~TDContainer() override;

  // Text, Dir, Expanded, Descr and Count, then Count child objects. A stream
  // that is damaged or ends stops the children early; those read stay.
  void ReadFromStream(foundation::TAnStream& stream) override;
  void WriteToStream(foundation::TAnStream& stream) override;
  platform::automation::HRESULT InvokeID(int32_t id, uint16_t flags, const TInvokeArgs& args,
                                         platform::automation::TVariant& result) override;

  // Copies Caption, Dir, Expanded and Descr.
  virtual void Assign(const TDContainer& source);
  // Dir resolved like a project's folder; empty gives the options' DDir. A
  // folder does not inherit its parent's.
  std::string Directory() const;
  // Appends `child` (a project's Folder becomes this folder) and returns it.
  TQNClass& AddChild(std::unique_ptr<TQNClass> child);

  // This folder's automation identity: a serial number unique in the process.
  int32_t Serial() const { return serial_; }

  std::string Dir;
  std::vector<std::unique_ptr<TQNClass>> Children;
  bool Expanded = false;
  std::string Descr;

 private:
  int32_t serial_;
};

// The root folders (not owned by the list).
std::vector<TDContainer*>& FolderList();

// The first project with `iid`, depth-first through FolderList in order; null
// for -1 or when none has it.
TDClass* FindProjectByIID(int32_t iid);
bool IIDInUse(int32_t iid);

// path := prefix + path with "/" and "\" both taken as separators and written
// as the platform's; from the second character on each doubled separator
// loses one (so a leading pair stays); pos1 and pos2 (1-based, when above 0)
// follow the text they pointed at; a path ending in a separator gets the
// options' DefaultPage.
void JoinLocalPath(std::string& path, const std::string& prefix, int32_t& pos1, int32_t& pos2);

}  // namespace vt::engine
