// Component ownership and notification, the base of the dataset framework's
// sessions, databases, datasets and data sources.
//
// An owner frees the components it owns when it is freed (the last one
// first); a component freed on its own leaves its owner's list. Whenever a
// component joins an owner, every other component of that owner hears of it
// (opInsert); when a component is freed, its owner's other components and
// every component that asked through FreeNotification hear of it (opRemove),
// so none keeps a pointer to it. Derived destructors run before that
// notice: a Notification override may compare the pointer but must not use
// the object. Not thread-safe: a component tree belongs to one thread at a
// time.
#pragma once

#include <string>
#include <vector>

namespace vt::platform {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  // Joins `owner` (null: no owner, the caller frees it).
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

  // `component` hears when this one is freed (and this one when it is).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Set from the start of the freeing: members may skip work that would
  // only be undone.
  bool Destroying() const { return destroying_; }

 protected:
  // Another component joined (opInsert) or is being freed (opRemove).
  virtual void Notification(TComponent* component, TOperation operation);
  // Derived destructors call it first so their own teardown sees it.
  void BeginDestroy() { destroying_ = true; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;  // owned
  std::vector<TComponent*> freeNotifies_;
  bool destroying_ = false;
};

}  // namespace vt::platform
