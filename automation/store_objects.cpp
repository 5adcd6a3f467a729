// automation/store_objects.cpp - handles, name normalisation, and the
// collections Domains and Boxes with their enumerator.
#include "automation/store_objects.h"

#include <map>
#include <mutex>

#include "automation/com_object.h"
#include "core/common/token_string.h"
#include "store/message_box.h"
#include "store/message_domain.h"

namespace {

// Turns handle numbers into store objects, normalises names and builds the collections a client
// iterates. Domain and box objects are entered in one map for the process under numbers counted up
// from 1. A lookup goes through that map and then a dynamic_cast, so an unknown number and one of
// the other kind both end as null. A collection owns its items, and its enumerators point into
// them while holding a reference to the collection.
std::mutex g_handlesMutex;  // guards g_handles and g_nextHandle
std::map<int32_t, CMessageFolder*> g_handles;
int32_t g_nextHandle = 1;

// The map does not own the object and the lock ends with the lookup, so the pointer is good only
// while its owner keeps it registered.
CMessageFolder* ObjectOfHandle(int32_t handle) {
  std::scoped_lock lock(g_handlesMutex);
  auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

// m_position never passes the number of items: Next stops there and Skip is limited to what is
// left. Skip's unsigned subtraction relies on that.
class CEnumerator : public CComObject<CEnumerator, IEnumVARIANT> {
 public:
  CEnumerator(ComPtr<IUnknown> owner, const std::vector<CVariant>* items, size_t position)
      : m_owner(std::move(owner)), m_items(items), m_position(position) {}
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) return As<IEnumVARIANT>();
    return nullptr;
  }
  HRESULT Next(uint32_t count, CVariant* items, uint32_t* fetched) override {
    // The fetched count may be left out only when one item is asked for, because S_OK or S_FALSE
    // then says the same.
    if (items == nullptr || (count != 1 && fetched == nullptr)) return E_POINTER;
    uint32_t copied = 0;
    const HRESULT hr = Guarded("Next", [&] {
      // Both counters move only after an item is copied, so if a copy throws they count just the
      // finished ones.
      for (; copied < count && m_position < m_items->size(); ++copied, ++m_position) items[copied] = (*m_items)[m_position];
      return S_OK;
    });
    // A failed call leaves no trace: if the third copy fails, the first two items are cleared, the
    // position goes back by 2 and fetched is 0.
    if (FAILED(hr)) {
      for (uint32_t i = 0; i < copied; ++i) items[i] = CVariant();
      m_position -= copied;
      copied = 0;
    }
    if (fetched != nullptr) *fetched = copied;
    if (FAILED(hr)) return hr;
    return copied == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    // With two items and the position at 1, Skip(5) finds 1 left, moves to 2 and answers S_FALSE.
    const size_t left = m_items->size() - m_position;
    m_position += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  // The clone shares the items and their owner but has a position of its own, starting at the
  // current one.
  HRESULT Clone(IEnumVARIANT** out) override {
    if (out == nullptr) return E_POINTER;
    return Guarded("Clone", [&] {
      *out = MakeObject<CEnumerator>(m_owner, m_items, m_position).Detach();
      return S_OK;
    });
  }

 private:
  ComPtr<IUnknown> m_owner;  // keeps the items alive
  const std::vector<CVariant>* m_items;
  size_t m_position;
};

// The items are not changed after construction. That makes the collection a snapshot and keeps the
// pointer held by its enumerators valid.
template <class I>
class CCollection : public CComObject<CCollection<I>, DispatchImpl<I>> {
 public:
  explicit CCollection(std::vector<CVariant> items) : m_items(std::move(items)) {}
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == I::kIid) return this->template As<I>();
    return nullptr;
  }
  HRESULT get__NewEnum(IUnknown** pVal) override {
    if (pVal == nullptr) return E_POINTER;
    return Guarded("_NewEnum", [&] {
      // The enumerator gets a reference to the collection, so a client may release the collection
      // first and go on iterating.
      ComPtr<IUnknown> self(this->template As<I>());
      *pVal = static_cast<IEnumVARIANT*>(MakeObject<CEnumerator>(self, &m_items, 0).Detach());
      return S_OK;
    });
  }
  HRESULT get_Count(int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<int32_t>(m_items.size());
    return S_OK;
  }

 private:
  std::vector<CVariant> m_items;
};

}  // namespace

int32_t RegisterStoreHandle(CMessageFolder* object) {
  std::scoped_lock lock(g_handlesMutex);
  const int32_t handle = g_nextHandle++;
  g_handles[handle] = object;
  return handle;
}

void UnregisterStoreHandle(int32_t handle) {
  std::scoped_lock lock(g_handlesMutex);
  g_handles.erase(handle);
}

// A dynamic_cast of null is null, so the unknown handle needs no check of its own.
CMessageDomain* DomainOfHandle(int32_t handle) { return dynamic_cast<CMessageDomain*>(ObjectOfHandle(handle)); }
CMessageBox* BoxOfHandle(int32_t handle) { return dynamic_cast<CMessageBox*>(ObjectOfHandle(handle)); }

CMessageDomain* DomainOf(IDomain* domain) {
  int32_t handle = 0;
  // The client's pointer is not cast to a class of the library; only the number it reports is
  // used.
  if (domain == nullptr || domain->get__HDOMAIN(&handle) != S_OK) return nullptr;
  return DomainOfHandle(handle);
}

CMessageBox* BoxOf(IBox* box) {
  int32_t handle = 0;
  if (box == nullptr || box->get__HBOX(&handle) != S_OK) return nullptr;
  return BoxOfHandle(handle);
}

std::string NormalisedName(const std::string& text) {
  CTokenString name(text.c_str());
  // A failed Trim becomes an exception, so that it cannot be taken for a name that was only
  // blanks.
  if (!name.Trim()) throw std::bad_alloc();
  return name.GetString();
}

HRESULT CreateDomainsCollection(std::vector<CVariant> items, IDomains** out) {
  if (out == nullptr) return E_POINTER;
  *out = MakeObject<CCollection<IDomains>>(std::move(items)).Detach();
  return S_OK;
}

HRESULT CreateBoxesCollection(std::vector<CVariant> items, IBoxes** out) {
  if (out == nullptr) return E_POINTER;
  *out = MakeObject<CCollection<IBoxes>>(std::move(items)).Detach();
  return S_OK;
}
