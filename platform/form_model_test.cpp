/*
 * Checks item counts, case-sensitive lookup and that a component keeps its address after another
 * is added.
 */
#include "platform/form_model.h"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

TEST(FormModelTest, ComponentsAreFoundByExactNameAndKeepTheirItems) {
  TFormModel form("TOptionsForm");
  TComponentModel& list = form.Add("lsvFiles", TComponentKind::kListView, 3);
  form.Add("lblName", TComponentKind::kLabel);
  EXPECT_EQ(list.Items.size(), 3u);
  EXPECT_EQ(form.Find("lsvFiles"), &list);
  EXPECT_EQ(form.Find("LSVFILES"), nullptr);
  // A negative count gives no items instead of wrapping to a huge size.
  EXPECT_EQ(form.Add("x", TComponentKind::kOther, -1).Items.size(), 0u);
}

}  // namespace
}  // namespace vt::platform
