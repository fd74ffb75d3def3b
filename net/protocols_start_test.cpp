// The start-up of the test program, as the program's own: the built-in
// protocols are in the table before the first test runs.
#include <gtest/gtest.h>

#include "net/protocols.h"

namespace vt::net {
namespace {

class TBuiltInProtocols : public ::testing::Environment {
 public:
  void SetUp() override { InstallBuiltInProtocols(); }
};

const ::testing::Environment* const kStart = ::testing::AddGlobalTestEnvironment(new TBuiltInProtocols);

}  // namespace
}  // namespace vt::net
