// store/store_hold.h - holders that give every store object back on every
// way out: StoreHold<T> for a domain, box, folder, envelope or member
// store (released through its store or any folder of it), StoreHold<CMessage>
// for a message (released through the store that made it or the envelope
// that opened it), and StoreRootHold for the store object itself
// (vqReleaseMessageStore).
// Contract: the releasing object must outlive the holder. Holders move but
// do not copy; a moved-from holder holds nothing.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "store/message_folder.h"

class CMessage;
class CMessageEnvelope;
class CMessageStore;

// The second parameter names the releasing object a caller hands in; any
// folder of the store does for a folder object, and a message's holder
// takes the store or the envelope whatever it names.
template <typename T, typename Owner = CMessageFolder>
class StoreHold {
 public:
  StoreHold() = default;
  StoreHold(Owner* store, T* object) : m_store(store), m_object(object) {}
  ~StoreHold() { Reset(); }
  StoreHold(StoreHold&& other) noexcept : m_store(other.m_store), m_object(other.Release()) {}
  StoreHold& operator=(StoreHold&& other) noexcept {
    if (this != &other) {
      Reset();
      m_store = other.m_store;
      m_object = other.Release();
    }
    return *this;
  }
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;
  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object; }
  T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(std::nullptr_t) const { return m_object == nullptr; }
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
  Owner* m_store = nullptr;
  T* m_object = nullptr;
};

// Gives a message back to the store that made it, or to the envelope that
// opened it (defined by the store library).
void StoreHoldReleaseMessage(CMessageStore* store, CMessageEnvelope* envelope, CMessage* message);

template <typename Owner>
class StoreHold<CMessage, Owner> {
 public:
  StoreHold() = default;
  // A message from NewMessage or FindMessage of the store.
  StoreHold(CMessageStore* store, CMessage* message) : m_store(store), m_message(message) {}
  // A message from the envelope's GetMessageA.
  StoreHold(CMessageEnvelope* envelope, CMessage* message) : m_envelope(envelope), m_message(message) {}
  ~StoreHold() { Reset(); }
  StoreHold(StoreHold&& other) noexcept
      : m_store(other.m_store), m_envelope(other.m_envelope), m_message(other.Release()) {}
  StoreHold& operator=(StoreHold&& other) noexcept {
    if (this != &other) {
      Reset();
      m_store = other.m_store;
      m_envelope = other.m_envelope;
      m_message = other.Release();
    }
    return *this;
  }
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;
  CMessage& operator*() const { return *m_message; }
  CMessage* operator->() const { return m_message; }
  CMessage* get() const { return m_message; }
  explicit operator bool() const { return m_message != nullptr; }
  bool operator==(std::nullptr_t) const { return m_message == nullptr; }
  CMessage* Release() {
    CMessage* message = m_message;
    m_message = nullptr;
    return message;
  }
  // Releases the message held and holds another of the same source (or none).
  void Reset(CMessage* message = nullptr) {
    if (m_message != nullptr) StoreHoldReleaseMessage(m_store, m_envelope, m_message);
    m_message = message;
  }

 private:
  CMessageStore* m_store = nullptr;
  CMessageEnvelope* m_envelope = nullptr;
  CMessage* m_message = nullptr;
};

// The store object of vqGetMessageStore, given back with
// vqReleaseMessageStore.
struct StoreRootRelease {
  void operator()(CMessageStore* store) const;
};
using StoreRootHold = std::unique_ptr<CMessageStore, StoreRootRelease>;
// vqGetMessageStore(folder) in a holder; null only when memory runs out.
StoreRootHold OpenStoreRoot(const std::string& folder);
// The same over a provider that only reads (CStorageProvider::SetReadOnly):
// what its first openings find wrong is said, nothing is written.
StoreRootHold OpenStoreRootReadOnly(const std::string& folder);
