// store/envelope_folder_repair.h - envelope rows put back into the folder
// their index files them under, when their row names another.
// Contract: every write of the store that gives an envelope another folder
// gives it a UID of that folder too (MoveEnvelope, CopyEnvelope); a live
// row of MsgsEnv4 whose PARENTID differs from the folder its FLDRUID key
// names while its UID is the key's was changed without the store (a byte of
// the file damaged, bytes written behind its back), and the key is the last
// place the store put it. Such rows are put back there before the index is
// made anew from the rows, which would otherwise file them under the folder
// the damage names, another user's perhaps. An index older than its rows
// (a power cut kept the rows of a change and lost its keys: only of a
// change never answered, as every answer waits for the sync of both) puts
// back a row moved by it when the UID it got there is the one it had: the
// unanswered move is undone, as a cut may undo any.
// Decision: the listings (POP3, IMAP) do not judge an envelope by the box
// its BOX and DOMAIN name. The store files one box's mail into another by
// design (a group's copies in its members' boxes, a rule's copy into an
// archive box, spam moved into a box for it), so the box a row names is no
// proof its folder is wrong, and a listing that hid such rows would hide
// that mail. A running server lists a folder by its keys, which the engine
// writes with the row: a row changed behind the store's back stays filed
// under its former folder, and never shows in the one its bytes name,
// until the index is made anew from the rows; every road that makes it
// anew (the first opening that finds it disagreeing, reindex, repair) puts
// the row back first.
#pragma once
#include <functional>
#include <string>

struct DATA4;

// Puts back the rows of MsgsEnv4 (`data`, with no other writer between a
// row and its keys: the caller holds the table's lock or has it alone)
// that the index file `cdx` (FLDRUID) files under another folder than
// their row names with the UID their row holds: the PARENTID bytes of
// each row written as the key holds them, in place (the caller makes the
// index anew afterwards), each said through `say`. An index whose tree
// cannot be read whole, or that names a row twice, proves nothing: nothing
// is written. The rows put back; -1 when the index or a row cannot be read
// or a row cannot be written (said).
long PutBackEnvelopeFolders(DATA4* data, const std::string& cdx, const std::function<void(bool, const std::string&)>& say);
