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

// Whether a domain can hold a box of the type: every kind above but the
// queue boxes' own, which belong to the store (its in-box and out-box), not
// to a domain. A box of another type would take mail that no service
// shows.
constexpr bool IsDomainBoxType(unsigned type) {
  switch (type) {
    case kBoxTypePostmaster:
    case kBoxTypeCommand:
    case kBoxTypeMailDaemon:
    case kBoxTypeNull:
    case kBoxTypeListServer:
    case kBoxTypeSmartHost:
    case kBoxTypeUser:
    case kBoxTypeInfoServer:
    case kBoxTypeList:
    case kBoxTypeGroup:
    case kBoxTypeRobot:
    case kBoxTypeAlias:
    case kBoxTypeListShortcut:
    case kBoxTypeForward:
    case kBoxTypeRelay: return true;
    default: return false;
  }
}

// The item type a domain object carries (its GetType answers 0).
inline constexpr unsigned kDomainItemType = 100;
