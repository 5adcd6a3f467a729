// toolkit/toolkit_resources.h - string resource numbers of the window
// classes (their English texts are in resources_en.cpp).
#pragma once

namespace toolkit {

// Link actions: shell verbs, the formatted target, type names, error texts.
inline constexpr unsigned kIdsVerbOpen = 26520;
inline constexpr unsigned kIdsVerbSecond = 26521;
inline constexpr unsigned kIdsVerbThird = 26522;
// The text is "mailto:%s", so the address goes in at the "%s".
inline constexpr unsigned kIdsFormattedTarget = 26523;
// Type 0 gives "no action" and type 5 gives 26628, "new mail". The next number, 26629, is already
// the generic error, so a seventh type would need the block to move.
inline constexpr unsigned kIdsActionTypeNameFirst = 26623;  // 26623 + type
inline constexpr unsigned kIdsLinkErrorGeneric = 26629;
inline constexpr unsigned kIdsLinkErrorBadType = 26630;
// Unlike the other error texts, this one has a "%s", which takes the name of the action.
inline constexpr unsigned kIdsLinkErrorMessageRefused = 26631;
// Separate from kIdsLinkErrorNoMemory (26643): this text speaks of memory or resources, the other
// of memory alone.
inline constexpr unsigned kIdsLinkErrorOutOfMemory = 26632;
inline constexpr unsigned kIdsLinkErrorPathNotFound = 26633;
inline constexpr unsigned kIdsLinkErrorFileNotFound = 26634;
inline constexpr unsigned kIdsLinkErrorBadFormat = 26635;
inline constexpr unsigned kIdsLinkErrorAccessDenied = 26636;
inline constexpr unsigned kIdsLinkErrorAssociationIncomplete = 26637;
inline constexpr unsigned kIdsLinkErrorDdeBusy = 26638;
inline constexpr unsigned kIdsLinkErrorDdeFailed = 26639;
inline constexpr unsigned kIdsLinkErrorDdeTimeout = 26640;
inline constexpr unsigned kIdsLinkErrorDllNotFound = 26641;
inline constexpr unsigned kIdsLinkErrorNoAssociation = 26642;
inline constexpr unsigned kIdsLinkErrorNoMemory = 26643;
inline constexpr unsigned kIdsLinkErrorShare = 26644;

// Menu customise menu.
inline constexpr unsigned kIdsMenuDelete = 26531;
// The text shown is "&Properties...".
inline constexpr unsigned kIdsMenuOwnerCommand = 26532;
inline constexpr unsigned kIdsMenuRarelyUsed = 26533;
inline constexpr unsigned kIdsMenuSeparatorBefore = 26534;
inline constexpr unsigned kIdsMenuSeparatorAfter = 26535;

// Toolbar customise menu.
inline constexpr unsigned kIdsBarDelete = 26585;
// The toolbar menu repeats some of the menu texts under its own numbers, so either set can be
// reworded alone.
inline constexpr unsigned kIdsBarOwnerCommand = 26586;
inline constexpr unsigned kIdsBarHideText = 26587;
inline constexpr unsigned kIdsBarShowText = 26588;
inline constexpr unsigned kIdsBarSeparatorBefore = 26589;
inline constexpr unsigned kIdsBarSeparatorAfter = 26590;

}  // namespace toolkit
