// automation/dispatch_table.h - the type information of our objects: one
// table per interface (members with names, dispatch ids, kinds, parameters
// and help strings), enumerations and classes, together the type library.
// The tables drive the late-binding call (IDispatch): names to dispatch ids
// without regard to case, and calls by dispatch id, each member's call
// made from the interface's own member function so the two cannot differ.
// Contract: tables are built once, on first use, and never change; the
// invokers check the argument count and types before a member runs.
#pragma once
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/com_base.h"

enum class ParamDir : uint8_t { kIn, kOut, kInOut };
enum class MemberKind : uint8_t { kMethod = DISPATCH_METHOD, kPropGet = DISPATCH_PROPERTYGET, kPropPut = DISPATCH_PROPERTYPUT };

struct ParamInfo {
  std::string name;
  std::string typeName;  // "long", "BSTR", "IDomain*", an enumeration's name...
  uint16_t vt = VT_EMPTY;  // the variant type the value crosses as
  ParamDir dir = ParamDir::kIn;
  bool isRetval = false;
};

struct MemberInfo;
// Runs the member on the interface pointer with the arguments (see
// IDispatch::Invoke); the count is checked before.
using MemberInvoker = std::function<HRESULT(void* self, std::vector<CVariant>& args, CVariant* result,
                                            uint32_t* argErr)>;

struct MemberInfo {
  std::string name;
  DISPID dispid = 0;
  MemberKind kind = MemberKind::kMethod;
  std::string help;
  int slot = -1;  // the member function's slot in the interface's table
  std::vector<ParamInfo> params;  // declaration order, the [retval] last
  MemberInvoker invoke;
  // Arguments a caller passes (the [retval] is not passed).
  size_t ArgumentCount() const;
};

struct DispInterface {
  std::string name;
  IID iid;
  std::string help;
  std::vector<MemberInfo> members;  // slot order

  // The member of that dispatch id callable with the flags (a property get
  // also answers DISPATCH_METHOD), or null.
  const MemberInfo* Find(DISPID id, uint16_t flags) const;
  // The dispatch id of a member name (any case), or DISPID_UNKNOWN.
  DISPID IdOfName(const std::string& name) const;
  // The members of that name (any case): a property's get and put.
  std::vector<const MemberInfo*> Named(const std::string& name) const;
};

struct EnumInfo {
  std::string name;
  std::string guid;  // "" when the enumeration has none
  std::vector<std::pair<std::string, int32_t>> values;
};

struct CoClassInfo {
  std::string name;
  CLSID clsid;
  const DispInterface* defaultInterface = nullptr;
  bool isCreatable = false;  // the type library's flag
  std::string help;
};

struct TypeLibInfo {
  std::string name;
  GUID libid;
  std::string help;
  int majorVersion = 1;
  int minorVersion = 0;
  LCID lcid = 0;
  std::vector<const EnumInfo*> enums;
  std::vector<const DispInterface*> interfaces;
  std::vector<CoClassInfo> coclasses;
};

// A text of the whole type library, one line per item (the golden form).
std::string DumpTypeLib(const TypeLibInfo& lib);

// The IDispatch members for an object answering through one table.
HRESULT DispatchGetIDsOfNames(const DispInterface& info, const std::string* names, uint32_t count, DISPID* ids);
HRESULT DispatchInvoke(const DispInterface& info, void* self, DISPID id, uint16_t flags, std::vector<CVariant>& args,
                       CVariant* result, uint32_t* argErr);

// ------------------------------------------------------------- argument kinds
//
// How a C++ parameter type of an interface member crosses a late-bound
// call: its variant type, its name in the type library, whether it is an
// out parameter, and how it is loaded from and stored to a CVariant.

// The name of an enumeration type: declare TypeNameOf(E*) beside it.
template <class T>
constexpr const char* EnumTypeName() {
  return TypeNameOf(static_cast<T*>(nullptr));
}

// The interface id of an interface type (its static member kIid) and its name.
template <class T>
concept ComInterface = requires {
  { T::kIid } -> std::convertible_to<IID>;
  { T::kName } -> std::convertible_to<const char*>;
};

template <class T>
struct ArgKind;

template <class T, uint16_t VT>
struct ValueIn {
  static constexpr uint16_t vt = VT;
  static constexpr ParamDir dir = ParamDir::kIn;
  using Storage = T;
  static T Pass(Storage& s) { return s; }
};

template <>
struct ArgKind<int32_t> : ValueIn<int32_t, VT_I4> {
  static const char* Name() { return "long"; }
  static bool Load(const CVariant& v, Storage& s);
};
template <>
struct ArgKind<int16_t> : ValueIn<int16_t, VT_I2> {
  static const char* Name() { return "short"; }
  static bool Load(const CVariant& v, Storage& s);
};
template <>
struct ArgKind<double> : ValueIn<double, VT_R8> {
  static const char* Name() { return "double"; }
  static bool Load(const CVariant& v, Storage& s);
};
template <>
struct ArgKind<DATE> : ValueIn<DATE, VT_DATE> {
  static const char* Name() { return "DATE"; }
  static bool Load(const CVariant& v, Storage& s);
};
template <>
struct ArgKind<VARIANT_BOOL> : ValueIn<VARIANT_BOOL, VT_BOOL> {
  static const char* Name() { return "VARIANT_BOOL"; }
  static bool Load(const CVariant& v, Storage& s);
};
template <class E>
  requires std::is_enum_v<E>
struct ArgKind<E> : ValueIn<E, VT_I4> {
  static const char* Name() { return EnumTypeName<E>(); }
  static bool Load(const CVariant& v, E& s) {
    int32_t n = 0;
    if (!ArgKind<int32_t>::Load(v, n)) return false;
    s = static_cast<E>(n);
    return true;
  }
};
template <>
struct ArgKind<const std::string&> {
  static constexpr uint16_t vt = VT_BSTR;
  static constexpr ParamDir dir = ParamDir::kIn;
  using Storage = std::string;
  static const char* Name() { return "BSTR"; }
  static bool Load(const CVariant& v, Storage& s);
  static const std::string& Pass(Storage& s) { return s; }
};
template <>
struct ArgKind<const std::vector<std::string>&> {
  static constexpr uint16_t vt = VT_ARRAY_BSTR;
  static constexpr ParamDir dir = ParamDir::kIn;
  using Storage = std::vector<std::string>;
  static const char* Name() { return "SAFEARRAY(BSTR)"; }
  static bool Load(const CVariant& v, Storage& s);
  static const std::vector<std::string>& Pass(Storage& s) { return s; }
};
// An interface passed in: any object answering that interface.
template <ComInterface I>
struct ArgKind<I*> {
  static constexpr uint16_t vt = VT_DISPATCH;
  static constexpr ParamDir dir = ParamDir::kIn;
  using Storage = ComPtr<I>;
  static std::string Name() { return std::string(I::kName) + "*"; }
  static bool Load(const CVariant& v, Storage& s) {
    if (v.vt == VT_EMPTY) return true;  // a null interface
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return false;
    IUnknown* p = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal.Get()) : v.punkVal.Get();
    if (p == nullptr) return true;
    return SUCCEEDED(p->QueryInterface(I::kIid, s.PutVoid()));
  }
  static I* Pass(Storage& s) { return s.Get(); }
};

// Out values: the member writes through a pointer.
template <class T, uint16_t VT>
struct ValueOut {
  static constexpr uint16_t vt = VT;
  static constexpr ParamDir dir = ParamDir::kOut;
  using Storage = T;
  static T* Pass(Storage& s) { return &s; }
  static bool Load(const CVariant&, Storage&) { return true; }
};
template <>
struct ArgKind<int32_t*> : ValueOut<int32_t, VT_I4> {
  static const char* Name() { return "long*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Long(s); }
};
template <>
struct ArgKind<int16_t*> : ValueOut<int16_t, VT_I2> {
  static const char* Name() { return "short*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Short(s); }
};
template <>
struct ArgKind<double*> : ValueOut<double, VT_R8> {
  static const char* Name() { return "double*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Double(s); }
};
template <>
struct ArgKind<DATE*> : ValueOut<DATE, VT_DATE> {
  static const char* Name() { return "DATE*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Date(s.value); }
};
template <>
struct ArgKind<VARIANT_BOOL*> : ValueOut<VARIANT_BOOL, VT_BOOL> {
  static const char* Name() { return "VARIANT_BOOL*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Bool(s != VARIANT_FALSE); }
};
template <class E>
  requires std::is_enum_v<E>
struct ArgKind<E*> : ValueOut<E, VT_I4> {
  static std::string Name() { return std::string(EnumTypeName<E>()) + "*"; }
  static void Store(E& s, CVariant& v) { v = CVariant::Long(static_cast<int32_t>(s)); }
};
template <>
struct ArgKind<std::string*> : ValueOut<std::string, VT_BSTR> {
  static const char* Name() { return "BSTR*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Text(std::move(s)); }
};
template <>
struct ArgKind<std::vector<std::string>*> : ValueOut<std::vector<std::string>, VT_ARRAY_BSTR> {
  static const char* Name() { return "SAFEARRAY(BSTR)*"; }
  static void Store(Storage& s, CVariant& v) { v = CVariant::Texts(std::move(s)); }
};
// An interface handed out (one reference for the caller), or handed in and
// out again (a member that moves the caller's object on).
template <class I>
struct InterfaceSlot {
  I* p = nullptr;
  InterfaceSlot() = default;
  InterfaceSlot(const InterfaceSlot&) = delete;
  InterfaceSlot& operator=(const InterfaceSlot&) = delete;
  ~InterfaceSlot() {
    if (p != nullptr) p->Release();
  }
};
template <class I>
  requires ComInterface<I> || std::is_same_v<I, IUnknown>
struct ArgKind<I**> {
  static constexpr uint16_t vt = std::is_same_v<I, IUnknown> ? VT_UNKNOWN : VT_DISPATCH;
  static constexpr ParamDir dir = ParamDir::kOut;
  using Storage = InterfaceSlot<I>;
  static std::string Name() {
    if constexpr (std::is_same_v<I, IUnknown>) {
      return "IUnknown**";
    } else {
      return std::string(I::kName) + "**";
    }
  }
  // Used for in-out parameters only.
  static bool Load(const CVariant& v, Storage& s) {
    if constexpr (std::is_same_v<I, IUnknown>) {
      if (v.vt != VT_UNKNOWN || !v.punkVal) return v.vt == VT_EMPTY;
      s.p = v.punkVal.Get();
      s.p->AddRef();
      return true;
    } else {
      IUnknown* p = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal.Get()) : v.punkVal.Get();
      if (p == nullptr) return v.vt == VT_EMPTY;
      return SUCCEEDED(p->QueryInterface(I::kIid, reinterpret_cast<void**>(&s.p)));
    }
  }
  static I** Pass(Storage& s) { return &s.p; }
  static void Store(Storage& s, CVariant& v) {
    if constexpr (std::is_same_v<I, IUnknown>) {
      v = CVariant::Unknown(s.p);
    } else {
      v = CVariant::Dispatch(s.p);
    }
  }
};

namespace dispatch_detail {

// The slot of a virtual member function (the Itanium C++ ABI's pointer to
// a virtual member is the table offset plus one).
template <class F>
int VirtualSlot(F fn) {
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(F) == sizeof(Raw));
  Raw raw;
  std::memcpy(&raw, &fn, sizeof raw);
  if ((raw.ptr & 1) == 0) return -1;
  return static_cast<int>((raw.ptr - 1) / sizeof(void*));
}

template <class A>
ParamInfo MakeParam(const std::string& name, bool isRetval, bool isInOut) {
  ParamInfo p;
  p.name = name;
  p.typeName = ArgKind<A>::Name();
  p.vt = ArgKind<A>::vt;
  p.dir = isInOut ? ParamDir::kInOut : ArgKind<A>::dir;
  p.isRetval = isRetval;
  return p;
}

template <class... A, size_t... N>
bool LoadArgs(std::tuple<typename ArgKind<A>::Storage...>& storage, std::vector<CVariant>& args,
              const std::vector<ParamInfo>& params, uint32_t* argErr, std::index_sequence<N...>) {
  bool ok = true;
  auto load = [&](auto& slot, size_t i, auto kind) {
    using K = decltype(kind);
    if (!ok || params[i].isRetval || params[i].dir == ParamDir::kOut) return;
    if (!K::Load(args[i], slot)) {
      ok = false;
      if (argErr != nullptr) *argErr = static_cast<uint32_t>(i);
    }
  };
  (load(std::get<N>(storage), N, ArgKind<A>{}), ...);
  (void)load;  // a member without parameters
  return ok;
}

template <class... A, size_t... N>
void StoreArgs(std::tuple<typename ArgKind<A>::Storage...>& storage, std::vector<CVariant>& args,
               const std::vector<ParamInfo>& params, CVariant* result, std::index_sequence<N...>) {
  auto store = [&](auto& slot, size_t i, auto kind) {
    using K = decltype(kind);
    if constexpr (K::dir != ParamDir::kIn) {
      if (params[i].isRetval) {
        if (result != nullptr) K::Store(slot, *result);
      } else {
        K::Store(slot, args[i]);
      }
    } else {
      (void)slot;
      (void)i;
    }
  };
  (store(std::get<N>(storage), N, ArgKind<A>{}), ...);
  (void)store;
}

}  // namespace dispatch_detail

// A member of interface I made from its member function. Parameter names
// are given in order; a name starting with '&' marks an in-out parameter
// (the '&' is not part of the name). A last parameter that is the only
// pure out parameter is the [retval].
template <class I, class... A>
MemberInfo MakeMember(const char* name, DISPID dispid, MemberKind kind, HRESULT (I::*fn)(A...),
                      std::vector<std::string> paramNames, std::string help = std::string()) {
  MemberInfo m;
  m.name = name;
  m.dispid = dispid;
  m.kind = kind;
  m.help = !help.empty() ? help : std::string(kind == MemberKind::kMethod ? "method " : "property ") + name;
  m.slot = dispatch_detail::VirtualSlot(fn);
  constexpr size_t n = sizeof...(A);
  paramNames.resize(n);
  std::vector<bool> inOut(n);
  for (size_t i = 0; i < n; ++i) {
    if (!paramNames[i].empty() && paramNames[i][0] == '&') {
      inOut[i] = true;
      paramNames[i].erase(0, 1);
    }
  }
  constexpr ParamDir dirs[] = {ArgKind<A>::dir..., ParamDir::kIn};
  size_t pureOuts = 0;
  for (size_t i = 0; i < n; ++i) pureOuts += dirs[i] == ParamDir::kOut && !inOut[i];
  const bool lastIsRetval = n > 0 && dirs[n - 1] == ParamDir::kOut && !inOut[n - 1] && pureOuts == 1;
  size_t i = 0;
  ((m.params.push_back(dispatch_detail::MakeParam<A>(paramNames[i], lastIsRetval && i + 1 == n, inOut[i])), ++i),
   ...);
  m.invoke = [fn, params = m.params](void* self, std::vector<CVariant>& args, CVariant* result,
                                     uint32_t* argErr) -> HRESULT {
    std::tuple<typename ArgKind<A>::Storage...> storage;
    if (!dispatch_detail::LoadArgs<A...>(storage, args, params, argErr, std::index_sequence_for<A...>{}))
      return DISP_E_TYPEMISMATCH;
    const HRESULT hr = std::apply(
        [&](auto&... s) { return (static_cast<I*>(self)->*fn)(ArgKind<A>::Pass(s)...); }, storage);
    if (SUCCEEDED(hr)) dispatch_detail::StoreArgs<A...>(storage, args, params, result, std::index_sequence_for<A...>{});
    return hr;
  };
  return m;
}

// Shorthands for the three kinds; a get's value is named pVal and a put's
// newVal unless named otherwise.
template <class I, class... A>
MemberInfo PropGet(const char* name, DISPID dispid, HRESULT (I::*fn)(A...), std::string valueName = "pVal") {
  return MakeMember(name, dispid, MemberKind::kPropGet, fn, {std::move(valueName)});
}
template <class I, class... A>
MemberInfo PropPut(const char* name, DISPID dispid, HRESULT (I::*fn)(A...), std::string valueName = "newVal") {
  return MakeMember(name, dispid, MemberKind::kPropPut, fn, {std::move(valueName)});
}
template <class I, class... A>
MemberInfo Method(const char* name, DISPID dispid, HRESULT (I::*fn)(A...), std::vector<std::string> paramNames = {},
                  std::string help = std::string()) {
  return MakeMember(name, dispid, MemberKind::kMethod, fn, std::move(paramNames), std::move(help));
}
