/*
 * Holds the dialog component's destructor, defaulted here and not in the header.
 */
#include "ui/desktop/dialog_component.h"

namespace vt::ui {

TDialogComponent::~TDialogComponent() = default;

}  // namespace vt::ui
