// processing/spam_word_list.h - CSpamWordList, the spam word list of a
// queue box (".spamscan" after the box id, in the store folder): the words
// that the router's spam scan looks for in the in-box and what it does with
// a message that holds one. The console's spam page edits it here.
// Contract: one object per user and thread; the file stays open (shared
// with every other reader and writer) from the first call that needs it
// until the object goes. A file shorter than its header, or whose action
// data length passes its 260 bytes, is damaged: it is logged, read as an
// empty list without action, and never written. Nothing throws.
//
// File, little-endian:
//   0    u32  version, 1
//   4    u32  action: 1 delete, 2 move to a box, 3 copy to a box, 4 export
//             to a file; any other value does nothing
//   8    u32  length of the action data
//   12   260  action data: for 2 and 3 the box id as a 64-bit float in the
//             first 8 bytes; for 4 the file name, ending in a zero byte
//   272  text one word per line, each ending in CR LF; a word between
//             double quotes (the quotes belong to the line) is a phrase
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CFileDataSource;

inline constexpr uint32_t kSpamActionDelete = 1;
inline constexpr uint32_t kSpamActionMove = 2;
inline constexpr uint32_t kSpamActionCopy = 3;
inline constexpr uint32_t kSpamActionExport = 4;
inline constexpr std::size_t kSpamActionDataSize = 260;
inline constexpr std::size_t kSpamTextStart = 272;

class CSpamWordList {
 public:
  CSpamWordList();
  // A bare name lies in the store folder; one starting with "/" is a path.
  explicit CSpamWordList(const std::string& fileName);
  ~CSpamWordList();
  CSpamWordList(const CSpamWordList&) = delete;
  CSpamWordList& operator=(const CSpamWordList&) = delete;

  void SetFileName(const std::string& fileName);

  // Opens the file when it is not open and reads its header; a missing
  // file is made with the current header. True when the file is open.
  bool Open();
  // Empties the words and reads every line from the text start. 1, or 0
  // when the file cannot be opened (another process holds it).
  int Load();
  // Sets the action and, when length is not 0, the action data (at most
  // 260 bytes), and rewrites the header. 1, or 0 when it cannot be written.
  int SetHeader(uint32_t action, const void* data, uint32_t length);

  // The words in the list's order; false at the end.
  bool GetFirst(std::string& word);
  bool GetNext(std::string& word);
  bool HasWords() const { return !m_words.empty(); }
  std::size_t GetCount() const { return m_words.size(); }

  // True when the word is in the list afterwards: a new word is appended
  // as a line unless the file already holds that line. False when the file
  // cannot be opened or written.
  bool Add(const std::string& word);
  // Removes the first line equal to the word (the lines after it move
  // forward, the file is cut short) and the word. False when the file
  // could not be changed.
  bool Remove(const std::string& word);

  uint32_t GetAction() const { return m_action; }
  // The action data: the target box id of a move or copy (false when none
  // is set), the file name of an export (empty when none).
  bool GetTargetBoxId(double& id) const;
  std::string GetExportFile() const;
  bool IsDamaged() const { return m_isDamaged; }

 private:
  std::string Path() const;
  bool ReadHeader();
  bool WriteHeader();
  // The offset of the first line equal to the word, or -1.
  long FindLine(const std::string& word);

  std::string m_fileName;
  std::map<std::string, bool> m_words;
  std::map<std::string, bool>::const_iterator m_position;
  std::unique_ptr<CFileDataSource> m_file;
  uint32_t m_action = 0;
  uint32_t m_dataLength = 0;
  uint8_t m_data[kSpamActionDataSize] = {};
  uint32_t m_version = 1;
  uint32_t m_textStart = kSpamTextStart;
  bool m_isDamaged = false;
};
