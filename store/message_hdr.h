// store/message_hdr.h - the header text of a stored message (CMessageHdr,
// kept in the message's ".hdr" file) and the field lookup and update rules
// every reader of a header shares.
// Contract: field names include their colon ("Subject:") and are matched
// without regard to ASCII case, only at the start of a line. A value written
// by SetHeaderField never carries a CR or LF of its own into the text.
// Nothing throws out of these functions.
#pragma once
#include <string>

class CMessage;

// The unfolded value of the first field with that name, trimmed at both
// ends; empty when absent. A fold keeps the blank or tab that began the
// continuation line.
std::string HeaderFieldValue(const std::string& header, const std::string& name);
// Replaces the value of the first field with that name (keeping the header's
// own spelling of the name), or adds the field as the last one before the
// empty line that ends the header. 1, or 0 for a name that is empty or holds
// a line break.
int SetHeaderField(std::string& header, const std::string& name, const std::string& value);
// The number of fields with that name (lines that start with it).
int CountHeaderFields(const std::string& header, const std::string& name);
// The value made fit for one header line: each run of CR and LF becomes one
// blank, or vanishes when a blank or tab follows it (a fold).
std::string HeaderValueOneLine(const std::string& value);

class CMessageHdr {
 public:
  CMessageHdr() = default;
  CMessageHdr(const CMessageHdr& other);
  CMessageHdr& operator=(const CMessageHdr& other);
  virtual ~CMessageHdr() = default;

  // The message whose spool folder and stem give the header file's path.
  void SetMessage(CMessage* message) { m_message = message; }
  std::string GetFilePath() const;

  // Reads the whole header file into the text. 0 when the file does not
  // exist, stays locked by other handles for about eight minutes, or cannot
  // be read.
  [[nodiscard]] int ReadHdr();
  // Writes the text to the header file (created or emptied) and, unless
  // the caller makes it durable itself (a group commit), to the disk. 0 on
  // failure (logged with the reason).
  [[nodiscard]] int WriteHdr(bool sync = true);
  // 1 when the header file was deleted.
  [[nodiscard]] int DeleteFile();

  // The text, read from the file first when it is empty.
  std::string GetEnvelope();
  operator std::string() { return GetEnvelope(); }
  CMessageHdr& operator=(const std::string& text);
  CMessageHdr& operator=(const char* text);
  CMessageHdr& operator+=(const char* text);
  CMessageHdr& operator+=(CMessageHdr& other);

  // On the text as held, without reading the file.
  int GetLength() const { return static_cast<int>(m_text.size()); }
  std::string Mid(int first, int count = -1) const;
  std::string Left(int count) const;
  std::string Right(int count) const;
  // Direct access to the text; UnlockBuffer marks it changed.
  std::string& LockBuffer() { return m_text; }
  void UnlockBuffer() { m_changed = true; }
  const std::string& Text() const { return m_text; }
  bool IsChanged() const { return m_changed; }

 private:
  CMessage* m_message = nullptr;  // not owned
  std::string m_text;
  bool m_changed = false;
};
