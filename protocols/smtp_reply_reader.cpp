// protocols/smtp_reply_reader.cpp - SMTP reply classes and the reply reader.
#include "protocols/smtp_reply_reader.h"

#include "core/common/log_levels.h"

#include "core/tcp_session.h"

int SMTPReplyClass(const std::string& line) {
  if (line.empty()) return kReplyPermanent;
  switch (line[0]) {
    case '1':
    case '2':
    case '3':
      return kReplyPositive;
    case '4':
      return kReplyTransient;
    default:
      return kReplyPermanent;
  }
}

bool IsLastReplyLine(const std::string& line) { return line.size() < 4 || line[3] != '-'; }

int ReadSmtpReply(CTcpSession& session, std::string& line, std::vector<std::string>* lines) {
  if (lines != nullptr) lines->clear();
  // A multi-line reply is read to its last line whatever its code: a
  // refusal spread over several lines must not leave its tail to be taken
  // for the answer to the next command.
  for (int pieces = 0; pieces < kMaxReplyLines;) {
    line.clear();
    std::string piece;
    do {
      piece.clear();
      if (session.ReadLine(piece) < 0) return kReplyReadFailed;
      line += piece;
    } while (session.LineWasCut() && ++pieces < kMaxReplyLines);
    ++pieces;
    if (lines != nullptr) lines->push_back(line);
    if (IsLastReplyLine(line)) return SMTPReplyClass(line);
  }
  session.Log(kLogDetail, "The reply of " + session.Peer() + " runs past " + std::to_string(kMaxReplyLines) + " lines");
  return kReplyReadFailed;
}
