// processing/rule_strings_en.cpp - English texts of the rules' display
// forms and of the virus-scan hook.
#include "platform/string_resources.h"

namespace {

constexpr platform::StringResource kRuleStrings[] = {
    {765, "and"},
    {766, "or"},
    {900, "The virus scanner cannot be used: %s."},
    {906, "Virus found: %s"},
    {907, "The virus scanner reported the message infected (code %d)."},
    {911, "The virus scanner took the part away or kept it locked (error %d):"},
    {917, "the recipient"},
    {918, "the Reply-To address"},
};

const platform::StringTable kRuleTable(kRuleStrings);

}  // namespace
