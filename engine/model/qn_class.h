// TQNClass: the engine's named objects (project folders, projects, the queue
// manager), each with a kind, a caption and a late-bound automation interface.
//
// The interface answers names with ids and invokes ids; reading or writing is
// decided by the number of arguments (none reads, one writes, more is
// DISP_E_BADPARAMCOUNT). Its reference count never frees the object: the
// object's owner does. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers/object_stream.h"
#include "platform/dispatch.h"
#include "platform/window.h"

namespace vt::engine {

// Kinds (ITYPE).
inline constexpr int32_t kPlainObject = 1;
inline constexpr int32_t kFolderObject = 101;
inline constexpr int32_t kProjectObject = 102;

// Messages posted to the application's main window: a child was added
// (wParam the folder, lParam the child), a caption was written (lParam the
// object).
inline constexpr uint32_t kMsgObjectAdded = 0x8016;
inline constexpr uint32_t kMsgCaptionChanged = 0x8017;

// The window that receives kMsgObjectAdded and kMsgCaptionChanged
// (platform::kNoWindow: none; the messages are dropped).
void SetApplicationMainWindow(platform::TWindowHandle window);
platform::TWindowHandle ApplicationMainWindow();

// The arguments of one automation call in call order (first argument first).
using TInvokeArgs = std::vector<const platform::automation::TVariant*>;

class TQNClass : public foundation::TClass {
 public:
  TQNClass();
  ~TQNClass() override;
  TQNClass(const TQNClass&) = delete;
  TQNClass& operator=(const TQNClass&) = delete;

  // The id of `name` (any letter case); DISP_E_UNKNOWNNAME for a name that is
  // not in the automation table.
  virtual platform::automation::HRESULT GetIDOfName(const std::string& name, int32_t& id);
  // Reads or writes member `id` (see the class comment). A plain object
  // answers only ITYPE.
  virtual platform::automation::HRESULT InvokeID(int32_t id, uint16_t flags, const TInvokeArgs& args,
                                                 platform::automation::TVariant& result);

  // The object's automation interface, valid while the object lives.
  platform::automation::IDispatch& Dispatch();
  // The object behind an interface from Dispatch(); null for another one.
  static TQNClass* FromDispatch(platform::automation::IDispatch* dispatch);
  uint32_t RefCount() const { return refCount_.load(); }

  // Starts a search of this project's saved files for `text`
  // (engine/finder/file_finder.cpp) and returns its number; -1 when this
  // object is not a project. Main thread. (A project's member Search is its
  // search-project flag: call this one as TQNClass::Search there.)
  int32_t Search(const std::string& text);

  int32_t ITYPE = kPlainObject;
  std::string Caption;

 private:
  class TDispatchImpl : public platform::automation::IDispatch {
   public:
    explicit TDispatchImpl(TQNClass& owner) : owner_(owner) {}
    platform::automation::HRESULT QueryInterface(const platform::automation::TGuid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::automation::HRESULT GetTypeInfoCount(uint32_t* count) override;
    platform::automation::HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) override;
    platform::automation::HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count, uint32_t locale,
                                                int32_t* ids) override;
    platform::automation::HRESULT Invoke(int32_t id, uint16_t flags, platform::automation::TDispParams& params,
                                         platform::automation::TVariant* result) override;
    TQNClass& owner_;
  };

  TDispatchImpl dispatch_{*this};
  std::atomic<uint32_t> refCount_{0};
};

}  // namespace vt::engine
