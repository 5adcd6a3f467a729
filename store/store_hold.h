// store/store_hold.h - StoreHold<T>: a store object (domain, box, folder,
// envelope) given back through its store on every way out; a message with
// StoreHold<CMessage, CMessageStore>.
// Contract: holds the store (any folder of it) by pointer; the store must
// outlive the holder. Not copyable.
#pragma once
#include "store/message_folder.h"

template <typename T, typename Store = CMessageFolder>
class StoreHold {
 public:
  StoreHold(Store* store, T* object) : m_store(store), m_object(object) {}
  ~StoreHold() {
    if (m_object != nullptr) m_store->ReleaseStoreObject(m_object);
  }
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;
  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object; }
  T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  // Gives the object up to the caller, who releases it from then on.
  T* Release() {
    T* object = m_object;
    m_object = nullptr;
    return object;
  }
  // Releases the object held and holds another (or none).
  void Reset(T* object = nullptr) {
    if (m_object != nullptr) m_store->ReleaseStoreObject(m_object);
    m_object = object;
  }

 private:
  Store* m_store;
  T* m_object;
};
