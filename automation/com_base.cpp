// automation/com_base.cpp - result names, GUID texts and value conversion.
#include "automation/com_base.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Turns result codes and GUIDs into text, builds CVariant values and converts them from one type
// to another. Each builder sets vt and the one field that goes with it: integers and booleans
// share lVal, doubles and dates share dblVal. ChangeVariantType depends on that pairing, as it
// reads numbers through NumberOf, which picks the field by vt, and makes its converted results
// with the same builders.
std::string HResultName(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
      {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
      {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
      {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
  };
  for (const Name& n : kNames) {
    if (n.hr == hr) return n.text;
  }
  // A code outside the table is shown as eight hex digits, so 2 gives 0x00000002.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

bool GuidFromString(const std::string& text, GUID& out) { return ParseGuid(text.c_str(), out); }

std::string GuidToString(const GUID& g) {
  // Holds 32 digits, four hyphens, two braces and the final zero: 39 characters. InprocServerPath
  // uses this exact form as a key name.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// ------------------------------------------------------------- values

CVariant CVariant::Long(int32_t v) {
  CVariant r;
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

CVariant CVariant::Short(int16_t v) {
  CVariant r;
  r.vt = VT_I2;
  r.lVal = v;
  return r;
}

CVariant CVariant::Bool(bool v) {
  CVariant r;
  r.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a true value converted to VT_I4 gives -1. NumberOf returns the
  // same -1 for the text "True".
  r.lVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

CVariant CVariant::Double(double v) {
  CVariant r;
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}

CVariant CVariant::Date(double v) {
  CVariant r;
  r.vt = VT_DATE;
  r.dblVal = v;
  return r;
}

CVariant CVariant::Text(std::string v) {
  CVariant r;
  r.vt = VT_BSTR;
  r.bstrVal = std::move(v);
  return r;
}

CVariant CVariant::Texts(std::vector<std::string> v) {
  CVariant r;
  r.vt = VT_ARRAY_BSTR;
  r.bstrArray = std::move(v);
  return r;
}

CVariant CVariant::Dispatch(IDispatch* p) {
  CVariant r;
  r.vt = VT_DISPATCH;
  r.pdispVal = ComPtr<IDispatch>(p);
  return r;
}

CVariant CVariant::Unknown(IUnknown* p) {
  CVariant r;
  r.vt = VT_UNKNOWN;
  r.punkVal = ComPtr<IUnknown>(p);
  return r;
}

namespace {

bool IsNumber(uint16_t vt) {
  return vt == VT_I2 || vt == VT_I4 || vt == VT_R8 || vt == VT_DATE || vt == VT_BOOL || vt == VT_ERROR;
}

// The value of a number or a whole-number text, as a double.
bool NumberOf(const CVariant& in, double& v) {
  if (IsNumber(in.vt)) {
    v = (in.vt == VT_R8 || in.vt == VT_DATE) ? in.dblVal : in.lVal;
    return true;
  }
  if (in.vt != VT_BSTR || in.bstrVal.empty()) return false;
  const std::string& t = in.bstrVal;
  if (t == "true" || t == "True" || t == "TRUE") {
    v = -1;
    return true;
  }
  if (t == "false" || t == "False" || t == "FALSE") {
    v = 0;
    return true;
  }
  char* end = nullptr;
  // strtod sets errno on overflow but never clears it, so an old error would reject a good number.
  // The end check refuses trailing characters, as in "12 ", and isfinite refuses the texts "inf"
  // and "nan".
  errno = 0;
  v = std::strtod(t.c_str(), &end);
  return errno == 0 && end == t.c_str() + t.size() && std::isfinite(v);
}

std::string TextOf(double v) {
  char text[64];
  // Whole values below 1e15 print as plain digits. Others get 17 significant digits, enough to
  // read the same double back, so 0.5 gives "0.5" but 0.1 gives "0.10000000000000001".
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.17g", v);
  }
  return text;
}

}  // namespace

// On DISP_E_TYPEMISMATCH out keeps its old value, since every check comes before the assignment.
HRESULT ChangeVariantType(const CVariant& in, uint16_t vt, CVariant& out) {
  if (in.vt == vt) {
    out = in;
    return S_OK;
  }
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL: {
      double v = 0;
      // Fractions are refused, not rounded: 2.5 fails and 2.0 passes. NaN fails here too, as it
      // never equals itself.
      if (!NumberOf(in, v) || v != std::floor(v)) return DISP_E_TYPEMISMATCH;
      const double low = vt == VT_I4 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int16_t>::min();
      const double high = vt == VT_I4 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int16_t>::max();
      // Must precede the casts, because converting an out-of-range double to an integer is
      // undefined. VT_BOOL shares the 16-bit range, so 7 becomes true while 40000 is a mismatch.
      if (v < low || v > high) return DISP_E_TYPEMISMATCH;
      out = vt == VT_I4 ? CVariant::Long(static_cast<int32_t>(v))
            : vt == VT_I2 ? CVariant::Short(static_cast<int16_t>(v))
                          : CVariant::Bool(v != 0);
      return S_OK;
    }
    case VT_R8:
    case VT_DATE: {
      double v = 0;
      if (!NumberOf(in, v)) return DISP_E_TYPEMISMATCH;
      out = vt == VT_R8 ? CVariant::Double(v) : CVariant::Date(v);
      return S_OK;
    }
    case VT_BSTR:
      if (!IsNumber(in.vt)) return DISP_E_TYPEMISMATCH;
      // "True" and "False" are spellings NumberOf accepts, so a boolean survives the trip through
      // text. A date becomes its plain number, not a calendar date.
      out = CVariant::Text(in.vt == VT_BOOL ? (in.lVal != 0 ? "True" : "False")
                                            : TextOf((in.vt == VT_R8 || in.vt == VT_DATE) ? in.dblVal : in.lVal));
      return S_OK;
    case VT_UNKNOWN:
      // Works without QueryInterface because IDispatch derives from IUnknown; the opposite
      // direction falls to the default case.
      if (in.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      out = CVariant::Unknown(in.pdispVal.Get());
      return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}
