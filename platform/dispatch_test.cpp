/*
 * Checks the host-side call helpers against a probe object that knows a single name and keeps the
 * arguments it receives. A name is resolved first and the id it gives is then invoked, as a host
 * would do it. By-reference variants are checked without a call.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {
using namespace automation;

// Records what reaches Invoke.
class TProbeObject : public IDispatch {
 public:
  HRESULT QueryInterface(const TGuid&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the probe lives on the test's stack and is not destroyed
  // through Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const std::u16string* names, uint32_t, uint32_t, int32_t* ids) override {
    // Looks at the first name only, which is enough because DispatchGetID passes exactly one.
    if (names[0] != u"ONE") return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(int32_t id, uint16_t, TDispParams& params, TVariant* result) override {
    lastId = id;
    lastArgs = params.rgvarg;
    // The caller may pass null when it wants no value.
    if (result != nullptr) *result = TVariant::Int(VT_I4, 7);
    return S_OK;
  }
  int32_t lastId = 0;
  std::vector<TVariant> lastArgs;
};

TEST(DispatchTest, HostCallsLayArgumentsOutLastFirst) {
  TProbeObject object;
  int32_t id = 0;
  EXPECT_EQ(DispatchGetID(object, u"TWO", id), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(DispatchGetID(object, u"ONE", id), S_OK);
  TVariant result;
  ASSERT_EQ(DispatchCall(object, id, {TVariant::Int(VT_I2, 1), TVariant::Str(u"b")}, &result), S_OK);
  EXPECT_EQ(object.lastId, 1);
  ASSERT_EQ(object.lastArgs.size(), 2u);
  // The string was given second and arrives first; the VT_I2 number given first arrives last.
  EXPECT_EQ(object.lastArgs[0].vt, VT_BSTR);
  EXPECT_EQ(object.lastArgs[1].vt, VT_I2);
  EXPECT_EQ(result.integer, 7);

  TVariant target = TVariant::Bool(true);
  const TVariant ref = TVariant::ByRef(VT_BOOL, target);
  EXPECT_TRUE(ref.IsByRef());
  EXPECT_EQ(ref.BaseType(), VT_BOOL);
  // Read through the pointer, so the value is the one stored in `target`: -1 for true, not 1.
  EXPECT_EQ(ref.ref->integer, VARIANT_TRUE);
}

}  // namespace
}  // namespace vt::platform
