#include "ui/desktop/desktop_application.h"

#include <gtest/gtest.h>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

class DesktopApplicationTest : public vt::testing::TDesktopTest {};

TEST_F(DesktopApplicationTest, TitleIsTheProductTitle) {
  EXPECT_EQ(ProductTitle(), "Quorvane Vistrel");
}

}  // namespace
}  // namespace vt::ui
