// store/folder_uid_repair.h - repairing envelope rows that share a UID in
// their folder.
// Contract: only a damaged MsgsEnv4 (a run killed while it moved rows from
// folder to folder, bytes written behind the store's back) has two rows of
// one folder with one UID; IMAP, which shows one message per UID, hides all
// but one of them. The repair keeps the UID of the row added first and
// gives each later row a new UID of its folder, as a move gives one.
#pragma once

class CStorageProvider;

// Walks MsgsEnv4 (open, its index agreeing with it) in the order its rows
// were added and gives every row whose folder and UID an earlier live row
// already has a new UID of its folder, each logged with the folder, the
// message and both UIDs. The number of rows given one; a row that cannot be
// locked or whose folder hands out no UID is logged and left as it was.
int RepairSharedFolderUIDs(CStorageProvider& provider);
