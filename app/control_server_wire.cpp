// app/control_server_wire.cpp - encoding and reading control frames.
#include "app/control_server_wire.h"

#include "platform/local_socket.h"

namespace {

enum Tag : uint8_t { kTagEmpty = 0, kTagInt = 1, kTagBool = 2, kTagText = 3, kTagTexts = 4 };

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
  bool U8(uint8_t& v) {
    if (m_pos + 1 > m_bytes.size()) return false;
    v = static_cast<uint8_t>(m_bytes[m_pos++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (m_bytes.size() - m_pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(m_bytes[m_pos + i])) << (8 * i);
    m_pos += 4;
    return true;
  }
  bool Text(std::string& v) {
    uint32_t n;
    if (!U32(n) || m_bytes.size() - m_pos < n) return false;
    v.assign(m_bytes, m_pos, n);
    m_pos += n;
    return true;
  }
  bool AtEnd() const { return m_pos == m_bytes.size(); }
  size_t Left() const { return m_bytes.size() - m_pos; }

 private:
  const std::string& m_bytes;
  size_t m_pos = 0;
};

}  // namespace

std::string EncodeControlFrame(const ControlFrame& f) {
  std::string out;
  out += f.kind;
  PutText(out, f.className);
  PutText(out, f.member);
  PutU32(out, static_cast<uint32_t>(f.dispId));
  out += static_cast<char>(f.invoke);
  PutU32(out, static_cast<uint32_t>(f.result));
  PutU32(out, static_cast<uint32_t>(f.values.size()));
  for (const DispValue& v : f.values) {
    if (std::holds_alternative<int32_t>(v)) {
      out += static_cast<char>(kTagInt);
      PutU32(out, static_cast<uint32_t>(std::get<int32_t>(v)));
    } else if (std::holds_alternative<DispBool>(v)) {
      out += static_cast<char>(kTagBool);
      PutU32(out, static_cast<uint32_t>(static_cast<int32_t>(std::get<DispBool>(v).value)));
    } else if (std::holds_alternative<std::string>(v)) {
      out += static_cast<char>(kTagText);
      PutText(out, std::get<std::string>(v));
    } else if (std::holds_alternative<std::vector<std::string>>(v)) {
      const auto& texts = std::get<std::vector<std::string>>(v);
      out += static_cast<char>(kTagTexts);
      PutU32(out, static_cast<uint32_t>(texts.size()));
      for (const std::string& t : texts) PutText(out, t);
    } else {
      out += static_cast<char>(kTagEmpty);
    }
  }
  return out;
}

bool DecodeControlFrame(const std::string& bytes, ControlFrame& f) {
  Reader r(bytes);
  uint8_t kind = 0, invoke = 0;
  uint32_t dispId = 0, result = 0, count = 0;
  if (!r.U8(kind) || (kind != 'C' && kind != 'R' && kind != 'E')) return false;
  if (!r.Text(f.className) || !r.Text(f.member) || !r.U32(dispId) || !r.U8(invoke) || !r.U32(result) ||
      !r.U32(count))
    return false;
  if (invoke != 1 && invoke != 2 && invoke != 4) return false;
  if (count > r.Left()) return false;  // every value takes at least one byte
  f.kind = static_cast<char>(kind);
  f.dispId = static_cast<int32_t>(dispId);
  f.invoke = static_cast<InvokeKind>(invoke);
  f.result = static_cast<HRESULT>(result);
  f.values.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t tag = 0;
    if (!r.U8(tag)) return false;
    switch (tag) {
      case kTagEmpty: f.values.emplace_back(); break;
      case kTagInt: {
        uint32_t v;
        if (!r.U32(v)) return false;
        f.values.emplace_back(static_cast<int32_t>(v));
        break;
      }
      case kTagBool: {
        uint32_t v;
        if (!r.U32(v)) return false;
        f.values.emplace_back(DispBool{static_cast<int16_t>(static_cast<int32_t>(v) != 0 ? kVariantTrue : kVariantFalse)});
        break;
      }
      case kTagText: {
        std::string t;
        if (!r.Text(t)) return false;
        f.values.emplace_back(std::move(t));
        break;
      }
      case kTagTexts: {
        uint32_t n;
        if (!r.U32(n) || n > r.Left() / 4) return false;
        std::vector<std::string> texts(n);
        for (std::string& t : texts) {
          if (!r.Text(t)) return false;
        }
        f.values.emplace_back(std::move(texts));
        break;
      }
      default: return false;
    }
  }
  return r.AtEnd();
}

bool WriteControlFrame(platform::SocketHandle s, const ControlFrame& frame, int timeoutMs) {
  const std::string body = EncodeControlFrame(frame);
  if (body.size() > kMaxControlFrame) return false;
  std::string out;
  PutU32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return platform::SendAllBytes(s, out.data(), out.size(), timeoutMs);
}

int ReadControlFrame(platform::SocketHandle s, ControlFrame& frame, int timeoutMs, bool* idle) {
  if (idle) *idle = false;
  unsigned char head[4];
  bool timedOut = false;
  int rc = platform::ReceiveAllBytes(s, head, 4, timeoutMs, &timedOut);
  if (rc != 1) {
    if (idle) *idle = timedOut;
    return rc;
  }
  const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  if (length == 0 || length > kMaxControlFrame) return -1;
  std::string body(length, '\0');
  // A frame that started arrives whole within a generous bound.
  if (platform::ReceiveAllBytes(s, body.data(), length, 10000) != 1) return -1;
  return DecodeControlFrame(body, frame) ? 1 : -1;
}
