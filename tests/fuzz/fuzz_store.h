// tests/fuzz/fuzz_store.h - a store for the harnesses of the servers and
// clients, in a folder of the process's own with a settings file of its own.
// Contract: one object per process, used on the harness's thread.
#pragma once
#include <string>

#include "store/store_hold.h"

class CMessageStore;

// Domain and boxes of the fuzzing store.
inline constexpr const char* kFuzzDomain = "example.test";
inline constexpr const char* kFuzzPassword = "secret";  // of alice and bob

// A store in a fresh folder with its own settings file: the domain
// example.test with the user boxes alice and bob. Rebuild starts over in a
// new folder, so state an input left (messages, marks) goes.
class FuzzStore {
 public:
  FuzzStore();
  ~FuzzStore();
  FuzzStore(const FuzzStore&) = delete;
  FuzzStore& operator=(const FuzzStore&) = delete;

  void Rebuild();
  CMessageStore* Store() const { return m_store; }
  const std::string& StorePath() const { return m_storePath; }
  // Stores a message and adds an envelope of it to the box's "Inbox"
  // folder; false on failure.
  bool PutMessage(const std::string& box, const std::string& header, const std::string& body);
  // Stores a message with an out-box envelope for the address; false on
  // failure.
  bool QueueOut(const std::string& sender, const std::string& address, const std::string& body);

 private:
  void Close();
  bool AddBox(const std::string& name);

  int m_generation = 0;
  std::string m_storePath;
  StoreRootHold m_root;
  CMessageStore* m_store = nullptr;  // m_root's
};
