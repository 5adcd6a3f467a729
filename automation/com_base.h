// automation/com_base.h - the object layer that stands in for COM: result
// codes, GUIDs, reference-counted objects whose interfaces are found by id,
// values (VARIANT) and the late-binding call (IDispatch).
// Contract: an interface is an abstract class whose virtual functions are
// its table in slot order: IUnknown's three, IDispatch's four, then its own
// members from slot 7. Interfaces have no virtual destructor, so no slot is
// spent on one; objects go away through Release only. Strings are UTF-8
// (std::string) where COM passes a BSTR; a SAFEARRAY of BSTR is a vector of
// them. Nothing here throws except std::bad_alloc from the value types.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ------------------------------------------------------------- results

using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;

constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeHResult(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// "S_OK", "E_POINTER", ... for the codes above, else "0x%08X".
std::string HResultName(HRESULT hr);

// ------------------------------------------------------------- GUIDs

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;

namespace com_detail {
constexpr uint32_t HexDigit(char c) {
  return c >= '0' && c <= '9' ? uint32_t(c - '0')
         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                : 0x100;
}
constexpr uint32_t Hex(const char* s, int count, bool& ok) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t d = HexDigit(s[i]);
    if (d > 15) ok = false;
    v = v << 4 | (d & 15);
  }
  return v;
}
}  // namespace com_detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either
// case); false, leaving out as it was, for any other text.
constexpr bool ParseGuid(const char* text, GUID& out) {
  int n = 0;
  while (text[n] != '\0' && n < 40) ++n;
  if (n != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    return false;
  bool ok = true;
  GUID g;
  g.data1 = com_detail::Hex(text + 1, 8, ok);
  g.data2 = static_cast<uint16_t>(com_detail::Hex(text + 10, 4, ok));
  g.data3 = static_cast<uint16_t>(com_detail::Hex(text + 15, 4, ok));
  g.data4[0] = static_cast<uint8_t>(com_detail::Hex(text + 20, 2, ok));
  g.data4[1] = static_cast<uint8_t>(com_detail::Hex(text + 22, 2, ok));
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(com_detail::Hex(text + 25 + 2 * i, 2, ok));
  if (!ok) return false;
  out = g;
  return true;
}
// A GUID written in the source; a malformed text does not compile when
// used in a constant expression.
consteval GUID MakeGuid(const char* text) {
  GUID g;
  if (!ParseGuid(text, g)) throw "malformed GUID";
  return g;
}
bool GuidFromString(const std::string& text, GUID& out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
std::string GuidToString(const GUID& guid);

// ------------------------------------------------------------- objects

class IUnknown {
 public:
  // S_OK and one more reference in *out, or E_NOINTERFACE with *out null;
  // E_POINTER for a null out.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");

// A counted reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : m_p(p) {  // NOLINT: takes a new reference, as CComPtr does
    if (m_p != nullptr) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller owns.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.m_p = p;
    return c;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Releases the reference held and gives the place for a new one.
  T** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// ------------------------------------------------------------- values

enum VARIANT_BOOL : int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

// An automation date: days since 30 December 1899, the fraction the time
// of day (platform/ole_date.h converts it).
struct DATE {
  double value = 0;
};

enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_ARRAY = 0x2000,
};
inline constexpr uint16_t VT_ARRAY_BSTR = VT_ARRAY | VT_BSTR;

class IDispatch;

// A value of a late-bound call. Copying copies strings and adds references
// to interfaces (VariantCopy); destruction clears (VariantClear).
struct CVariant {
  uint16_t vt = VT_EMPTY;
  int32_t lVal = 0;                    // VT_I2, VT_I4, VT_BOOL, VT_ERROR
  double dblVal = 0;                   // VT_R8, VT_DATE
  std::string bstrVal;                 // VT_BSTR
  std::vector<std::string> bstrArray;  // VT_ARRAY | VT_BSTR
  ComPtr<IDispatch> pdispVal;          // VT_DISPATCH
  ComPtr<IUnknown> punkVal;            // VT_UNKNOWN

  static CVariant Long(int32_t v);
  static CVariant Short(int16_t v);
  static CVariant Bool(bool v);
  static CVariant Double(double v);
  static CVariant Date(double v);
  static CVariant Text(std::string v);
  static CVariant Texts(std::vector<std::string> v);
  static CVariant Dispatch(IDispatch* p);  // adds a reference
  static CVariant Unknown(IUnknown* p);    // adds a reference
};

// Converts the value to the type as VariantChangeType does for the types
// above: numbers and booleans among themselves (a fraction is refused for
// an integer, as is a value out of its range), texts to numbers when the
// whole text is one ("-1", "1.5", "true"/"false" for booleans), numbers to
// texts, VT_DISPATCH to VT_UNKNOWN. DISP_E_TYPEMISMATCH otherwise.
HRESULT ChangeVariantType(const CVariant& in, uint16_t vt, CVariant& out);

// ------------------------------------------------------------- late binding

struct DispInterface;  // the type information of an interface (dispatch_table.h)

enum : uint16_t { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_NEWENUM = -4;

class IDispatch : public IUnknown {
 public:
  // 1: every object here has type information.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The interface's table: static data of the module that made the object,
  // valid while the object is alive. E_POINTER for a null out, DISP_E_BADINDEX
  // for an index other than 0.
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, const DispInterface** info) = 0;
  // Names compared without regard to case: the first a member, the others
  // that member's parameters (their positions). DISP_E_UNKNOWNNAME when one
  // is unknown (its id DISPID_UNKNOWN, the others filled as far as known).
  virtual HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  // Calls the member with the dispatch id in the way the flags ask.
  // Unlike COM, args are in declaration order, not reversed; out and in-out
  // arguments are written back into args (the caller passes a place for
  // each), the [retval] argument goes to *result and is not passed.
  // DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH (with
  // the argument's position in *argErr) before the member runs; else the
  // member's own result.
  virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, std::vector<CVariant>& args,
                         CVariant* result, uint32_t* argErr) = 0;

 protected:
  ~IDispatch() = default;
};
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_NULL = {};

class IClassFactory : public IUnknown {
 public:
  // A new object's interface in *out; CLASS_E_NOAGGREGATION for an outer
  // object (aggregation is not offered).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

class ISupportErrorInfo : public IUnknown {
 public:
  // S_OK for the interface whose errors the object describes, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};
inline constexpr IID IID_ISupportErrorInfo = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

class IEnumVARIANT : public IUnknown {
 public:
  virtual HRESULT Next(uint32_t count, CVariant* items, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};
inline constexpr IID IID_IEnumVARIANT = MakeGuid("{00020404-0000-0000-C000-000000000046}");

// The signatures of a module's four exports.
using DllGetClassObjectFunction = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
