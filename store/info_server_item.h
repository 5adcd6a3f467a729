// store/info_server_item.h - CInfoServerItem, one item of an information
// server, which the store also keeps as a robot box's reply settings.
// Binding: the serialised form is shared with the server program's item
// lists and the robot's "R%sMSG.dat": keyword, subject, the version word,
// the reply-as-text flag, the attach-files flag, the response file, the
// second file, the two further texts, then the file list (a counted text
// list), all in the archive layout of store/archive.h.
// Contract: Load leaves the item as it was when the stream is short or
// corrupt and returns false; after a good load the version word is 1.
#pragma once
#include <string>
#include <vector>

class CArchiveReader;
class CArchiveWriter;

class CInfoServerItem {
 public:
  // The run-time class record of the class library: name and schema.
  static constexpr const char kClassName[] = "CInfoServerItem";
  static constexpr unsigned kSchema = 1;

  CInfoServerItem() = default;
  CInfoServerItem(const CInfoServerItem&) = default;
  CInfoServerItem& operator=(const CInfoServerItem&) = default;

  void Serialize(CArchiveWriter& archive) const;
  [[nodiscard]] bool Load(CArchiveReader& archive);

  std::string m_keyword;
  std::string m_subject;
  int m_version = 1;
  int m_replyAsText = 0;   // a robot's send-message flag
  int m_attachFiles = 0;   // a robot's send-files flag
  std::string m_responseFile;  // a robot's message body
  std::string m_secondFile;
  std::vector<std::string> m_files;  // a robot's attachment paths
  std::string m_further1;  // a robot's from text
  std::string m_further2;  // a robot's to text
};
