/*
 * Builds variants and wraps the two steps of a late-bound call: a name is turned into an id, and
 * the id is then invoked with arguments. The builders start from an empty variant and set the kind
 * and the member that goes with it, leaving the rest at their defaults.
 */
#include "platform/dispatch.h"

#include <utility>

namespace vt::platform {
namespace automation {

TVariant TVariant::Int(TVarType kind, int64_t value) {
  TVariant v;
  v.vt = kind;
  v.integer = value;
  return v;
}

TVariant TVariant::Real(TVarType kind, double value) {
  TVariant v;
  v.vt = kind;
  v.real = value;
  return v;
}

TVariant TVariant::Bool(bool value) {
  return Int(VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE);
}

TVariant TVariant::Str(std::u16string value) {
  TVariant v;
  v.vt = VT_BSTR;
  v.text = std::move(value);
  return v;
}

TVariant TVariant::Dispatch(IDispatch* value) {
  TVariant v;
  v.vt = VT_DISPATCH;
  v.dispatch = value;
  return v;
}

TVariant TVariant::ByRef(TVarType kind, TVariant& target) {
  TVariant v;
  // VT_BOOL (11) becomes 0x400B, for example. Only the address of `target` is kept, so it must
  // outlive this variant and its copies.
  v.vt = static_cast<TVarType>(kind | VT_BYREF);
  v.ref = &target;
  return v;
}

HRESULT DispatchGetID(IDispatch& object, std::u16string_view name, int32_t& id) {
  const std::u16string text(name);
  // Set beforehand, so that an object which fails without writing an id leaves DISPID_UNKNOWN
  // here.
  id = DISPID_UNKNOWN;
  return object.GetIDsOfNames(&text, 1, 0, &id);
}

HRESULT DispatchCall(IDispatch& object, int32_t id, const std::vector<TVariant>& args, TVariant* result,
                     uint16_t flags) {
  TDispParams params;
  // Reverses call order into the order Invoke expects: (1, "b") is sent as "b", 1.
  params.rgvarg.assign(args.rbegin(), args.rend());
  return object.Invoke(id, flags, params, result);
}

}  // namespace automation
}  // namespace vt::platform
