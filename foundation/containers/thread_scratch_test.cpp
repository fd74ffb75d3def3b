#include "foundation/containers/thread_scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::foundation {
namespace {

struct TTexts {
  std::string Text;
};

TEST(ThreadScratchTest, LaterCallsReuseTheRoomAndANestedCallGetsItsOwn) {
  const TTexts* first = nullptr;
  const char* room = nullptr;
  {
    const TThreadScratch<TTexts> outer;
    outer->Text.assign(200, 'a');
    first = &*outer;
    room = outer->Text.data();
    {
      // A call made while the outer one runs must not write into its texts.
      const TThreadScratch<TTexts> inner;
      EXPECT_NE(&*inner, first);
      inner->Text.assign("inner");
    }
    EXPECT_EQ(outer->Text, std::string(200, 'a'));
  }
  const TThreadScratch<TTexts> again;
  EXPECT_EQ(&*again, first);
  again->Text.assign(100, 'b');
  EXPECT_EQ(again->Text.data(), room);  // the room grown before, no new block
}

}  // namespace
}  // namespace vt::foundation
