// tests/fuzz/automation_fuzz.cpp - late-bound calls into the automation
// library, as a script or another program makes them: the input is a
// little script, one call a line,
//   OBJECT KIND MEMBER ARGUMENT...
// OBJECT is a digit naming an object of the pool (0 a new PelmoraSession,
// 1 a Pelmora, 2 a Logging; every object a call hands back is added), KIND
// is get, put, call or a number (the raw flags), MEMBER a name looked up
// through GetIDsOfNames or "#" and a dispatch id. Arguments: a number
// (long), "s" and a number (short), "d" and a number (double), 'text'
// (a text, up to the next quote), [a,b] (an array of texts), true or false,
// "@" and a digit (an object of the pool), "-" (empty). Out and in-out
// arguments are written back as the caller would see them. The store
// behind it has example.test with alice and bob (password "secret"), and
// the administrator's password is "secret" too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/ardentix_objects.h"
#include "automation/com_base.h"
#include "core/common/md5_text.h"
#include "core/settings.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kRunsPerStore = 200;
constexpr std::size_t kMaxCalls = 64;
constexpr std::size_t kMaxPool = 10;
constexpr std::size_t kMaxArguments = 8;

struct AutomationEnvironment {
  AutomationEnvironment() { SetAdministrator(); }
  void SetAdministrator() {
    char digest[33] = {};
    if (MD5HexString(kFuzzPassword, digest, sizeof digest) != 0 ||
        RegWriteSetting("General", "Administrator", kRegString, digest, sizeof digest) != 1) {
      FuzzSetupFailed("administrator password");
    }
  }
  FuzzStore store;
  int runs = 0;
};

std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size && lines.size() <= kMaxCalls; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else if (data[i] != '\r') {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  if (lines.size() > kMaxCalls) lines.resize(kMaxCalls);
  return lines;
}

// Splits a line into words; a quoted text is one word with its quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (line[i] == '\'') {
      end = line.find('\'', i + 1);
      end = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (end < line.size() && line[end] != ' ') ++end;
    }
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

int32_t Number(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

CVariant Argument(const std::string& word, const std::vector<ComPtr<IDispatch>>& pool) {
  if (word.empty() || word == "-") return CVariant();
  if (word.front() == '\'') return CVariant::Text(word.substr(1, word.size() >= 2 && word.back() == '\'' ? word.size() - 2 : std::string::npos));
  if (word == "true" || word == "false") return CVariant::Bool(word == "true");
  if (word.front() == 's') return CVariant::Short(static_cast<int16_t>(Number(word.substr(1))));
  if (word.front() == 'd') return CVariant::Double(std::strtod(word.c_str() + 1, nullptr));
  if (word.front() == '@') {
    const std::size_t n = static_cast<std::size_t>(Number(word.substr(1)));
    return CVariant::Dispatch(n < pool.size() ? pool[n].Get() : nullptr);
  }
  if (word.front() == '[') {
    std::vector<std::string> texts(1);
    for (std::size_t i = 1; i < word.size() && word[i] != ']'; ++i) {
      if (word[i] == ',') {
        texts.emplace_back();
      } else {
        texts.back() += word[i];
      }
    }
    return CVariant::Texts(texts);
  }
  return CVariant::Long(Number(word));
}

uint16_t Flags(const std::string& kind) {
  if (kind == "get") return DISPATCH_PROPERTYGET;
  if (kind == "put") return DISPATCH_PROPERTYPUT;
  if (kind == "call") return DISPATCH_METHOD;
  return static_cast<uint16_t>(Number(kind));
}

void Keep(std::vector<ComPtr<IDispatch>>& pool, const CVariant& value) {
  if (value.vt != VT_DISPATCH || !value.pdispVal) return;
  if (pool.size() < kMaxPool) {
    pool.push_back(value.pdispVal);
  } else {
    pool.back() = value.pdispVal;
  }
}

void Call(std::vector<ComPtr<IDispatch>>& pool, const std::vector<std::string>& words) {
  if (words.size() < 3) return;
  const std::size_t n = static_cast<std::size_t>(Number(words[0]));
  if (n >= pool.size() || !pool[n]) return;
  IDispatch* object = pool[n].Get();
  DISPID id = DISPID_UNKNOWN;
  if (words[2].front() == '#') {
    id = Number(words[2].substr(1));
  } else if (FAILED(object->GetIDsOfNames(IID_NULL, &words[2], 1, 0, &id))) {
    return;
  }
  std::vector<CVariant> args;
  for (std::size_t i = 3; i < words.size() && args.size() < kMaxArguments; ++i) args.push_back(Argument(words[i], pool));
  CVariant result;
  uint32_t argErr = 0;
  object->Invoke(id, IID_NULL, 0, Flags(words[1]), args, &result, &argErr);
  Keep(pool, result);
  for (const CVariant& arg : args) Keep(pool, arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AutomationEnvironment environment;
  // Added domains and boxes and changed settings go now and then.
  if (++environment.runs % kRunsPerStore == 0) {
    environment.store.Rebuild();
    environment.SetAdministrator();
  }
  std::vector<ComPtr<IDispatch>> pool(3);
  if (CreatePelmoraSessionObject(IID_IDispatch, pool[0].PutVoid()) != S_OK ||
      CreatePelmoraObject(IID_IDispatch, pool[1].PutVoid()) != S_OK ||
      CreateLoggingObject(IID_IDispatch, pool[2].PutVoid()) != S_OK) {
    FuzzSetupFailed("automation objects");
  }
  for (const std::string& line : SplitLines(data, size)) Call(pool, Words(line));
  return 0;
}
