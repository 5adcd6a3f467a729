// console/pages/spam_resources_en.cpp - the English texts of the
// spam-control sheet.
#include "console/pages/spam_resources.h"
#include "platform/string_resources.h"

namespace {

using namespace console;

const platform::StringResource kSpamStrings[] = {
    {kStrSpamWordsPage, "Spam words"},
    {kStrSpamWords, "Messages holding one of these words are deleted from the in-box"},
    {kStrSpamWord, "Word or \"phrase\""},
    {kStrSpamWordDialog, "Spam word"},
    {kStrKillList, "Senders whose mail is deleted from the in-box"},
    {kStrSpamWordEmpty, "Enter a word or a \"phrase\"."},
    {kStrSpamWordNotWritten, "The word list %s could not be changed."},
    {kStrRestrictionsPage, "Refused hosts"},
    {kStrRefuseAnon, "Refuse hosts that do not name themselves"},
    {kStrRefusedHosts, "Refused host names (* and ? match any text)"},
    {kStrDeniedRanges, "Refused address ranges"},
    {kStrRefusedHostColumn, "Host"},
    {kStrSenderPage, "Senders"},
    {kStrRequireValidDomain, "Refuse senders whose domain does not exist"},
    {kStrError501, "Refuse for good (501)"},
    {kStrError451, "Refuse for now (451)"},
    {kStrSenderExceptions, "Senders accepted without the domain check"},
    {kStrRefusedSenders, "Refused senders"},
    {kStrSenderRefused, "A box or domain may not hold \"@\"; enter the box and the domain in their own fields."},
    {kStrFloodPage, "Flooding"},
    {kStrFloodThreshold, "Connections one address may hold"},
    {kStrFloodExempt, "Addresses never held back"},
    {kStrFloodBlocked, "Addresses held back"},
    {kStrFloodRelease, "Release"},
    {kStrFloodAddressColumn, "Address"},
    {kStrFloodReasonColumn, "Reason"},
    {kStrFloodNoServer, "The running server cannot be reached; its flood detector is not shown."},
    {kStrFloodNotChanged, "The server's flood detector could not be changed."},
    {kStrFloodReason1, "SMTP command line too long"},
    {kStrFloodReason2, "POP3 line too long"},
    {kStrFloodReason3, "Refused by a session (3)"},
    {kStrFloodReason4, "Refused by a session (4)"},
    {kStrFloodReason5, "Refused by a session (5)"},
    {kStrFloodReason100, "Too many connections"},
    {kStrFloodReason101, "Too many failures"},
    {kStrFloodReasonOther, "Reason %s"},
    {kStrMoreSpamPage, "More"},
    {kStrMoreSpamText,
     "Relaying, approved servers, relay accounts and DNS block lists are set for each SMTP service: "
     "Settings, Server, Services, then the service's Properties."},
    {kStrProviderSheet, "Dial-up entry"},
    {kStrProviderPage, "Account"},
    {kStrDefaultEntry, "Dial this entry for the server's connection"},
    {kStrDialUser, "User name"},
    {kStrStorePassword, "Keep the password with the entry"},
    {kStrPhonePage, "Phone numbers"},
    {kStrPhoneNumber, "Phone number"},
    {kStrAlternativeNumbers, "Other numbers"},
    {kStrNewNumber, "New number"},
    {kStrUseNumber, "Use"},
    {kStrChainDial, "Dial the other numbers in turn"},
    {kStrDialDelay, "Seconds between tries"},
    {kStrDialTries, "Tries"},
    {kStrNoEntry, "The dial-up entry %s cannot be found."},
};

const platform::StringTable kTable(kSpamStrings);

}  // namespace
