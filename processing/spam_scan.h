// processing/spam_scan.h - the router's scan of the in-box against the
// in-box's two lists: the kill list of senders ("B0000001.killlist", a
// CBoxRefList), whose mail is deleted, and the spam word list
// ("B0000001.spamscan", a CSpamWordList), whose words in a Subject or a
// body text trigger the list's action (delete, move or copy to a box, or
// export to a file).
// Contract: runs on the route thread once per pass, before the walks; gives
// back every store object it takes. A word list that another process holds
// is tried again a few times, then the scan goes on without words; the
// router never waits long for it. Nothing throws.
#pragma once

class CMessageBox;
class CMessageStore;

// Tries of a word list held by another process, 100 ms apart.
inline constexpr int kSpamListTries = 10;

void SpamScanInBox(CMessageStore& store, CMessageBox& inBox);
