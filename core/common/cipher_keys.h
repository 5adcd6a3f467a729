// core/common/cipher_keys.h - the key texts of the stored-password cipher,
// one per deliverable that keeps passwords.
// Contract: NEVER CHANGE THESE TEXTS. Every password already stored (the
// server's settings values and password files, the store's domain, box and
// relay-server records) was enciphered under them; a changed text makes
// every one of those passwords unreadable. Only the first 12 bytes enter the
// key (key length 96), so the two deliverables encipher under different keys.
#pragma once
#include <string_view>

// The server program: Base64 texts in the settings and the ".pwd" files.
inline constexpr const char kServerKeyText[] =
    "Pelmora mail server: stored password key. Every enciphered password kept in the settings or the "
    "password files depends on this text";
// The store library: one binary 32-byte block per record.
inline constexpr const char kStoreKeyText[] =
    "Vaultry message store: stored password key. Box, domain and relay passwords in the store tables all "
    "depend on it.";

static_assert(std::string_view(kServerKeyText).size() == 131);
static_assert(std::string_view(kStoreKeyText).size() == 113);
