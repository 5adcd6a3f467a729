// console/upgrade/upgrade_window_resources_en.cpp - the English labels of
// the upgrade program's window, as the program's dialogs always read.
#include "console/upgrade/upgrade_window_resources.h"
#include "platform/string_resources.h"

namespace {

using namespace console;

// Pairs each label id from 33500 to 33521 with its English text, in the order of the ids. A new
// label needs both an id in the header and a row here. The Go button has no row, since its caption
// comes from the controller.
const platform::StringResource kUpgradeWindowStrings[] = {
    {kStrUpgradeChoiceTitle, "QZ Corvane Upgrade"},
    {kStrUpgradeChoiceText, "Unable to detect upgrade action. What do you wish to do?"},
    {kStrRunImport3, "Run the 3.x to 5.x Upgrade..."},
    {kStrRunUpgrade41, "Run the 4.1 to 5.x Upgrade..."},
    {kStrUpgrade3Title, "3.x To 5.x Upgrade Application"},
    {kStrUpgrade41Title, "4.1 To 5.x Upgrade Application"},
    {kStrNewLocation, "Location for New Message Store:"},
    {kStrOldLocation, "Current Message Store Location:"},
    {kStrBrowse, "Browse..."},
    {kStrDone, "Done"},
    {kStrPrintReport, "Print Report"},
    {kStrUpgradeHelp, "&Help"},
    {kStrSystemOptions,
     "The Corvane no longer requires the <system> level virtual domain. On conversion, do you wish to:"},
    {kStrLeaveSystem, "Leave as < system > domain ( Not recommended. See Help )"},
    {kStrConvertSystem, "Convert mailboxes to primary domain"},
    {kStrAboutRenwick, "&About Renwick"},
    {kStrAboutTitle, "About RenwickWiz"},
    {kStrAboutVersion, "RenwickWiz Version 1.0"},
    {kStrAboutYear, "Copyright (C) 2026"},
    {kStrProgress, "Progress:"},
    {kStrUpgradeCancel, "Cancel"},
    {kStrUpgradeOk, "OK"},
};

// No code here calls this object: constructing it at static initialisation is what hands the rows
// over, so the object file must really be linked into the program for the labels to be found.
const platform::StringTable kTable(kUpgradeWindowStrings);

}  // namespace
