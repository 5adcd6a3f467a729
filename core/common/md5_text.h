// core/common/md5_text.h - the MD5 digest of a text as 32 lowercase hex
// digits: the form of the administrator password and of APOP digests.
// Contract: no state between calls; safe on any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

using Md5Digest = std::array<std::uint8_t, 16>;

// The MD5 digest of the bytes of text up to its terminating zero. Requires:
// text is not null.
Md5Digest MD5String(const char* text);
// Writes the 32 lowercase hexadecimal digits of MD5String(text) and a zero
// (33 bytes). 0 on success; -1, writing nothing, when text or buffer is null
// or bufferSize is below 33.
int MD5HexString(const char* text, char* buffer, std::size_t bufferSize);
