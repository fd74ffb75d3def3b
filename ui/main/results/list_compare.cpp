#include "ui/main/results/list_compare.h"

namespace vt::ui {

int CompareListItems(const TListItem&, const TListItem&, int32_t, TSortDirection, bool) {
  return 0;
}

}  // namespace vt::ui
