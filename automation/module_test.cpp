// automation/module_test.cpp - the type library, the late-binding call,
// registration in the classes section and creation as a client does it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "automation/ardentix_interfaces.h"
#include "automation/ardentix_module.h"
#include "automation/ardentix_objects.h"
#include "automation/ardentix_typelib.h"
#include "automation/automation_test_env.h"
#include "automation/class_registry.h"
#include "automation/com_object.h"
#include "platform/dynamic_library.h"

namespace {

// Compares with a golden file of testdata/; CORVANE_UPDATE_GOLDEN=1 writes
// the file instead (review the difference before committing it).
void ExpectGolden(const std::string& name, const std::string& actual) {
  // CORVANE_SOURCE_DIR must be set in the environment, because a std::string cannot be built from
  // a null pointer.
  const std::string path = std::string(std::getenv("CORVANE_SOURCE_DIR")) + "/automation/testdata/" + name;
  // Only the variable's presence counts, so setting it to 0 also rewrites the file. A run in this
  // mode compares nothing and cannot show a difference.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // The whole text is printed on a failure so that it can be compared by hand.
  EXPECT_EQ(actual, platform::ReadAll(path)) << actual;
}

// The classes section as REGEDIT4 text, the module's path as %MODULE%.
std::string ClassesText(const std::string& modulePath) {
  std::string text;
  EXPECT_EQ(platform::RegExportKey(platform::HKEY_CLASSES_ROOT, text), platform::ERROR_SUCCESS);
  // Each pass replaces one occurrence and searches again from the start, which ends because the
  // replacement does not contain the path. An empty path is kept out, since find would match it at
  // 0 forever. With the path gone, the golden text does not depend on where the library lies.
  for (size_t at; !modulePath.empty() && (at = text.find(modulePath)) != std::string::npos;)
    text.replace(at, modulePath.size(), "%MODULE%");
  return text;
}

TEST(TypeLibTest, DumpMatchesGolden) {
  // Any change that shows in the dump fails here until the golden file is written anew.
  ExpectGolden("typelib.txt", DumpTypeLib(ArdentixTypeLib()));
}

// Every table lists its interface's members in slot order from slot 7, so a
// call by dispatch id runs the member its name says.
TEST(TypeLibTest, TablesFollowTheInterfacesSlots) {
  for (const DispInterface* i : ArdentixTypeLib().interfaces) {
    SCOPED_TRACE(i->name);
    // Slots 0 to 6 belong to IUnknown (three methods) and IDispatch (four), so member 0 of a table
    // must sit in slot 7 and member 3 in slot 10.
    for (size_t n = 0; n < i->members.size(); ++n) EXPECT_EQ(i->members[n].slot, static_cast<int>(7 + n)) << n;
  }
}

TEST(LateBindingTest, NamesAreFoundWithoutCaseAndCallsAreChecked) {
  ComPtr<IDispatch> session;
  ASSERT_EQ(CreatePelmoraSessionObject(IID_IDispatch, session.PutVoid()), S_OK);
  const std::string names[] = {"aUTHORIZATION", "password", "EMAILADDRESS", "nosuch"};
  DISPID ids[4];
  // Asks for the first three names only; the fourth is kept for the failing lookup below.
  EXPECT_EQ(session->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  // The failing lookup must also write its result: ids[0] still holds 2 from the call before and
  // has to become DISPID_UNKNOWN.
  EXPECT_EQ(session->GetIDsOfNames(IID_NULL, names + 3, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);

  CVariant result;
  // A start value that no call here should report, so the 1 checked at the end must have been
  // written by Invoke.
  uint32_t argErr = 99;
  std::vector<CVariant> none;
  // Id 1 is the one found for "password" above. It answers a property get, while the put of the
  // same id below finds no member.
  EXPECT_EQ(session->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, none, &result, &argErr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 65537);
  EXPECT_EQ(session->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, none, &result, &argErr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(session->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, none, &result, &argErr), DISP_E_MEMBERNOTFOUND);
  // Id 2, found for "aUTHORIZATION", exists but needs arguments, so an empty list is a count error
  // and not an unknown member.
  EXPECT_EQ(session->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, none, &result, &argErr), DISP_E_BADPARAMCOUNT);
  // The count is right this time and only the second value, an array of texts, cannot be
  // converted; argErr must give its index, 1.
  std::vector<CVariant> wrong{CVariant::Text("a"), CVariant::Texts({"x"})};
  EXPECT_EQ(session->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, wrong, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
}

TEST(LateBindingTest, ValuesConvertAsVariantsDo) {
  struct Case {
    CVariant in;
    uint16_t vt;
    HRESULT want;
    std::string wantText;  // the result converted to text
  };
  // Texts convert only when the whole text fits the type: "1.5" is not rounded to a whole number,
  // "12abc" is not cut to 12, and "70000" is above the 32767 that VT_I2 can hold.
  const Case cases[] = {
      {CVariant::Text("-1"), VT_I4, S_OK, "-1"},
      {CVariant::Text("1.5"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {CVariant::Text("70000"), VT_I2, DISP_E_TYPEMISMATCH, ""},
      {CVariant::Text("true"), VT_BOOL, S_OK, "True"},
      {CVariant::Text("12abc"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {CVariant::Text("2.25"), VT_R8, S_OK, "2.25"},
      {CVariant::Long(5), VT_BSTR, S_OK, "5"},
      {CVariant::Double(3), VT_I2, S_OK, "3"},
      {CVariant::Texts({"a"}), VT_I4, DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.bstrVal + "/" + std::to_string(c.vt));
    CVariant out;
    EXPECT_EQ(ChangeVariantType(c.in, c.vt, out), c.want);
    // For a refused conversion only the error code is checked; the content of out is left open.
    if (c.want != S_OK) continue;
    EXPECT_EQ(out.vt, c.vt);
    CVariant text;
    // Turning the result back into text lets one expected field serve whole numbers, truth values
    // and doubles alike.
    ASSERT_EQ(ChangeVariantType(out, VT_BSTR, text), S_OK);
    EXPECT_EQ(text.bstrVal, c.wantText);
  }
}

class RegistrationTest : public AutomationFixture {};

TEST_F(RegistrationTest, RegistersAndUnregistersExactlyTheScriptsKeys) {
  // Keys of others in the same section stay as they are.
  ASSERT_EQ(platform::RegImportText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Corvane.Pelmora\\CLSID]\n"
                                    "@=\"{1F3CDD19-04CB-4E42-B3D2-F41F2B1F88BF}\"\n\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\"
                                    "{1F3CDD19-04CB-4E42-B3D2-F41F2B1F88BF}]\n@=\"Other\"\n\n"),
            platform::ERROR_SUCCESS);
  // The path ClassesText swaps for %MODULE%, so it must be the same one given to the registration.
  const std::string module = "/opt/corvane/lib/libardentix.so";
  ASSERT_EQ(ArdentixRegisterServer(module), S_OK);
  const std::string registered = ClassesText(module);
  ExpectGolden("registered.reg", registered);
  // Registering again replaces, it does not add.
  ASSERT_EQ(ArdentixRegisterServer(module), S_OK);
  // Equal text after the second registration shows that no key or value was added twice.
  EXPECT_EQ(ClassesText(module), registered);

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID("Ardentix.PelmoraSession", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_PelmoraSession);
  ASSERT_EQ(CLSIDFromProgID("Ardentix.Domains", &clsid), S_OK);
  // The class id registered for this name has no factory; the class factory test below lists it
  // among the refused ones.
  EXPECT_EQ(GuidToString(clsid), "{F7CC9376-24D1-422B-A333-0C3E90ADDC78}");
  // Without its own CLSID key, the program id resolves through CurVer.
  ASSERT_EQ(platform::RegDeleteKey(platform::HKEY_CLASSES_ROOT, "Ardentix.PelmoraSession\\CLSID"),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(CLSIDFromProgID("Ardentix.PelmoraSession", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_PelmoraSession);
  EXPECT_EQ(CLSIDFromProgID("Ardentix.NoSuchClass", &clsid), CO_E_CLASSSTRING);

  // The program id's CLSID key was deleted above, so this also checks that unregistering still
  // succeeds when one of its keys is already gone.
  ASSERT_EQ(ArdentixUnregisterServer(), S_OK);
  ExpectGolden("unregistered.reg", ClassesText(module));
}

TEST(ClassFactoryTest, OnlyTheThreeCreatableClassesHaveAFactory) {
  const std::pair<const char*, HRESULT> cases[] = {
      {"{EF764DF8-7C0F-4AD6-9AD4-352680655B05}", S_OK},                       // PelmoraSession
      {"{ED89D08A-419D-4F32-82B3-80F9CC695469}", S_OK},                       // Pelmora
      {"{4A1EFE66-6A12-4870-BD31-51C88F29A890}", S_OK},                       // Logging
      {"{DEB80A2C-67CB-44F3-AC9E-2720F2A3708A}", CLASS_E_CLASSNOTAVAILABLE},  // Vaultry
      {"{482E09A3-BA06-459D-85BA-1D5715661A09}", CLASS_E_CLASSNOTAVAILABLE},  // Domain
      {"{7DE570B2-C1FF-4D05-A98F-7BF51D9B2CF0}", CLASS_E_CLASSNOTAVAILABLE},  // Box
      {"{4708628D-8049-48DC-87C0-F5A322957432}", CLASS_E_CLASSNOTAVAILABLE},  // Domains
      {"{F7CC9376-24D1-422B-A333-0C3E90ADDC78}", CLASS_E_CLASSNOTAVAILABLE},  // Domains as registered
      {"{E4175B0A-4A46-4152-9186-C00C7D5FB76A}", CLASS_E_CLASSNOTAVAILABLE},  // Boxes
      {"{91C817A0-7AA6-419B-A8F8-5C3F724CAFBA}", CLASS_E_CLASSNOTAVAILABLE},  // UserBox
  };
  for (const auto& [id, want] : cases) {
    SCOPED_TRACE(id);
    CLSID clsid;
    ASSERT_TRUE(GuidFromString(id, clsid));
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(ArdentixGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), want);
    // A refused class must leave the pointer null as well as return the error.
    EXPECT_EQ(static_cast<bool>(factory), want == S_OK);
    if (!factory) continue;
    ComPtr<IDispatch> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.PutVoid()), S_OK);
    ComPtr<IDispatch> inner;
    // Passing an outer object asks for aggregation, which the factories must refuse without
    // handing out an object.
    EXPECT_EQ(factory->CreateInstance(object.Get(), IID_IDispatch, inner.PutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
  }
}

// The real library, registered in the settings file and created through it
// as a client does.
TEST_F(RegistrationTest, ClientsCreateObjectsThroughTheRegisteredLibrary) {
  const std::string library = ARDENTIX_LIBRARY;
  platform::DynamicLibrary module;
  ASSERT_TRUE(module.Load(library)) << module.LastError();
  auto registerServer = module.Function<DllRegisterServerFunction>("DllRegisterServer");
  auto canUnloadNow = module.Function<DllCanUnloadNowFunction>("DllCanUnloadNow");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  // The helper the other test calls directly must not be visible from outside the library; clients
  // get at it through the Dll entry points.
  EXPECT_EQ(module.Symbol("ArdentixRegisterServer"), nullptr);
  // No path is passed, so the library has to find its own; the next check compares what it
  // registered with the path it was loaded from.
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(InprocServerPath(CLSID_PelmoraSession), library);

  // Names with and without a version suffix are both tried.
  for (const char* progId : {"Ardentix.PelmoraSession", "Ardentix.Pelmora.1", "Ardentix.Logging"}) {
    SCOPED_TRACE(progId);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromName(progId, &clsid), S_OK);
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, IID_IDispatch, object.PutVoid()), S_OK);
    // The object is still held here, so the library must say it is in use. It is released at the
    // end of each pass, which is why the answer after the loop is S_OK.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(canUnloadNow(), S_OK);
  ComPtr<IDispatch> object;
  // The two errors differ on purpose: this class is refused by the library itself, while the
  // made-up id below is not found in the registration at all.
  EXPECT_EQ(CoCreateInstance(CLSID_Vaultry, nullptr, IID_IDispatch, object.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(CoCreateInstance(MakeGuid("{00000000-1111-2222-3333-444444444444}"), nullptr, IID_IDispatch,
                             object.PutVoid()),
            REGDB_E_CLASSNOTREG);
  // Comes last, when the objects made in the loop are released and the library has reported that
  // it can be unloaded.
  FreeUnusedLibraries();
}

}  // namespace
