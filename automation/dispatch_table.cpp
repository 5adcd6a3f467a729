// automation/dispatch_table.cpp - lookups in the tables, the late-bound
// call and the type library's text.
#include "automation/dispatch_table.h"

#include <cctype>
#include <cstdio>

#include "core/common/ascii_case.h"

namespace {


// Loads an argument of a value type through the variant conversion.
bool LoadAs(const CVariant& v, uint16_t vt, CVariant& out) { return SUCCEEDED(ChangeVariantType(v, vt, out)); }

const char* KindText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropGet: return "propget";
    case MemberKind::kPropPut: return "propput";
    default: return "method";
  }
}

// Builds one parameter for the dump: the get of a long property whose value is named pVal gives
// "[out, retval] long* pVal".
std::string ParamText(const ParamInfo& p) {
  std::string attributes = p.dir == ParamDir::kIn    ? "in"
                           : p.dir == ParamDir::kOut ? "out"
                                                     : "in, out";
  if (p.isRetval) attributes += ", retval";
  return "[" + attributes + "] " + p.typeName + " " + p.name;
}

}  // namespace

// A failed conversion leaves s untouched; the member's invoker turns the false into
// DISP_E_TYPEMISMATCH and does not run the member.
bool ArgKind<int32_t>::Load(const CVariant& v, Storage& s) {
  CVariant c;
  if (!LoadAs(v, VT_I4, c)) return false;
  s = c.lVal;
  return true;
}

bool ArgKind<int16_t>::Load(const CVariant& v, Storage& s) {
  CVariant c;
  if (!LoadAs(v, VT_I2, c)) return false;
  // The narrowing loses nothing, because the conversion to VT_I2 refuses a value out of range.
  s = static_cast<int16_t>(c.lVal);
  return true;
}

bool ArgKind<double>::Load(const CVariant& v, Storage& s) {
  CVariant c;
  if (!LoadAs(v, VT_R8, c)) return false;
  s = c.dblVal;
  return true;
}

bool ArgKind<DATE>::Load(const CVariant& v, Storage& s) {
  CVariant c;
  if (!LoadAs(v, VT_DATE, c)) return false;
  s.value = c.dblVal;
  return true;
}

bool ArgKind<VARIANT_BOOL>::Load(const CVariant& v, Storage& s) {
  CVariant c;
  if (!LoadAs(v, VT_BOOL, c)) return false;
  // Any nonzero value becomes VARIANT_TRUE, which is -1, so members see just the two defined
  // values.
  s = c.lVal != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return true;
}

bool ArgKind<const std::string&>::Load(const CVariant& v, Storage& s) {
  if (v.vt == VT_EMPTY) {  // a null BSTR is the empty text
    s.clear();
    return true;
  }
  CVariant c;
  if (!LoadAs(v, VT_BSTR, c)) return false;
  s = c.bstrVal;
  return true;
}

bool ArgKind<const std::vector<std::string>&>::Load(const CVariant& v, Storage& s) {
  if (v.vt == VT_EMPTY) {
    s.clear();
    return true;
  }
  // No conversion is tried here: a single VT_BSTR is refused rather than taken as an array of one
  // text.
  if (v.vt != VT_ARRAY_BSTR) return false;
  s = v.bstrArray;
  return true;
}

// The [retval] travels through result instead of args, so a get whose one parameter is the
// [retval] counts 0 and a put with one value counts 1.
size_t MemberInfo::ArgumentCount() const {
  size_t n = 0;
  for (const ParamInfo& p : params) n += p.isRetval ? 0 : 1;
  return n;
}

const MemberInfo* DispInterface::Find(DISPID id, uint16_t flags) const {
  for (const MemberInfo& m : members) {
    if (m.dispid != id) continue;
    // The kinds have the values of the DISPATCH_ flags, so they can be masked directly. When a
    // property's get and put share an id, flags 4 pass over the get (2) and reach the put, while
    // flags 3 match the get.
    const uint16_t kind = static_cast<uint16_t>(m.kind);
    // A get is also reached as a method call, as scripting clients make it.
    if ((flags & kind) != 0 || (m.kind == MemberKind::kPropGet && (flags & DISPATCH_METHOD) != 0)) return &m;
  }
  return nullptr;
}

DISPID DispInterface::IdOfName(const std::string& name) const {
  for (const MemberInfo& m : members) {
    if (EqualsNoCase(m.name, name)) return m.dispid;
  }
  return DISPID_UNKNOWN;
}

// The pointers lead into members and hold only while that vector is unchanged.
std::vector<const MemberInfo*> DispInterface::Named(const std::string& name) const {
  std::vector<const MemberInfo*> found;
  for (const MemberInfo& m : members) {
    if (EqualsNoCase(m.name, name)) found.push_back(&m);
  }
  return found;
}

HRESULT DispatchGetIDsOfNames(const DispInterface& info, const std::string* names, uint32_t count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  // Filled first so that an early return leaves every id defined, and so that the loop below can
  // tell a name it did not find.
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  ids[0] = info.IdOfName(names[0]);
  if (ids[0] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    // Looks through every member of that name, so the value name of a put is found as well as that
    // of a get. The id is the position from 0 in declaration order, the order Invoke takes its
    // args in.
    for (const MemberInfo* m : info.Named(names[0])) {
      for (size_t p = 0; p < m->params.size(); ++p) {
        if (EqualsNoCase(m->params[p].name, names[i])) ids[i] = static_cast<DISPID>(p);
      }
    }
    // The loop goes on after an unknown name, so later names still get their ids.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const DispInterface& info, void* self, DISPID id, uint16_t flags, std::vector<CVariant>& args,
                       CVariant* result, uint32_t* argErr) {
  const MemberInfo* m = info.Find(id, flags);
  if (m == nullptr) return DISP_E_MEMBERNOTFOUND;
  // The invoker indexes args by parameter position without a bounds check, so the count has to
  // match exactly before it runs.
  if (args.size() != m->ArgumentCount()) return DISP_E_BADPARAMCOUNT;
  // Cleared up front, so a member that fails or has no [retval] leaves an empty value, not an old
  // one.
  if (result != nullptr) *result = CVariant();
  // The invoker casts self straight back to the interface its member was made from, so self must
  // point to that very interface and not to another base of the object.
  return m->invoke(self, args, result, argErr);
}

std::string DumpTypeLib(const TypeLibInfo& lib) {
  char version[32];
  // Two ints of at most 11 characters each, the dot and the terminator need 24 bytes, so 32 hold
  // any version.
  std::snprintf(version, sizeof version, "%d.%d", lib.majorVersion, lib.minorVersion);
  std::string text = "library " + lib.name + " " + GuidToString(lib.libid) + " version " + version + " lcid " +
                     std::to_string(lib.lcid) + " \"" + lib.help + "\"\n";
  // Items come out in the order of the tables, so reordering a table changes the text.
  for (const EnumInfo* e : lib.enums) {
    text += "\nenum " + e->name + (e->guid.empty() ? "" : " " + e->guid) + "\n";
    for (const auto& [name, value] : e->values) text += "  " + name + " = " + std::to_string(value) + "\n";
  }
  for (const DispInterface* i : lib.interfaces) {
    text += "\ninterface " + i->name + " " + GuidToString(i->iid) + " dual oleautomation dispatchable : IDispatch \"" +
            i->help + "\"\n";
    for (const MemberInfo& m : i->members) {
      text += "  slot " + std::to_string(m.slot) + " dispid " + std::to_string(m.dispid) + " " + KindText(m.kind) + " " +
              m.name + "(";
      for (size_t p = 0; p < m.params.size(); ++p) text += (p == 0 ? "" : ", ") + ParamText(m.params[p]);
      text += ") \"" + m.help + "\"\n";
    }
  }
  for (const CoClassInfo& c : lib.coclasses) {
    text += "\ncoclass " + c.name + " " + GuidToString(c.clsid) + (c.isCreatable ? " creatable" : " noncreatable") +
            " default " + (c.defaultInterface != nullptr ? c.defaultInterface->name : "?") + " \"" + c.help + "\"\n";
  }
  return text;
}
