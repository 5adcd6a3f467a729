// store/box_types.h - the mailbox type codes (MsgBoxes4.TYPE), shared by
// every deliverable, and the item type of a domain.
// Binding: the numbers are stored in the tables.
#pragma once

inline constexpr unsigned kBoxTypeQueue = 1;         // "INPROGRESS", "OUTGOING"
inline constexpr unsigned kBoxTypePostmaster = 8;
inline constexpr unsigned kBoxTypeCommand = 16;      // command processor
inline constexpr unsigned kBoxTypeMailDaemon = 24;   // mail system
inline constexpr unsigned kBoxTypeNull = 32;
inline constexpr unsigned kBoxTypeListServer = 40;   // list command processor
inline constexpr unsigned kBoxTypeSmartHost = 48;    // relay to the smart host
inline constexpr unsigned kBoxTypeUser = 300;
inline constexpr unsigned kBoxTypeInfoServer = 400;
inline constexpr unsigned kBoxTypeList = 500;
inline constexpr unsigned kBoxTypeGroup = 600;
inline constexpr unsigned kBoxTypeRobot = 700;
inline constexpr unsigned kBoxTypeAlias = 800;
inline constexpr unsigned kBoxTypeListShortcut = 900;
inline constexpr unsigned kBoxTypeForward = 1000;
inline constexpr unsigned kBoxTypeRelay = 1100;

// The item type a domain object carries (its GetType answers 0).
inline constexpr unsigned kDomainItemType = 100;
