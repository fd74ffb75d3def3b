// Late-bound automation inside the process: objects that answer names with
// ids and are invoked by id with variant arguments, in the shape of the
// Windows dispatch interface, so that the engine's automation texts, kinds and
// result codes keep their numbers.
//
// Nothing here is registered with anything outside the process: a host gets an
// object's interface from the object itself (or from another object's result)
// and calls it on the main thread. No routine raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {
// The dataset framework has a TVariant of its own in vt::platform: the
// automation types live in a namespace of their own, so that one source file
// can use both and a program holding both never merges their inline
// functions.
namespace automation {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

inline constexpr int32_t DISPID_UNKNOWN = -1;

// Invoke flags.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// Variant kinds, numbered as Windows numbers them.
using TVarType = uint16_t;
inline constexpr TVarType VT_EMPTY = 0;
inline constexpr TVarType VT_NULL = 1;
inline constexpr TVarType VT_I2 = 2;
inline constexpr TVarType VT_I4 = 3;
inline constexpr TVarType VT_R4 = 4;
inline constexpr TVarType VT_R8 = 5;
inline constexpr TVarType VT_CY = 6;
inline constexpr TVarType VT_DATE = 7;
inline constexpr TVarType VT_BSTR = 8;
inline constexpr TVarType VT_DISPATCH = 9;
inline constexpr TVarType VT_ERROR = 10;
inline constexpr TVarType VT_BOOL = 11;
inline constexpr TVarType VT_VARIANT = 12;
inline constexpr TVarType VT_UNKNOWN = 13;
inline constexpr TVarType VT_I1 = 16;
inline constexpr TVarType VT_UI1 = 17;
inline constexpr TVarType VT_UI2 = 18;
inline constexpr TVarType VT_UI4 = 19;
inline constexpr TVarType VT_I8 = 20;
inline constexpr TVarType VT_UI8 = 21;
inline constexpr TVarType VT_INT = 22;
inline constexpr TVarType VT_UINT = 23;
inline constexpr TVarType VT_BYREF = 0x4000;
inline constexpr TVarType VT_TYPEMASK = 0x0FFF;

inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

struct TGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const TGuid&, const TGuid&) = default;
};

inline constexpr TGuid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGuid IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IDispatch;

// One value. Which member holds it follows `vt`: `integer` for the integer
// kinds, VT_BOOL (VARIANT_TRUE or VARIANT_FALSE), VT_ERROR and VT_CY (the
// amount times 10,000); `real` for VT_R4, VT_R8 and VT_DATE; `text` for
// VT_BSTR; `dispatch` for VT_DISPATCH (borrowed). With VT_BYREF set, `ref`
// points to the variant that holds the value (its kind is `vt` without
// VT_BYREF, any kind for VT_VARIANT).
struct TVariant {
  TVarType vt = VT_EMPTY;
  int64_t integer = 0;
  double real = 0;
  std::u16string text;
  IDispatch* dispatch = nullptr;
  TVariant* ref = nullptr;

  static TVariant Int(TVarType kind, int64_t value);
  static TVariant Real(TVarType kind, double value);
  static TVariant Bool(bool value);
  static TVariant Str(std::u16string value);
  static TVariant Dispatch(IDispatch* value);
  // A by-reference variant of `kind` (VT_BYREF is added) pointing to `target`.
  static TVariant ByRef(TVarType kind, TVariant& target);

  TVarType BaseType() const { return static_cast<TVarType>(vt & VT_TYPEMASK); }
  bool IsByRef() const { return (vt & VT_BYREF) != 0; }
};

// The arguments of one call, laid out as the caller of Invoke lays them out:
// the last argument first. Named arguments are not used by our objects.
struct TDispParams {
  std::vector<TVariant> rgvarg;
  std::vector<int32_t> namedArgs;
};

class IUnknown {
 public:
  // S_OK and the interface in `object` for IID_IUnknown and IID_IDispatch
  // (as the object offers them); E_NOINTERFACE and null otherwise.
  virtual HRESULT QueryInterface(const TGuid& iid, void** object) = 0;
  // The reference count after the change.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
  // Fills `ids` with the id of each of the `count` names; DISP_E_UNKNOWNNAME
  // when a name is not known.
  virtual HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count, uint32_t locale, int32_t* ids) = 0;
  // Calls member `id` with `params`; the value, if any, goes to `result`
  // (which may be null).
  virtual HRESULT Invoke(int32_t id, uint16_t flags, TDispParams& params, TVariant* result) = 0;

 protected:
  ~IDispatch() = default;
};

// Host-side conveniences. The id of one name, through GetIDsOfNames.
HRESULT DispatchGetID(IDispatch& object, std::u16string_view name, int32_t& id);
// Invokes `id` with `args` given in call order (first argument first).
HRESULT DispatchCall(IDispatch& object, int32_t id, const std::vector<TVariant>& args, TVariant* result,
                     uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET);

}  // namespace automation
}  // namespace vt::platform
