// store/box_kinds_internal.h - kind-data and fixed-area helpers shared by
// the box kinds' files (store folder only).
// Contract: offsets and sizes are within the 4096 bytes of kind data;
// texts are read up to their first NUL or the end of their area, whichever
// comes first, and written cut to their limit with the rest zeroed.
#pragma once
#include <cstdint>
#include <string>

class CMessageBox;

// A text area of the kind data.
struct KindText {
  unsigned offset;
  unsigned size;
};

// Shared with the side-file code: the group's member file name and the
// list's member store kind.
inline constexpr KindText kGroupMemberFile{4, 260};
inline constexpr unsigned kListMemberStoreKind = 1153;

int32_t KindInt(const CMessageBox& box, unsigned offset);
void SetKindInt(CMessageBox& box, unsigned offset, int32_t value);
double KindDouble(const CMessageBox& box, unsigned offset);
void SetKindDouble(CMessageBox& box, unsigned offset, double value);
// Flag bytes hold 0 or 1.
int KindFlag(const CMessageBox& box, unsigned offset);
void SetKindFlag(CMessageBox& box, unsigned offset, int value);
std::string KindTextValue(const CMessageBox& box, KindText text);
// At most size - 1 characters, so the area always ends in a NUL.
void SetKindTextValue(CMessageBox& box, KindText text, const std::string& value);

// Removes the box's folder with everything in it: 1, or 0 when something
// in it could not be removed (a folder never made is no failure).
int RemoveBoxFolder(CMessageBox& box);
