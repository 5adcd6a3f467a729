// store/domain_row_repair.h - domains and box rows mended from what the
// boxes, their folders and their envelopes still say, so that no box and
// none of its mail is hidden behind a lost Domains row or a changed
// DOMAINID of a MsgBoxes4 row.
// Contract: reads StoreRows (store_orphans.h) and the envelope rows it
// holds, writes each row under its lock, keeps StoreRows true to what it
// writes, and says each thing it did (ok true) or left (ok false). No box
// ever goes to a domain that has a box of its name; nothing is deleted.
#pragma once
#include "store/store_orphans.h"

// Mends, in this order:
//  - a domain id that boxes name and their root folders (the folder whose
//    id is the box's) lie under, without a Domains row (its row zeroed,
//    overwritten, blanked or its id changed): a Domains row of that id again,
//    named as the envelope rows in those boxes' folders that name one of its
//    boxes name their domain (the name most of them give). A Domains row of
//    that name whose id no box or folder names is that domain's row with a
//    changed id: it gets the id back, its settings kept. Else the row is
//    made anew, its settings a new domain's (no password); with no envelope
//    row to name it, "recovered-domain-<id>.invalid";
//  - a box whose DOMAINID is not the domain its root folder lies under: set
//    to that domain when it names no domain, or when more envelope rows in
//    the box's folders naming the box name that domain than the other.
// Each logged. The number of rows mended, or -1 on an internal error.
int MendDomainRows(CMessageStore& store, StoreRows& rows, const StoreSay& say);
