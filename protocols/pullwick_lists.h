// protocols/pullwick_lists.h - the two small files of one Pullwick account
// in the store folder, both named "<UserID>_<POP3Server>" plus their
// extension: the leave list (".lvi", recipients whose mail stays on the
// remote server) and the id list (".idl", the unique ids of messages
// fetched and left on the server, with the date of the fetch).
// Contract: values, one object per user and thread. Load reads the whole
// file and checks every count and length against it: a file that ends
// early, or whose counts or lengths say more than it holds, keeps the
// entries read before that point, is logged once and gives 0. Save
// replaces the file whole or leaves it as it was (1 or 0, logged).
//
// ".lvi" (little-endian): u32 version 1, u32 count, then per entry: u32
// the made word (1), u32 the deliver flag, u32 the length of the first
// part plus 1, the first part and a NUL, u32 the length of the second part
// plus 1, the second part and a NUL.
// ".idl" (little-endian): u32 version, u32 count, then per entry: u32 the
// length of the id plus 1, the id and a NUL, and the date: version 2 (as
// written) the date as a double and a u32 status (0: valid), version 1 a
// u32 C time (seconds since 1970). Another version reads as an empty list.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One entry of the leave list: mail for first@second (or for every box of
// the domain second when first is empty) stays on the remote server;
// with the deliver flag it is also delivered here.
struct PullwickLeaveEntry {
  uint32_t made = 1;
  std::string first;
  std::string second;
  uint32_t deliver = 0;
  std::string third;  // kept with the entry, never filled
};

class CPullwickLeaveList {
 public:
  // The file "<user>_<server>.lvi" of the store folder (the spool folder
  // when folder is empty).
  void SetFileName(const std::string& user, const std::string& server, const std::string& folder = std::string());
  const std::string& FilePath() const { return m_path; }
  int Load();
  int Save() const;
  // Stores a copy under its key, replacing an entry of the same key.
  void Add(const PullwickLeaveEntry& entry);
  bool Lookup(const std::string& key, PullwickLeaveEntry& entry) const;
  // The entry of first@second, else the domain's entry "@second".
  bool Find(const std::string& first, const std::string& second, PullwickLeaveEntry& entry) const;
  void Remove(const std::string& key);
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  // The keys of every entry ("first@second" as entered), in key order.
  std::vector<std::string> Keys() const;
  // "first@second"; keys compare without regard to ASCII case.
  static std::string KeyOf(const std::string& first, const std::string& second);

 private:
  std::string m_path;
  std::map<std::string, PullwickLeaveEntry> m_entries;  // by lower-cased key
};

// The date an id was fetched, as the ".idl" file keeps it.
struct PullwickIdDate {
  double date = 0;      // OLE automation date, local time
  uint32_t status = 0;  // 0: valid
};

class CPullwickIdList {
 public:
  // The file "<user>_<server>.idl" of the store folder (the spool folder
  // when folder is empty).
  void SetFileName(const std::string& user, const std::string& server, const std::string& folder = std::string());
  const std::string& FilePath() const { return m_path; }
  int Load();
  int Save() const;
  void Set(const std::string& id, double date);
  bool Lookup(const std::string& id, double& date) const;
  void Remove(const std::string& id);
  int GetCount() const { return static_cast<int>(m_ids.size()); }

 private:
  std::string m_path;
  std::map<std::string, PullwickIdDate> m_ids;
};

// The path of an account's side file: "<user>_<server><extension>" in the
// folder (the spool folder when empty).
std::string PullwickSideFilePath(const std::string& user, const std::string& server, const char* extension,
                                 const std::string& folder = std::string());
