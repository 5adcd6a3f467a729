// processing/auto_reply.h - what every automatic answer of the server
// (a box's auto-reply, an information server's answer, a robot's reply)
// respects, after RFC 3834: no answer to mail without an envelope sender
// (the null sender "<>"), to mail marked Auto-Submitted, or to mail from a
// list; and a box answers one sender with its auto-reply at most once in
// kAutoReplyIntervalDays.
// Contract: free functions and one record object per use; the record file
// is read and written under one process-wide lock. Nothing throws.
#pragma once
#include <string>
#include <vector>

class CMessage;
class CMessageBox;

// Decision: the interval RFC 3834 recommends as the default.
inline constexpr double kAutoReplyIntervalDays = 7;

// False when no automatic answer may go to the message's sender: its
// envelope sender is null, it carries Auto-Submitted (other than "no"), a
// list header field (List-Id, List-Post, List-Help, List-Subscribe,
// List-Unsubscribe, List-Owner, List-Archive) or Precedence bulk, list or
// junk.
bool MayAnswerAutomatically(CMessage& message);

// The senders one box has auto-replied to, with the time of each reply: the
// file "replied.dat" in the box's folder (it goes with the box), one line
// per sender: the reply's OLE date with six decimals, a blank, the address
// in lower case, CR LF.
class CAutoReplyRecord {
 public:
  explicit CAutoReplyRecord(CMessageBox& box);
  // True when the box replied to the address less than the interval before
  // `now` (an OLE date).
  bool WasRepliedTo(const std::string& address, double now);
  // Notes a reply to the address at `now`; entries older than the interval
  // are dropped. 1 when written, 0 when not (logged).
  int NoteReply(const std::string& address, double now);

 private:
  struct Entry {
    double when = 0;
    std::string address;
  };
  std::vector<Entry> Read();

  std::string m_path;
};
