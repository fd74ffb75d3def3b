/*
 * Keeps two kinds of links between components: the owner's list, and subscriptions stored on both
 * sides so that either end can break them. The constructor joins an owner, and the destructor
 * undoes everything in order: subscribers first, then owned components, then its own place in the
 * owner's list.
 */
#include "tables/dataset/component.h"

#include <algorithm>

namespace vt::platform {
namespace {

void Erase(std::vector<TComponent*>& list, TComponent* component) {
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // Runs before any derived constructor, so whoever hears opInsert sees a component that is still
  // only a TComponent.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Everyone that holds a pointer to us hears first; each may unsubscribe
  // others while it is told, so work from a copy.
  std::vector<TComponent*> notifies = freeNotifies_;
  freeNotifies_.clear();
  for (TComponent* other : notifies) {
    // Drop the back link before the call, or the other side would later notify a freed component.
    Erase(other->freeNotifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
  while (!components_.empty()) delete components_.back();
  // This call also ends the loop above: each owned component erases itself from components_ as it
  // dies.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
      component->freeNotifies_.end())
    component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(freeNotifies_, component);
  Erase(component->freeNotifies_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* component) {
  component->owner_ = this;
  components_.push_back(component);
  Notification(component, TOperation::opInsert);
  // Iterates over a copy, since a handler may add or remove components.
  for (TComponent* sibling : std::vector<TComponent*>(components_))
    if (sibling != component) sibling->Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
  Notification(component, TOperation::opRemove);
  for (TComponent* sibling : std::vector<TComponent*>(components_))
    sibling->Notification(component, TOperation::opRemove);
}

}  // namespace vt::platform
