// app/control_server_wire.h - the frames of the local control channel:
// dispatch calls by class, member name and dispatch id, their replies and
// the events a server sends to an advised client.
// Contract: a frame is a 32-bit little-endian length, then that many
// bytes: a kind byte ('C' call, 'R' reply, 'E' event) and typed values.
// Decoding never trusts the peer: a frame over kMaxControlFrame, a value
// that runs past the frame or an unknown tag is refused (false).
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/socket.h"

using HRESULT = int32_t;
inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kDispEUnknownName = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT kDispEBadParamCount = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT kDispETypeMismatch = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT kClassENotAvailable = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT kConnectECannotConnect = static_cast<HRESULT>(0x80040202u);
inline constexpr int16_t kVariantTrue = -1;
inline constexpr int16_t kVariantFalse = 0;

inline constexpr uint32_t kMaxControlFrame = 4 * 1024 * 1024;
// The Logging class's event: a new log line (one 32-bit handle).
inline constexpr int32_t kDispIdLogLineAdded = 1;

// A value of a call: empty, a 32-bit integer, a boolean (VARIANT_BOOL), a
// text or an array of texts.
struct DispBool {
  int16_t value = kVariantFalse;
  bool operator==(const DispBool&) const = default;
};
using DispValue = std::variant<std::monostate, int32_t, DispBool, std::string, std::vector<std::string>>;

// How a member is invoked.
enum class InvokeKind : uint8_t { kMethod = 1, kPropertyGet = 2, kPropertyPut = 4 };

struct ControlFrame {
  char kind = 'C';                 // 'C', 'R' or 'E'
  std::string className;           // call: "Pelmora" or "Logging" (or a class id)
  std::string member;              // call and event: the member's name ("" = by dispatch id)
  int32_t dispId = 0;
  InvokeKind invoke = InvokeKind::kMethod;
  HRESULT result = kSOk;           // reply
  std::vector<DispValue> values;   // arguments, or the reply's out values
};

std::string EncodeControlFrame(const ControlFrame& frame);
// Decodes the bytes after the length word.
bool DecodeControlFrame(const std::string& bytes, ControlFrame& frame);

// Writes a frame; false when the peer is gone or the time ran out.
bool WriteControlFrame(platform::SocketHandle s, const ControlFrame& frame, int timeoutMs);
// 1 a frame, 0 the peer closed, -1 time-out before any byte (`idle` set)
// or a broken or refused frame.
int ReadControlFrame(platform::SocketHandle s, ControlFrame& frame, int timeoutMs, bool* idle = nullptr);
