// protocols/deferral_replies.h - the last reply of a remote host that
// deferred a recipient (4xx), kept for the delay and return notices the
// router writes later, so that they carry it in "Diagnostic-Code:".
// Contract: safe from any thread. Keyed by message id and recipient address
// (compared without regard to case).
#pragma once
#include <string>

void RememberDeferralReply(double messageId, const std::string& address, const std::string& reply);
// The remembered reply; "" when none is known (the server was started
// again since, or the recipient was never deferred).
std::string DeferralReply(double messageId, const std::string& address);
void ForgetDeferralReply(double messageId, const std::string& address);
