// processing/no_auto_response_list.h - CNoAutoResponseList, the senders the
// server never answers automatically (no auto-reply, information-server
// answer, notice about a message or list error notice), kept in the
// registry under "MatchList\Match%d" with the values "BoxID" and "Domain".
// Contract: one object per user, not shared between threads; Load reads the
// list anew, Save replaces it whole in one registry transaction. An empty
// registry gives the default robot senders.
#pragma once
#include <string>
#include <vector>

struct NoAutoResponseEntry {
  std::string box;     // "*"/"?" pattern; empty: every box of the domain
  std::string domain;  // "*"/"?" pattern; empty: every domain
};

class CNoAutoResponseList {
 public:
  CNoAutoResponseList() = default;
  virtual ~CNoAutoResponseList() = default;

  // Empties the list and reads "MatchList\Match%d" from 0 up to the first
  // key without a "Domain" value; with none read, the defaults
  // (postmaster, mail-daemon, mailer-daemon, listserver, listserv,
  // majordom, null, root; each at every domain). 1.
  int Load();
  // Replaces "MatchList" with every entry in order (an empty list removes
  // it, so the defaults come back). 1, or 0 (logged; the old list stays).
  int Save() const;
  // True when box@domain (both trimmed) matches an entry; letter case
  // counts.
  bool IsMatch(const std::string& box, const std::string& domain) const;
  // Trims both texts in place; the new index, or -1 when an entry with the
  // same box and domain (no regard to case) is listed.
  int Add(std::string& box, std::string& domain);
  // Removes the entry Add would have found; nothing when none.
  void Remove(std::string& box, std::string& domain);
  // 1 with the entry's texts, or 0 when the index is outside the list.
  int GetAt(int index, std::string& box, std::string& domain) const;
  int GetCount() const { return int(m_entries.size()); }

 private:
  std::vector<NoAutoResponseEntry> m_entries;
};
