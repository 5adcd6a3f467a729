// automation/com_object.h - what an object of a module is made of: the
// module's object and lock counts, reference counting and QueryInterface
// over a class's list of interfaces, IDispatch answered from an interface's
// table, and the catch-all every member runs under.
// Contract: objects start with no reference; MakeObject hands out the
// first. The counts are atomic; an object is used from one thread at a time
// (the apartment model), so its members take no lock.
#pragma once
#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "automation/com_base.h"
#include "automation/dispatch_table.h"

// The module's counts (each module that links this layer has its own):
// objects alive, and locks taken through IClassFactory::LockServer.
long ModuleObjectCount();
long ModuleLockCount();
void ModuleObjectAdded();
void ModuleObjectRemoved();
void ModuleLock(bool lock);

// Logs a member that failed with an exception (level 4) and gives its result.
HRESULT ReportMemberFailure(const char* member, const std::exception* e);

// Runs one member: out of memory is E_OUTOFMEMORY, any other exception is
// logged and E_FAIL. No exception leaves.
template <class F>
HRESULT Guarded(const char* member, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return ReportMemberFailure(member, &e);
  } catch (...) {
    return ReportMemberFailure(member, nullptr);
  }
}

// IDispatch for interface I from I's table, which the interface's header
// declares as `const DispInterface& TypeInfoOf(I*)`.
template <class I>
class DispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t index, LCID, const DispInterface** info) override {
    if (info == nullptr) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    return Guarded("GetTypeInfo", [&] {
      *info = &TypeInfoOf(static_cast<I*>(nullptr));
      return S_OK;
    });
  }
  HRESULT GetIDsOfNames(const IID&, const std::string* names, uint32_t count, LCID, DISPID* ids) override {
    return Guarded("GetIDsOfNames", [&] {
      return DispatchGetIDsOfNames(TypeInfoOf(static_cast<I*>(nullptr)), names, count, ids);
    });
  }
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, std::vector<CVariant>& args, CVariant* result,
                 uint32_t* argErr) override {
    return Guarded("Invoke", [&] {
      return DispatchInvoke(TypeInfoOf(static_cast<I*>(nullptr)), static_cast<I*>(this), id, flags, args, result,
                            argErr);
    });
  }

 protected:
  ~DispatchImpl() = default;
};

// Reference counting and QueryInterface for class Derived, which answers
// `IUnknown* FindInterface(const IID&)` (null for an interface it lacks;
// IID_IUnknown and IID_IDispatch are its business too).
template <class Derived, class... Bases>
class CComObject : public Bases... {
 public:
  CComObject() { ModuleObjectAdded(); }
  CComObject(const CComObject&) = delete;
  CComObject& operator=(const CComObject&) = delete;
  virtual ~CComObject() { ModuleObjectRemoved(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    IUnknown* p = static_cast<Derived*>(this)->FindInterface(iid);
    if (p == nullptr) return E_NOINTERFACE;
    p->AddRef();
    *out = p;
    return S_OK;
  }
  uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // This object as interface I (for FindInterface).
  template <class I>
  IUnknown* As() {
    return static_cast<I*>(static_cast<Derived*>(this));
  }

 private:
  std::atomic<uint32_t> m_refs{0};
};

// A new object with its first reference; throws std::bad_alloc.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Hands interface I of an object out through a result pointer (one
// reference); E_NOINTERFACE when the object lacks it.
template <class I, class T>
HRESULT HandOut(const ComPtr<T>& object, I** out) {
  return object->QueryInterface(I::kIid, reinterpret_cast<void**>(out));
}
