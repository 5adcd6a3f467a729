// processing/box_delivery.h - putting an envelope into a box where its
// owner reads it: the box's "Inbox" folder when it has one (boxes read by
// POP3 and IMAP), else the box itself.
// Contract: results 1/0 as the store's folder operations give them; every
// store object taken is given back. Nothing is logged here.
#pragma once

class CMessageBox;
class CMessageEnvelope;
class CMessageFolder;
class CMessageStore;

// Moves the envelope from the folder into the box.
int MoveEnvelopeIntoBox(CMessageStore& store, CMessageFolder& from, CMessageEnvelope& envelope, CMessageBox& box);
// Puts a copy of the envelope into the box; the envelope stays where it is.
int CopyEnvelopeIntoBox(CMessageStore& store, CMessageEnvelope& envelope, CMessageBox& box);
