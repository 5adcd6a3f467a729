// core/single_instance.h - the list of running processes of one program,
// shared between processes, so a second start can find the first.
// Contract: the constructor adds the calling process to the list named
// after the manager's name; the destructor removes it. Every read and
// change of the list happens under the list's named mutex. Ids of
// processes that no longer exist are dropped whenever the list is read, so
// a process that crashed never counts as running.
//
// Binding layout of the shared list (32-bit little-endian words): word 0
// the maximum number of instances (1), word 1 the count, words 2..1001 the
// process ids in order of arrival.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Posted (wParam 0, lParam the process id) to the other listed processes'
// main windows when a process joins or leaves the list.
inline constexpr uint32_t kMsgInstanceAdded = 32968;
inline constexpr uint32_t kMsgInstanceRemoved = 32969;
inline constexpr uint32_t kInstanceSlots = 1000;
inline constexpr size_t kInstanceListBytes = 4008;

class ChvOXInstanceManager {
 public:
  // `prefix` is "Global\" when start-up found terminal services, else "".
  explicit ChvOXInstanceManager(const std::string& name, uint32_t additionalSize = 0,
                                const std::string& prefix = "");
  ~ChvOXInstanceManager();
  ChvOXInstanceManager(const ChvOXInstanceManager&) = delete;
  ChvOXInstanceManager& operator=(const ChvOXInstanceManager&) = delete;

  // 1 when more processes are listed than allowed (another instance runs);
  // with `bringToFront` the other instance's visible main window is raised.
  int InstanceManagerCheck(bool bringToFront);
  // true when the constructor put this process into the list.
  bool IsListed() const { return m_listed; }
  // The listed process ids (dead ones dropped first); empty when the list
  // cannot be read.
  std::vector<uint32_t> ListedProcesses();

  std::string FileMapName() const { return m_prefix + "_HV_FileMap_" + m_name; }
  std::string ListMutexName() const { return m_prefix + "_HV_InstanceList_Mutex_" + m_name; }
  std::string AdditionalMutexName() const { return m_prefix + "_HV_Additional_Mutex_" + m_name; }

 private:
  struct Shared;
  bool Add();
  bool Remove();

  std::string m_name;
  std::string m_prefix;
  size_t m_listSize = 0;
  size_t m_additionalSize = 0;
  bool m_listed = false;
  std::unique_ptr<Shared> m_shared;
};
