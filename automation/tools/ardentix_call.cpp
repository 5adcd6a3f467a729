// automation/tools/ardentix_call.cpp - ardentix-call: creates automation
// objects by program id (or class id) and calls their members by name
// through the late-binding path, as a scripting client does.
//
// Usage: ardentix-call [-k] STATEMENT...
//        ardentix-call -RegServer LIBRARY | -UnregServer LIBRARY
// Each statement is one argument:
//   NAME = new CLASS              create an object (program id or {class id})
//   [NAME =] OBJECT.MEMBER [ARG]...  call a method or read a property; an
//                                 object result can be kept as NAME
//   OBJECT.MEMBER = VALUE         set a property
// Arguments are converted to the member's parameter types: numbers, texts
// ("..." with \" and \\ inside), true/false, [a, b] for a list of texts, or
// the name of a kept object. Out parameters other than the result are not
// given; they are printed after it. Each call prints one line:
//   OBJECT.MEMBER: RESULT [value]...
// The run stops at the first result other than S_OK unless -k is given.
// Exit status: 0 every result S_OK, 1 a result was S_FALSE, 2 a call
// failed, 64 a statement could not be read.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "automation/class_registry.h"
#include "automation/com_base.h"
#include "automation/dispatch_table.h"
#include "platform/dynamic_library.h"

namespace {

// Turns command-line statements into late-bound calls, and the results they give into one exit
// status. main deals with help and registration first, then hands each remaining argument to one
// CCaller, whose Run splits it with Tokenize and passes it to Create or Call. Objects are kept by
// name in m_objects, so a statement can use only the names that earlier ones have kept. Call reads
// the parameter types from the object's own type information, converts the tokens to them, invokes
// the member and prints the outcome through ValueText.
constexpr int kExitFalse = 1;
// main keeps the highest status it has seen, so a failed call needs a greater value than S_FALSE.
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: ardentix-call [-k] STATEMENT...\n"
    "       ardentix-call -RegServer LIBRARY | -UnregServer LIBRARY\n"
    "       ardentix-call --help\n";

constexpr const char* kHelp =
    "\n"
    "Creates automation objects and calls their members by name, as a scripting client does.\n"
    "Each statement is one argument:\n"
    "  NAME = new CLASS                 create an object (program id or {class id})\n"
    "  [NAME =] OBJECT.MEMBER [ARG]...  call a method or read a property; an object result can be kept\n"
    "  OBJECT.MEMBER = VALUE            set a property\n"
    "Arguments: numbers, texts (\"...\" with \\\" and \\\\ inside), true/false, [a, b] for a list of texts,\n"
    "or the name of a kept object. Each call prints OBJECT.MEMBER: RESULT [value]...\n"
    "  -k                   go on after a result other than S_OK\n"
    "  -RegServer LIBRARY   register the automation library's classes (-UnregServer: remove them)\n"
    "Exit status: 0 every result S_OK, 1 a result was S_FALSE, 2 a call failed, 64 wrong command line\n"
    "or a statement that cannot be read.\n";

// One piece of a statement. isQuoted keeps a quoted = or new from being taken as syntax. For a
// list, text stays empty and the items are in list.
struct Token {
  std::string text;
  bool isQuoted = false;
  bool isList = false;
  std::vector<std::string> list;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A quoted text starting at s[i] == '"'; i ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& i, std::string& out) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    // The backslash is dropped and the next character taken as it is, so \" does not end the text.
    // A backslash at the very end of the statement is kept, but the quote is then still open and
    // the result is false.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return false;
}

// Splits at blanks and at =, so x=new C gives the four tokens x, =, new and C. A quote or bracket
// has its meaning only at the start of a token. Each pass takes at least one character, which is
// what ends the loop. On false, tokens may already hold the pieces before the fault.
bool Tokenize(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  size_t i = 0;
  while (true) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return true;
    Token t;
    if (s[i] == '"') {
      t.isQuoted = true;
      if (!ReadQuoted(s, i, t.text)) {
        error = "a text without its closing quote";
        return false;
      }
    } else if (s[i] == '[') {
      t.isList = true;
      ++i;
      // Commas and blanks both just separate, so [a,,b] and [a b] each give two items; an empty
      // item has to be written as "".
      while (true) {
        while (i < s.size() && (IsBlank(s[i]) || s[i] == ',')) ++i;
        if (i >= s.size()) {
          error = "a list without its closing bracket";
          return false;
        }
        if (s[i] == ']') {
          ++i;
          break;
        }
        std::string item;
        if (s[i] == '"') {
          if (!ReadQuoted(s, i, item)) {
            error = "a text without its closing quote";
            return false;
          }
        } else {
          while (i < s.size() && !IsBlank(s[i]) && s[i] != ',' && s[i] != ']') item += s[i++];
        }
        t.list.push_back(item);
      }
    } else if (s[i] == '=') {
      t.text = "=";
      ++i;
    } else {
      while (i < s.size() && !IsBlank(s[i]) && s[i] != '=') t.text += s[i++];
    }
    tokens.push_back(std::move(t));
  }
}

// A line feed is written as the two characters \n, so a text that contains one stays on the single
// line a call prints.
std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string ValueText(const CVariant& v) {
  switch (v.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_I2:
    case VT_I4:
    case VT_ERROR: return std::to_string(v.lVal);
    case VT_BOOL: return v.lVal != 0 ? "true" : "false";
    case VT_R8:
    case VT_DATE: {
      CVariant text;
      return SUCCEEDED(ChangeVariantType(v, VT_BSTR, text)) ? text.bstrVal : "?";
    }
    case VT_BSTR: return Escaped(v.bstrVal);
    case VT_ARRAY_BSTR: {
      std::string out = "[";
      for (size_t i = 0; i < v.bstrArray.size(); ++i) out += (i == 0 ? "" : ", ") + Escaped(v.bstrArray[i]);
      return out + "]";
    }
    case VT_DISPATCH: {
      if (!v.pdispVal) return "(nothing)";
      const DispInterface* info = nullptr;
      if (SUCCEEDED(v.pdispVal->GetTypeInfo(0, 0, &info)) && info != nullptr) return "(object " + info->name + ")";
      return "(object)";
    }
    case VT_UNKNOWN: return v.punkVal ? "(object)" : "(nothing)";
    default: return "?";
  }
}

class CCaller {
 public:
  // 0, or the exit status the statement calls for.
  int Run(const std::string& statement) {
    std::vector<Token> tokens;
    std::string error;
    if (!Tokenize(statement, tokens, error)) return Usage(statement, error);
    if (tokens.empty()) return Usage(statement, "an empty statement");
    std::string keep;
    // The dot tells the two uses of = apart: d = v.GetDomain x keeps the result as d, while d.Name
    // = x leaves keep empty and becomes a property set below. Once both tokens are removed, the
    // rest reads the same with or without a name.
    if (tokens.size() >= 2 && tokens[1].text == "=" && !tokens[1].isQuoted &&
        tokens[0].text.find('.') == std::string::npos) {
      keep = tokens[0].text;
      tokens.erase(tokens.begin(), tokens.begin() + 2);
      if (tokens.empty()) return Usage(statement, "nothing after =");
    }
    if (!tokens[0].isQuoted && tokens[0].text == "new") {
      if (keep.empty() || tokens.size() != 2) return Usage(statement, "NAME = new CLASS");
      return Create(keep, tokens[1].text);
    }
    const std::string& target = tokens[0].text;
    const size_t dot = target.find('.');
    if (tokens[0].isQuoted || dot == std::string::npos) return Usage(statement, "OBJECT.MEMBER expected");
    // Both parts are copied here because target refers to tokens[0], which the erase below
    // removes.
    const std::string objectName = target.substr(0, dot);
    const std::string member = target.substr(dot + 1);
    tokens.erase(tokens.begin());
    bool isPut = false;
    if (!tokens.empty() && tokens[0].text == "=" && !tokens[0].isQuoted) {
      if (!keep.empty() || tokens.size() != 2) return Usage(statement, "OBJECT.MEMBER = VALUE");
      isPut = true;
      tokens.erase(tokens.begin());
    }
    return Call(keep, objectName, member, isPut, tokens);
  }

 private:
  int Usage(const std::string& statement, const std::string& why) {
    std::cerr << "ardentix-call: cannot read \"" << statement << "\": " << why << std::endl;
    return kExitUsage;
  }

  static int StatusOf(HRESULT hr) { return hr == S_OK ? 0 : SUCCEEDED(hr) ? kExitFalse : kExitFailed; }

  int Create(const std::string& name, const std::string& className) {
    CLSID clsid;
    HRESULT hr = CLSIDFromName(className, &clsid);
    ComPtr<IDispatch> object;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, IID_IDispatch, object.PutVoid());
    std::cout << name << " = new " << className << ": " << HResultName(hr) << std::endl;
    // A name used again gets the new object; after a failed creation it still stands for its
    // former one.
    if (SUCCEEDED(hr)) m_objects[name] = object;
    return StatusOf(hr);
  }

  // Fills out from one token, as the parameter's type demands. An object parameter takes only the
  // unquoted name of a kept object, and a list parameter only a bracketed list. Other types are
  // converted from the text, where quoting makes no difference: 12 and "12" give the same value.
  bool Convert(const Token& t, const ParamInfo& p, CVariant& out) {
    if (p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) {
      auto it = m_objects.find(t.text);
      if (t.isQuoted || it == m_objects.end()) return false;
      out = CVariant::Dispatch(it->second.Get());
      return true;
    }
    if (p.vt == VT_ARRAY_BSTR) {
      if (!t.isList) return false;
      out = CVariant::Texts(t.list);
      return true;
    }
    if (t.isList) return false;
    return SUCCEEDED(ChangeVariantType(CVariant::Text(t.text), p.vt, out));
  }

  int Call(const std::string& keep, const std::string& objectName, const std::string& member, bool isPut,
           const std::vector<Token>& args) {
    const std::string label = objectName + "." + member;
    auto it = m_objects.find(objectName);
    if (it == m_objects.end()) return Usage(label, "no object named " + objectName);
    // A reference of its own, since keeping the result may replace this very map entry, as in b =
    // b.Next.
    ComPtr<IDispatch> object = it->second;
    const DispInterface* info = nullptr;
    if (FAILED(object->GetTypeInfo(0, 0, &info)) || info == nullptr) return Usage(label, "the object tells no members");
    const MemberInfo* chosen = nullptr;
    for (const MemberInfo* m : info->Named(member)) {
      // A property can have a read member and a set member under one name, and isPut picks between
      // them. If several members fit, the last one is taken.
      if (isPut ? m->kind == MemberKind::kPropPut : m->kind != MemberKind::kPropPut) chosen = m;
    }
    if (chosen == nullptr) return Usage(label, info->name + " has no " + (isPut ? "settable " : "") + member);
    std::vector<CVariant> values;
    size_t next = 0;
    // Indexes rather than pointers, because values may move its elements as it grows.
    std::vector<size_t> outs;
    // Builds values in declared order while next counts the arguments given. For the parameters
    // in, out, in-out and result with the arguments 5 7, values becomes 5, empty, 7 and outs
    // becomes 1, 2. The result parameter gets no place in values, since Invoke delivers it
    // separately.
    for (size_t i = 0; i < chosen->params.size(); ++i) {
      const ParamInfo& p = chosen->params[i];
      if (p.isRetval) continue;
      if (p.dir == ParamDir::kOut) {
        outs.push_back(values.size());
        values.emplace_back();
        continue;
      }
      if (next >= args.size()) return Usage(label, "too few arguments");
      CVariant v;
      if (!Convert(args[next], p, v)) return Usage(label, "argument " + std::to_string(next + 1) + " is no " + p.typeName);
      if (p.dir == ParamDir::kInOut) outs.push_back(values.size());
      values.push_back(std::move(v));
      ++next;
    }
    if (next != args.size()) return Usage(label, "too many arguments");
    CVariant result;
    uint32_t argErr = 0;
    const HRESULT hr = object->Invoke(chosen->dispid, IID_NULL, 0, static_cast<uint16_t>(chosen->kind), values,
                                      &result, &argErr);
    std::string line = label + ": " + HResultName(hr);
    if (SUCCEEDED(hr)) {
      if (result.vt != VT_EMPTY) line += " " + ValueText(result);
      for (size_t o : outs) line += " " + ValueText(values[o]);
    }
    std::cout << line << std::endl;
    // After S_FALSE the name keeps its former object. If the result is no object, the member has
    // already run and its line is printed, yet the statement still ends with the usage status.
    if (!keep.empty() && hr == S_OK) {
      if (result.vt != VT_DISPATCH || !result.pdispVal) return Usage(label, "no object to keep as " + keep);
      m_objects[keep] = result.pdispVal;
    }
    return StatusOf(hr);
  }

  // Each entry holds a reference, so a kept object lives at least until its name is reused or the
  // CCaller is destroyed.
  std::map<std::string, ComPtr<IDispatch>> m_objects;
};

// Runs the library's own exported entry point; a value of which other than "register" selects the
// unregistering one. module has to stay in scope until function returns, because the pointer leads
// into the loaded library. Unlike StatusOf, this counts S_FALSE as a failure.
int RunRegistration(const std::string& which, const std::string& library) {
  platform::DynamicLibrary module;
  if (!module.Load(library)) {
    std::cerr << "ardentix-call: " << library << " cannot be loaded: " << module.LastError() << std::endl;
    return kExitFailed;
  }
  const char* entry = which == "register" ? "DllRegisterServer" : "DllUnregisterServer";
  auto function = module.Function<DllRegisterServerFunction>(entry);
  if (function == nullptr) {
    std::cerr << "ardentix-call: " << library << " has no " << entry << std::endl;
    return kExitFailed;
  }
  const HRESULT hr = function();
  std::cout << entry << ": " << HResultName(hr) << std::endl;
  return hr == S_OK ? 0 : kExitFailed;
}

// Only a is mapped, and only its letters A to Z, so b must be given in lower case.
bool SameNoCase(const std::string& a, const char* b) {
  std::string lower;
  for (char c : a) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == b;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
      std::cerr << kUsage;
      return kExitUsage;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << kUsage << kHelp;
      return 0;
    }
    // Without exactly one library after it, the option falls through and is read as a statement;
    // -RegServer alone has no dot and ends with status 64.
    if (args.size() == 2 && (SameNoCase(args[0], "-regserver") || SameNoCase(args[0], "/regserver")))
      return RunRegistration("register", args[1]);
    if (args.size() == 2 && (SameNoCase(args[0], "-unregserver") || SameNoCase(args[0], "/unregserver")))
      return RunRegistration("unregister", args[1]);
    bool keepGoing = false;
    if (args[0] == "-k") {
      keepGoing = true;
      args.erase(args.begin());
    }
    CCaller caller;
    int worst = 0;
    for (const std::string& statement : args) {
      const int status = caller.Run(statement);
      // An unreadable statement ends the run even with -k, whatever worst holds by then.
      if (status == kExitUsage) return status;
      // With -k, the statuses 1, 2, 0 give 2; without it the run ends at the first 1.
      worst = std::max(worst, status);
      if (status != 0 && !keepGoing) break;
    }
    return worst;
  } catch (const std::exception& e) {
    std::cerr << "ardentix-call: " << e.what() << std::endl;
    return kExitFailed;
  }
}
