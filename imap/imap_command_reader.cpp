// imap/imap_command_reader.cpp - turning the client's bytes into a tag, a
// command word and typed arguments.
// Every piece a client sends is bounded (tag, token, line, argument count,
// list depth, literal size), and so is its time: once its first byte came,
// a command's line must come whole within CommandTimeout, the time its
// literals took aside, and its literals within LiteralTimeout more and a
// second per kilobyte of literal received. A
// broken command is answered BAD and the reader stays in step with the
// client: it drops the rest of the line, except where the line has
// already ended (a refused synchronising literal ends it: the client
// waits for "+" and takes the BAD as the end).
#include <algorithm>
#include <cstdio>

#include "imap/imap_session.h"
#include "platform/thread.h"
#include "store/table_share.h"

namespace {

// A literal's bytes are read in pieces of this size, and its buffer grows
// by at least this much: a client that declares a size and sends nothing
// holds nothing.
constexpr size_t kLiteralPiece = 65536;
// Decision: a command's literals may take LiteralTimeout and a second more
// per kilobyte received (as SMTP's data): a client that trickles a literal
// is cut within about LiteralTimeout, one that sends a kilobyte a second
// or more never is, whatever the literal's size.
constexpr uint64_t kLiteralMinBytesPerSecond = 1024;

std::string Hex2(char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%2.2X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return buf;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

class Reader {
 public:
  explicit Reader(ImapSession& s)
      : m_s(s),
        m_commandTimeOut(GetImapTimeOuts().commandSeconds),
        m_literalTimeOut(GetImapTimeOuts().literalSeconds) {}

  int Read() {
    m_s.commandTimedOut = false;
    for (;;) {
      const int r = ReadOnce();
      if (r == kRetry) continue;
      // A time-out after the command's first byte is the command's, not
      // the idle one's: the client was sending.
      m_s.commandTimedOut = r == kImapTimedOut && m_isInCommand;
      return r;
    }
  }

 private:
  static constexpr int kRetry = 1;

  // The tick count by which the command's line must have come whole: its
  // CommandTimeout, the time its literals took not counted, and never past
  // the literals' own deadline. The literals' allowance is for their bytes
  // alone: a line that goes on after a literal sent at once has what was
  // left of its CommandTimeout.
  uint64_t Deadline() const {
    const uint64_t line = m_commandStart + uint64_t{m_commandTimeOut} * 1000 + m_literalMs;
    return m_literalAllowanceMs == 0 ? line : std::min(line, LiteralDeadline());
  }

  // The tick count by which the command's literals must have come.
  uint64_t LiteralDeadline() const {
    return m_commandStart + uint64_t{m_commandTimeOut} * 1000 + m_literalAllowanceMs +
           m_literalBytesIn * 1000 / kLiteralMinBytesPerSecond;
  }

  // The first byte of a command: the state's idle time-out; the command's
  // own clock starts with it.
  int FirstByte() {
    m_isInCommand = false;
    int r = kImapOk;
    {
      // Between two commands the store object's tables are the
      // compression's to take (store/table_share.h).
      CStoreClientWait waiting(m_s.store != nullptr ? m_s.store->Store() : nullptr);
      r = ImapReadByte(m_s.connection, &m_last, StateTimeOut(m_s.state));
    }
    if (r == kImapOk) {
      m_commandStart = platform::TickCountMs();
      m_lineBytes = 1;
      m_isInCommand = true;
    }
    return r;
  }

  // A further byte of the command line, before the command's deadline.
  int Byte() {
    const int r = ImapReadByteUntil(m_s.connection, &m_last, Deadline());
    if (r == kImapOk && ++m_lineBytes > kImapMaxLineBytes && m_error.empty()) Fail("Command line too long", false);
    return r;
  }

  // Literal bytes, before the literals' deadline, which they move on; the
  // time they take is kept off the line's clock.
  int LiteralBytes(char* buffer, size_t count) {
    if (m_literalAllowanceMs == 0) m_literalAllowanceMs = uint64_t{m_literalTimeOut} * 1000;
    const uint64_t began = platform::TickCountMs();
    int r = kImapOk;
    for (size_t have = 0; have < count && r == kImapOk;) {
      const size_t piece = std::min<size_t>(count - have, 4096);
      r = ImapReadBlockUntil(m_s.connection, buffer + have, piece, LiteralDeadline());
      if (r != kImapOk) break;
      have += piece;
      m_literalBytesIn += piece;
    }
    m_literalMs += platform::TickCountMs() - began;
    return r;
  }

  void Fail(const std::string& text, bool lineEnded) {
    if (!m_error.empty()) return;
    m_error = text;
    m_lineEnded = lineEnded;
  }

  // Answers a broken command and readies the reader for the next line.
  int AnswerBad() {
    // The answer goes at once, before the rest of the line is read: a
    // client sending a line far too long learns so without waiting for the
    // server to read all of it.
    SendLine(m_s, (m_s.tag.empty() ? std::string("*") : m_s.tag) + " BAD " + m_error);
    int r = FlushOutput(m_s);
    if (r != kImapOk) return r;
    if (!m_lineEnded) {
      // Drop the rest of the line; the LF after a CR is skipped with the
      // next tag. A line that does not end within the bound ends the session.
      for (size_t dropped = 0; !IsLineEnd(m_last); ++dropped) {
        if (dropped > kImapMaxLineBytes) {
          SendLine(m_s, "* BYE Command line too long");
          FlushOutput(m_s);
          m_s.connection.connected = false;
          return kImapClosed;
        }
        r = ImapReadByteUntil(m_s.connection, &m_last, Deadline());
        if (r != kImapOk) return r;
      }
    }
    return kRetry;
  }

  int ReadOnce() {
    m_s.args.clear();
    m_s.commandWord.clear();
    m_s.reply.clear();
    m_s.error.clear();
    m_s.uidPrefix = false;
    m_s.tag.clear();
    m_s.row = nullptr;
    m_error.clear();
    m_lineEnded = false;
    m_lineBytes = 0;
    m_argCount = 0;
    m_literalBytes = 0;
    m_literalAllowanceMs = 0;
    m_literalBytesIn = 0;
    m_literalMs = 0;
    int r = 0;

    // Tag. The LF of the line before (sent after its CR) is no command's
    // first byte.
    if ((r = FirstByte()) != kImapOk) return r;
    while (m_last == '\n') {
      if ((r = FirstByte()) != kImapOk) return r;
    }
    for (bool first = true;; first = false) {
      if (!first && (r = Byte()) != kImapOk) return r;
      if (m_last == ' ') break;
      if (IsLineEnd(m_last)) {
        // The line end is no part of a tag: a one-word line (a stray DONE
        // after an IDLE, say) is a tag without a command, and an empty line
        // is a line without a tag. A CR's LF is skipped with the next tag.
        Fail(m_s.tag.empty() ? "Empty command line" : "Null command", true);
        return AnswerBad();
      }
      const unsigned char c = static_cast<unsigned char>(m_last);
      if (c < 32 || c >= 127 || std::string("(){%*\"\\+").find(m_last) != std::string::npos) {
        m_s.tag.clear();
        Fail("Illegal character (code 0x" + Hex2(m_last) + ") in tag", false);
        return AnswerBad();
      }
      if (m_s.tag.size() >= kImapMaxTag) {
        m_s.tag.clear();
        Fail("Command tag too long", false);
        return AnswerBad();
      }
      m_s.tag += m_last;
    }
    if (m_s.tag.empty()) {
      Fail("Command tag missing", false);
      return AnswerBad();
    }

    // Command word, and the word after "UID".
    if ((r = ReadWord()) != kImapOk) return r;
    if (!m_error.empty()) return AnswerBad();
    std::string upper = m_s.commandWord;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper == "UID" && m_last == ' ') {
      m_s.uidPrefix = true;
      if ((r = ReadWord()) != kImapOk) return r;
      if (!m_error.empty()) return AnswerBad();
    }
    m_s.row = LookupCommand(m_s.commandWord);

    // Arguments.
    while (m_last == ' ' && m_error.empty()) {
      if ((r = Byte()) != kImapOk) return r;
      if (IsLineEnd(m_last)) break;  // a blank before the line end
      if (++m_argCount > kImapMaxArguments) {
        Fail("Too many arguments", false);
        break;
      }
      m_s.args.emplace_back();
      if ((r = ReadArgument(m_s.args.back(), 0)) != kImapOk) return r;
    }
    if (!m_error.empty()) return AnswerBad();

    // The line end.
    if (m_last == '\r') {
      if ((r = Byte()) != kImapOk) return r;
      if (m_last != '\n') {
        Fail("Command terminated by char 0x" + Hex2(m_last) + " where LF expected", false);
        return AnswerBad();
      }
    } else if (m_last != '\n') {
      Fail("Argument preceded by invalid character (code 0x" + Hex2(m_last) + ").  CR or space expected.", false);
      return AnswerBad();
    }
    if (m_s.commandWord.empty()) {
      SendTaggedReply(m_s, "BAD Null command");
      return kRetry;
    }
    if (m_s.row == nullptr) {
      SendTaggedReply(m_s, "BAD Unknown command:  \"" + ClientText(m_s.commandWord) + "\"");
      return kRetry;
    }
    m_s.commandStart = platform::TickCountMs();
    return kImapOk;
  }

  int ReadWord() {
    m_s.commandWord.clear();
    for (;;) {
      const int r = Byte();
      if (r != kImapOk) return r;
      // A word past the line's bound is answered there (AnswerBad), not
      // read on to its end.
      if (m_last == ' ' || IsLineEnd(m_last) || !m_error.empty()) return kImapOk;
      if (m_s.commandWord.size() < 31) m_s.commandWord += m_last;
    }
  }

  // Reads one argument whose first byte is in m_last; leaves the byte after
  // it in m_last. Errors are kept in m_error (the result is the socket's).
  int ReadArgument(ImapArg& arg, int depth) {
    switch (m_last) {
      case '"': return ReadQuoted(arg);
      case '(': return ReadList(arg, depth + 1);
      case '{': return ReadLiteral(arg);
      default: return ReadAtom(arg);
    }
  }

  int ReadAtom(ImapArg& arg) {
    arg.kind = kArgAtom;
    int brackets = 0;
    for (;;) {
      if (IsLineEnd(m_last) || (brackets == 0 && (m_last == ' ' || m_last == ')'))) return kImapOk;
      const unsigned char c = static_cast<unsigned char>(m_last);
      if (c < 32 || c >= 127 || m_last == '"') {
        Fail("Illegal character (code 0x" + Hex2(m_last) + ") in argument", false);
        return kImapOk;
      }
      if (m_last == '[') ++brackets;
      if (m_last == ']' && brackets > 0) --brackets;
      if (arg.value.size() >= kImapMaxToken) {
        Fail("Argument too long", false);
        return kImapOk;
      }
      arg.value += m_last;
      const int r = Byte();
      if (r != kImapOk) return r;
    }
  }

  int ReadQuoted(ImapArg& arg) {
    arg.kind = kArgQuoted;
    int r = 0;
    for (;;) {
      if ((r = Byte()) != kImapOk) return r;
      if (m_last == '"') break;
      if (m_last == '\r') {
        // RFC 3501 9: a quoted string ends at its closing quote; a line that
        // ends first holds a broken command.
        Fail("Unterminated quoted string", false);
        return kImapOk;
      }
      if (m_last == '\\') {
        if ((r = Byte()) != kImapOk) return r;
      }
      const unsigned char c = static_cast<unsigned char>(m_last);
      if (c < 32 || c >= 127) {
        Fail("Illegal character (code 0x" + Hex2(m_last) + ") in quoted string", IsLineEnd(m_last) && m_last == '\n');
        return kImapOk;
      }
      if (arg.value.size() >= kImapMaxToken) {
        Fail("Argument too long", false);
        return kImapOk;
      }
      arg.value += m_last;
    }
    return Byte();
  }

  int ReadList(ImapArg& arg, int depth) {
    arg.kind = kArgList;
    if (depth > kImapMaxListDepth) {
      Fail("List nested too deeply", false);
      return kImapOk;
    }
    int r = Byte();
    if (r != kImapOk) return r;
    if (m_last == ')') return Byte();
    for (;;) {
      if (IsLineEnd(m_last)) {
        Fail("List argument missing closing parenthesis", m_last == '\n');
        return kImapOk;
      }
      if (++m_argCount > kImapMaxArguments) {
        Fail("Too many arguments", false);
        return kImapOk;
      }
      arg.list.emplace_back();
      if ((r = ReadArgument(arg.list.back(), depth)) != kImapOk) return r;
      if (!m_error.empty()) return kImapOk;
      if (m_last == ')') return Byte();
      if (m_last != ' ') {
        Fail("List argument missing closing parenthesis", m_last == '\n');
        return kImapOk;
      }
      if ((r = Byte()) != kImapOk) return r;
    }
  }

  int ReadLiteral(ImapArg& arg) {
    arg.kind = kArgLiteral;
    uint64_t length = 0;
    bool nonSync = false;
    bool tooLong = false;
    int digits = 0;
    int r = 0;
    for (;;) {
      if ((r = Byte()) != kImapOk) return r;
      if (m_last >= '0' && m_last <= '9') {
        if (++digits > 12) tooLong = true;
        else length = length * 10 + static_cast<uint64_t>(m_last - '0');
      } else if (m_last == '+') {
        nonSync = true;
      } else {
        break;
      }
    }
    if (m_last != '}' || digits == 0) {
      Fail("Illegal character (code 0x" + Hex2(m_last) + ") in literal specifier", false);
      return kImapOk;
    }
    if ((r = Byte()) != kImapOk) return r;
    if (m_last != '\r') {
      Fail("Illegal character (code 0x" + Hex2(m_last) + ") following literal specifier where CR expected", false);
      return kImapOk;
    }
    if ((r = Byte()) != kImapOk) return r;
    if (m_last != '\n') {
      Fail("Illegal character (code 0x" + Hex2(m_last) + ") following literal specifier where LF expected", false);
      return kImapOk;
    }
    // The bound is on all literals of the command together.
    const uint64_t limit = m_s.state == kImapNotAuthenticated ? kImapMaxLiteralBeforeLogin : kImapMaxLiteral;
    if (tooLong || length > limit - std::min(limit, m_literalBytes)) {
      if (!nonSync) {
        // Refused before the client sends a byte: it waits for "+".
        Fail("Literal too large", true);
        return kImapOk;
      }
      // The client sends a non-synchronising literal at once: drop its bytes
      // (in slices, never holding them) to stay in step.
      if (tooLong) {
        m_s.connection.connected = false;
        return kImapClosed;
      }
      char sink[4096];
      for (uint64_t left = length; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof sink));
        if ((r = LiteralBytes(sink, n)) != kImapOk) return r;
        left -= n;
      }
      Fail("Literal too large", false);
      return Byte();
    }
    if (!nonSync && (r = SendLine(m_s, "+ go ahead")) != kImapOk) return r;
    m_literalBytes += length;
    // The buffer grows with the bytes that came, by doubling up to the
    // declared size, never past it.
    const size_t size = static_cast<size_t>(length);
    arg.value.clear();
    while (arg.value.size() < size) {
      const size_t piece = std::min(size - arg.value.size(), kLiteralPiece);
      if (arg.value.capacity() < arg.value.size() + piece) {
        const size_t grown = std::max(arg.value.capacity() * 2, arg.value.size() + kLiteralPiece);
        arg.value.reserve(std::min(size, grown));
      }
      const size_t at = arg.value.size();
      arg.value.resize(at + piece);
      if ((r = LiteralBytes(arg.value.data() + at, piece)) != kImapOk) return r;
    }
    // A literal holds no NUL (RFC 3501 4.3): a name cut at one would
    // log in or name a folder by its first part.
    if (arg.value.find('\0') != std::string::npos) Fail("NUL byte in literal", false);
    return Byte();
  }

  ImapSession& m_s;
  const uint32_t m_commandTimeOut;
  const uint32_t m_literalTimeOut;
  uint64_t m_literalBytes = 0;  // literal bytes of this command so far (declared)
  uint64_t m_commandStart = 0;        // tick count of the command's first byte
  uint64_t m_literalAllowanceMs = 0;  // LiteralTimeout, once the command has a literal
  uint64_t m_literalBytesIn = 0;      // literal bytes received (and dropped) so far
  uint64_t m_literalMs = 0;           // time spent reading literal bytes
  bool m_isInCommand = false;         // a command's first byte came
  char m_last = 0;
  std::string m_error;
  bool m_lineEnded = false;
  size_t m_lineBytes = 0;
  size_t m_argCount = 0;
};

}  // namespace

int ReadCommand(ImapSession& s) {
  Reader reader(s);
  return reader.Read();
}
