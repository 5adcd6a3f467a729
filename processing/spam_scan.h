// processing/spam_scan.h - the router's scan of new mail against the
// in-box's two lists: the kill list of senders ("B0000001.killlist", a
// CBoxRefList), whose mail is deleted, and the spam word list
// ("B0000001.spamscan", a CSpamWordList), whose words in a Subject or a
// body text trigger the list's action (delete, move or copy to a box, or
// export to a file).
// Contract: the lists are loaded on the route thread once per pass, before
// the walks (SpamScanBegin); each new envelope is then scanned just before
// it is routed, whenever it arrived, so mail that comes in during a pass
// is scanned like the rest. What SpamScanBegin gives back only reads the
// lists it loaded: envelopes may be scanned on several threads at once.
// Every store object taken is given back. A word list that another process
// holds is tried again a few times, then the pass goes on without words;
// the router never waits long for it. Nothing throws.
#pragma once
#include <functional>

class CMessage;
class CMessageBox;
class CMessageEnvelope;
class CMessageStore;

// Tries of a word list held by another process, 100 ms apart.
inline constexpr int kSpamListTries = 10;

// The scan of one envelope of the in-box: 1 when it took the envelope out
// of the in-box (deleted, or moved to the list's box), 0 when the envelope
// is to be routed (also after a copy or an export).
using SpamEnvelopeScan = std::function<int(CMessageStore&, CMessageBox& inBox, CMessageEnvelope&, CMessage&)>;

// Loads the in-box's lists for one pass; an empty function when both are
// empty (nothing to scan).
SpamEnvelopeScan SpamScanBegin(CMessageBox& inBox);
