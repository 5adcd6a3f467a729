// console/shell/policy_commands.cpp - the document command that opens the
// corporate policy sheet. The program links this folder whole, so the
// registration runs at start-up.
#include "console/console_resources.h"
#include "console/pages/corp_policy_sheet.h"
#include "console/shell/main_frame.h"

namespace console {

namespace {

const bool kRegistered =
    (RegisterSheetCommand(kCmdCorpPolicy, {[] { return std::make_unique<CCorpPolicySheet>(); }, nullptr}), true);

}  // namespace

}  // namespace console
