// core/common/pelmora_cipher_main.cpp - pelmora-cipher: enciphers and
// deciphers a stored password the way the server's settings and password
// files keep it (Base64 text) or the way the store keeps it (one 32-byte
// block, shown as 64 hex digits).
//   pelmora-cipher encipher [--store] [PASSWORD]
//   pelmora-cipher decipher [--store] TEXT
// Without PASSWORD, one line is read from standard input, so the password
// need not appear in the process list. Exit status 0 on success, 1 when the
// input is refused (with the reason on standard error), 2 on a usage error.
#include <cryptopp/hex.h>

#include <iostream>
#include <string>

#include "core/common/cipher_keys.h"
#include "core/common/password_cipher.h"

namespace {

int Usage() {
  std::cerr << "usage: pelmora-cipher encipher [--store] [PASSWORD]\n"
               "       pelmora-cipher decipher [--store] TEXT\n"
               "  default form: the server's Base64 text; --store: the store's 32-byte block in hex\n";
  return 2;
}

std::string ToHex(const CipherBlock& block) {
  CryptoPP::HexEncoder encoder(nullptr, /*uppercase=*/false);
  encoder.Put(block.data(), block.size());
  encoder.MessageEnd();
  std::string hex(static_cast<std::size_t>(encoder.MaxRetrievable()), '\0');
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(hex.data()), hex.size());
  return hex;
}

bool FromHex(const std::string& hex, CipherBlock& block) {
  if (hex.size() != 2 * block.size() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  CryptoPP::HexDecoder decoder;
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(hex.data()), hex.size());
  decoder.MessageEnd();
  return decoder.Get(block.data(), block.size()) == block.size();
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  int next = 2;
  const bool store = argc > next && std::string(argv[next]) == "--store";
  if (store) ++next;
  if (argc > next + 1) return Usage();
  std::string input;
  if (argc == next + 1) {
    input = argv[next];
  } else if (!std::getline(std::cin, input)) {
    input.clear();
  }
  std::string error;
  if (command == "encipher") {
    if (store) {
      CipherBlock block{};
      if (EncipherPasswordBlock(input, kStoreKeyText, block, &error) == 0) {
        std::cerr << "pelmora-cipher: " << error << "\n";
        return 1;
      }
      std::cout << ToHex(block) << "\n";
      return 0;
    }
    std::string stored;
    if (EncipherPasswordText(input, kServerKeyText, stored, &error) == 0) {
      std::cerr << "pelmora-cipher: " << error << "\n";
      return 1;
    }
    std::cout << stored << "\n";
    return 0;
  }
  if (command == "decipher") {
    if (store) {
      CipherBlock block{};
      if (!FromHex(input, block)) {
        std::cerr << "pelmora-cipher: a stored block is 64 hexadecimal digits\n";
        return 1;
      }
      std::cout << DecipherPasswordBlock(block, kStoreKeyText) << "\n";
      return 0;
    }
    std::string password;
    if (DecipherPasswordText(input, kServerKeyText, password, &error) == 0) {
      std::cerr << "pelmora-cipher: " << error << "\n";
      return 1;
    }
    std::cout << password << "\n";
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pelmora-cipher: " << e.what() << "\n";
    return 1;
  }
}
