// store/new_names.h - the names a new domain or box is stored under, as
// every road that makes one takes them (the store tool, the automation
// library, administration by mail; the console says the same in its own
// texts): a domain name checked and mapped as the DNS and mail take it, a
// box name that fits its field, and neither the name of one the store
// holds already.
// Contract: lookups through the caller's store object (every object found
// is released); nothing is written. Reasons are English words for a
// tool's or the log's line.
#pragma once
#include <string>

class CMessageFolder;
class CMessageDomain;

// The name a new domain is stored under: `typed` checked and mapped by
// CheckDomainName (core/common/domain_name.h: every label beyond ASCII in
// its "xn--" form, capitals and width forms mapped). "" with the reason in
// `why` when it can never receive mail, does not fit the store's field, or
// is the name of a domain the store holds once mapped (letter case
// ignored): "MÜNCHEN.test" beside "münchen.test" is that domain.
std::string NewDomainName(CMessageFolder& store, const std::string& typed, std::string& why);

// Why a new box of the name cannot be added to the domain, "" when it can:
// a name longer than the BOX field (which would cut it), or the name of a
// box the domain holds. `name` is the box name as the box stores it.
std::string NewBoxNameProblem(CMessageFolder& store, CMessageDomain* domain, const std::string& name);
