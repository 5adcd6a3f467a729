// processing/list_archive.cpp - a list's archive: posted messages (or digest
// issues) become entries of the catalogue of an information-server box,
// their text and attachments files beside it in the store folder.
#include <string>

#include "core/host_utils.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "processing/info_server_list.h"
#include "processing/list_engine.h"
#include "processing/message_parts.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/info_server_item.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_store.h"

namespace {

// Writes the part's decoded content to the file; false on failure (the
// file then goes).
bool WritePart(CMessage& message, CMIMEAttachmentItem& part, const std::string& path) {
  // The part is decoded straight into the file. It is closed before a failed result is removed,
  // because some platforms refuse to delete a file that is still open.
  CFileDataSource file(path);
  if (!file.Open(kOpenCreate | kOpenWrite | kOpenBinary)) return false;
  const bool ok = message.Decode(&part, file) == kMimeOk;
  file.Close();
  if (!ok) platform::RemoveFile(path);
  return ok;
}

// The file name of an attachment part without a name of its own.
std::string DefaultPartName(const std::string& messageId, const CMIMEAttachmentItem& part) {
  const CMIMEContentType& type = part.m_contentType;
  if (type.m_type == kMimeTypeText && type.m_subtype == kMimeSubtypeHtml) return messageId + ".html";
  if (type.m_type == kMimeTypeText && type.m_subtype == kMimeSubtypePlain) return messageId + ".txt";
  if (type.m_type == kMimeTypeMessage && type.m_subtype == kMimeSubtypeRfc822) return messageId + ".eml";
  return messageId + ".dat";
}

// A name that cannot leave the box's folder: the last path piece.
std::string SafeName(std::string name) {
  // Both kinds of slash count, so "..\docs/a.txt" becomes "a.txt". A name that ends in a slash, or
  // is only dots, comes out empty, and the caller then takes the default name.
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

// A text part without a subtype counts as plain. An HTML text is not inline here, so it is saved
// as a file of the entry like an attachment.
bool IsInlineText(const CMIMEAttachmentItem& part) {
  const CMIMEContentType& type = part.m_contentType;
  return type.m_type == kMimeTypeText && (type.m_subtype == kMimeSubtypePlain || type.m_subtype == kMimeSubtypeNone) &&
         IsBodyTextPart(part);
}

}  // namespace

// Walks the part tree depth first and fills the entry as it goes. A part that cannot be written is
// skipped and the walk still returns 1; 0 means the folder could not be made or something threw,
// and what the entry had gathered by then stays in it.
int ListSaveAttachments(const std::string& boxId, CMessage& message, CInfoServerItem& entry, MimeEntityList& parts) {
  try {
    const std::string messageId = message.GetMessageIDAsStr();
    const std::string folder = SpoolPath(boxId.c_str());
    if (!platform::MakeFolderPath(folder)) return 0;
    for (std::unique_ptr<CMIMEAttachmentItem>& part : parts) {
      if (part->m_contentType.m_type == kMimeTypeMultipart) {
        ListSaveAttachments(boxId, message, entry, part->m_subEntities);
        continue;
      }
      if (IsInlineText(*part)) {
        const std::string name = boxId + "/" + messageId + ".txt";
        if (WritePart(message, *part, SpoolPath(name.c_str()))) {
          // The entry holds the name relative to the spool folder, as "<box id>/<message id>.txt",
          // and only once the file is written.
          entry.m_responseFile = name;
          entry.m_replyAsText = 1;
        }
        continue;
      }
      std::string name = SafeName(part->FileName());
      if (name.empty()) name = DefaultPartName(messageId, *part);
      std::string path = folder + "/" + name;
      if (platform::FileExists(path)) {
        // The split is at the last dot, so a second "report.tar.gz" is made unique from the stem
        // "report.tar" and the extension ".gz". Without a dot the whole name is the stem. If no
        // free name is found, the part is left out.
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        if (!MakeUniqueFileName(folder + "/", stem, extension, path)) continue;
      }
      if (!WritePart(message, *part, path)) continue;
      // The name is cut from the path again, since MakeUniqueFileName may have changed it from the
      // one the part asked for.
      entry.m_files.push_back(boxId + "/" + path.substr(path.find_last_of('/') + 1));
      entry.m_attachFiles = 1;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int ListArchiveMessage(CMessageStore& store, CListMessageBox& list, CMessage& message) {
  try {
    StoreHold<CMessageBox> box(&store, store.FindBox(list.GetInfoServerID()));
    auto* info = dynamic_cast<CInfoServerMessageBox*>(box.get());
    // The cast of a null box is null too, so a list without an archive box ends here with 0.
    if (info == nullptr || box->GetType() != kBoxTypeInfoServer) return 0;
    if (info->GetHasItemsStatus() == 0 || info->GetItemListFileName().empty()) {
      // On first use the box gets its catalogue name, and the changed box is stored before any
      // entry is written.
      info->SetHasItemsStatus(1);
      info->SetItemListFileName(box->GetBoxIDAsStr() + ".arp");
      if (!store.ReplaceBox(box.get())) {
        LogWrite(kLogError, "The archive " + box->GetInternetEmailAddress() + " of the list " +
                                list.GetInternetEmailAddress() + " could not be given a catalogue");
        return 0;
      }
    }
    const std::string fileName = InfoServerListFileName(*box);
    CInfoServerList catalogue;
    catalogue.Load(fileName, true);
    CInfoServerItem entry;
    // Decision: the key is the message's file stem ("M" and its id in
    // hexadecimal), the text the store's tools show for a message.
    entry.m_keyword = message.GetMessageIDAsStr();
    entry.m_subject = message.GetInternetSubject();
    // This check comes before any file is written, so archiving the same message twice leaves its
    // first entry and files alone.
    if (catalogue.InfoServerFind(entry.m_keyword) >= 0) return 0;
    // A message the caller had open is left open; only one opened here is closed again.
    const bool wasOpen = message.IsOpen() != 0;
    if (wasOpen || message.Open()) {
      if (message.SearchForAttachments() == kMimeOk) {
        ListSaveAttachments(box->GetBoxIDAsStr(), message, entry, message.Entities());
      }
      message.EmptyAttachmentList();
      if (!wasOpen) message.Close(false);
    }
    // The entry is added even when the message could not be opened or searched; it then has just
    // its key and subject.
    catalogue.Add(entry);
    return catalogue.Save(fileName, true);
  } catch (...) {
    return 0;
  }
}
