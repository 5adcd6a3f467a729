// processing/message_text_reader.h - CMessageTextReader, one template or
// reply text held in memory: its first line (a notice's subject), the text
// after it (the notice's text), the template expansion in place.
// Contract: lines end in CR LF. The reader works on its own copy, so the
// file or source it was made from is never changed nor held open. Every
// read rewinds first, so calls come in any order; an empty reader reads as
// 0 and empty strings. Nothing is logged and nothing throws. One thread at
// a time.
#pragma once
#include <memory>
#include <string>

#include "processing/template_vars.h"
#include "store/address.h"

class CHVDataSource;
class CMemDataSource;

class CMessageTextReader {
 public:
  // An empty text.
  CMessageTextReader();
  // The text itself.
  explicit CMessageTextReader(const std::string& text);
  // A copy of the whole source; one that is closed is opened (shared) for
  // the copy and closed again, one that is open stays open.
  explicit CMessageTextReader(CHVDataSource& source);
  virtual ~CMessageTextReader();
  CMessageTextReader(CMessageTextReader&&) noexcept;
  CMessageTextReader& operator=(CMessageTextReader&&) noexcept;
  CMessageTextReader(const CMessageTextReader&) = delete;
  CMessageTextReader& operator=(const CMessageTextReader&) = delete;

  // A copy of the whole file (read shared with readers and writers).
  // IsLoaded tells whether the file could be read.
  static CMessageTextReader FromFile(const std::string& path);
  bool IsLoaded() const { return m_isLoaded; }

  // Drops the text and copies the source as the constructor does.
  CMessageTextReader& operator=(CHVDataSource& source);

  // Line 1 without its line end; 1, or 0 when there is no line.
  int ReadFirstLine(std::string& line);
  std::string GetFirstLine();
  // Positions the text two bytes past the end of line 1 (its CR LF
  // counted), so an empty line right after it is passed over too; 1 when
  // positioned, 0 when the text is not longer than that.
  int SkipFirstLine();
  // Everything after line 1 and its CR LF; a text of fewer than 3 bytes
  // gives 0 and leaves the string as it was; otherwise 1.
  int ReadBody(std::string& body);
  std::string GetBody();
  // The whole text; 1, or 0 (string emptied) when there is none.
  int ReadAll(std::string& text);
  // Up to count bytes from the start; true when at least one was read.
  bool ReadBytes(void* buffer, unsigned count);

  // Replaces line 1 and its line end by the text and CR LF (on an empty
  // reader the text and CR LF become the only line). 1, or 0.
  int SetFirstLine(const std::string& line);
  // Replaces everything after line 1 and its CR LF by the text as it is
  // (on a reader without a line: an empty line 1, then the text). 1, or 0.
  int SetBody(const std::string& body);

  // ExpandTemplate over the text in place; its result.
  int Expand(CMessageBox* box, const TemplateEnvelope* envelope, CMessage* message, const CAddress* sender,
             const CAddressArray* recipients, const char* comment);
  // The recipient-list form of "$ENVELOPE_TO$" and "$RCPT_TO$"; 1.
  int Transform(const CAddressArray& recipients);

  // The text itself (positioned where the last operation left it).
  CHVDataSource& Source();

 private:
  // Line 1 without its line end, or nothing when the text is empty.
  bool FirstLine(std::string& line, std::size_t& withEnd);

  std::unique_ptr<CMemDataSource> m_text;
  bool m_isLoaded = true;
};

// ---- message-view routines

// While the calling thread's queue holds a message (a quit excepted, which
// stays for the thread's own pump), takes one and dispatches it: a view
// stays responsive during a long operation.
void PumpWaitingMessages();

// One row of the message list, from an envelope and, when there is one,
// its message. Without the message the sender is empty and the envelope's
// read, forward and priority values, like the length, are zero. The
// envelope's state is kept in every case: with the message id and the
// recipient it finds the envelope again (an envelope whose message is gone
// can still be deleted or moved).
class CMessageEnvelope;
class CMessage;
struct CMessageListItem {
  CMessageListItem(CMessageEnvelope& envelope, CMessage* message);

  CAddress recipient;
  CAddress sender;
  int wasRead = 0;
  double lastRead = 0;
  int wasForwarded = 0;
  int priority = 0;
  unsigned state = 0;
  double created = 0;
  double length = 0;
  double messageId = 0;
};
