// protocols/dns_message.h - the DNS message format: building a question,
// reading names and records out of a reply.
// Contract: every reader takes the reply's bytes and size and never looks
// outside them: a length, count or name pointer that leads past the reply,
// a pointer loop or an overlong name makes the read fail (false), whatever
// the bytes hold. Names are texts with the usual escapes ("\." for a dot
// inside a label, "\DDD" for a byte outside printable ASCII), without the
// trailing dot; the root is the empty text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeCname = 5;
inline constexpr uint16_t kDnsTypeMx = 15;
inline constexpr uint16_t kDnsClassIn = 1;

inline constexpr size_t kDnsHeaderSize = 12;
inline constexpr size_t kDnsMaxUdpReply = 512;
inline constexpr size_t kDnsMaxWireName = 255;
inline constexpr size_t kDnsMaxLabel = 63;

// Header flag bits in the 16-bit word at bytes 2-3.
inline constexpr uint16_t kDnsFlagResponse = 0x8000;
inline constexpr uint16_t kDnsFlagTruncated = 0x0200;
inline constexpr uint16_t kDnsFlagRecursionDesired = 0x0100;

// Response codes (low four bits of the flags).
inline constexpr int kDnsRcodeNoError = 0;
inline constexpr int kDnsRcodeNameError = 3;

// 1 when the text is four decimal numbers of 0-255 joined by dots.
bool DnsParseDottedQuad(const std::string& text, platform::Ipv4Bytes& address);
// "%u.%u.%u.%u.IN-ADDR.ARPA." from the last byte of the address to the first.
std::string DnsReverseName(const platform::Ipv4Bytes& address);

// Appends the wire form of the name. Fails on an empty label, a label over
// 63 bytes, an escape above 255 or a wire form of 256 bytes or more.
bool DnsEncodeName(const std::string& name, std::vector<uint8_t>& out);

// A standard query with one question; a dotted quad is asked as its
// reverse name. False when the name can't be encoded.
bool DnsBuildQuery(uint16_t id, const std::string& name, uint16_t type, bool recursionDesired,
                   std::vector<uint8_t>& out);


// Reads the name at offset. text gets the printed name; next gets the
// offset after the name where it starts (after its first pointer, if any).
bool DnsExpandName(const uint8_t* msg, size_t length, size_t offset, std::string& text, size_t& next);
// next := the offset after the name at offset, without reading it out.
bool DnsSkipName(const uint8_t* msg, size_t length, size_t offset, size_t& next);

// ASCII case-insensitive equality of two names.
bool DnsNamesEqual(const std::string& a, const std::string& b);
