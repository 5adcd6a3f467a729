// store/info_server_item.cpp - the item's archive form.
#include "store/info_server_item.h"

#include "store/archive.h"

// Stores an item in an archive and takes it back. Neither sequence names its fields, so Serialize
// and Load must keep the same order and change together. Load fills a separate item and moves it
// into this one after the whole stream has been read well.
void CInfoServerItem::Serialize(CArchiveWriter& archive) const {
  archive.WriteString(m_keyword);
  archive.WriteString(m_subject);
  archive.WriteInt(m_version);
  archive.WriteInt(m_replyAsText);
  archive.WriteInt(m_attachFiles);
  archive.WriteString(m_responseFile);
  archive.WriteString(m_secondFile);
  archive.WriteString(m_further1);
  archive.WriteString(m_further2);
  archive.WriteStringList(m_files);
}

bool CInfoServerItem::Load(CArchiveReader& archive) {
  CInfoServerItem item;
  int32_t version = 0;
  archive.ReadString(item.m_keyword);
  archive.ReadString(item.m_subject);
  archive.ReadInt(version);
  archive.ReadInt(item.m_replyAsText);
  archive.ReadInt(item.m_attachFiles);
  archive.ReadString(item.m_responseFile);
  archive.ReadString(item.m_secondFile);
  archive.ReadString(item.m_further1);
  archive.ReadString(item.m_further2);
  archive.ReadStringList(item.m_files);
  if (!archive.IsOk()) return false;
  // The word read above just moves the reader on; its value is dropped.
  item.m_version = 1;
  *this = std::move(item);
  return true;
}
