/*
 * Adds components to a form and finds them by a linear search in insertion order, so the earliest
 * of several with the same name is returned.
 */
#include "platform/form_model.h"

namespace vt::platform {

TComponentModel& TFormModel::Add(const std::string& name, TComponentKind kind, int itemCount) {
  auto component = std::make_unique<TComponentModel>();
  component->Name = name;
  component->Kind = kind;
  component->Items.resize(itemCount > 0 ? static_cast<size_t>(itemCount) : 0);
  // Growing the vector moves only the pointers, so earlier references stay valid.
  Components.push_back(std::move(component));
  return *Components.back();
}

TComponentModel* TFormModel::Find(const std::string& name) {
  for (auto& component : Components) {
    if (component->Name == name) return component.get();
  }
  return nullptr;
}

}  // namespace vt::platform
