// core/common/auth_challenge.h - the texts a server hands a client to be
// digested with its password: the APOP timestamp of the POP3 greeting
// (RFC 1939 7) and the CRAM-MD5 challenges of SMTP and IMAP (RFC 2195).
// Contract: any thread. Every text this process makes is one it never made
// before, and none can be told in advance: a digest seen once is no use
// for any other session.
#pragma once
#include <cstddef>
#include <string>

// "<count.random@host>": the process's count of challenges made (from 1)
// and 64 bits of the system's random generator, both as decimal numbers,
// then the host; cut at `maxLength` characters (the host gives way first:
// the numbers and "<" take at most 43). When the generator cannot be read
// the text is still unique (the count) and `isRandom` says so.
std::string MakeAuthChallenge(const std::string& host, size_t maxLength, bool* isRandom = nullptr);
