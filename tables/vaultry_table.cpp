// tables/vaultry_table.cpp - vaultry-table: look into and change a table.
// Usage: vaultry-table COMMAND TABLE [ARGS]
//   create TABLE NAME:TYPE:LEN[:DEC]... [--layout 25|30] [--block SIZE]
//          [--tag NAME=EXPRESSION[;FILTER]]...   tags of a production index
//   append TABLE NAME=VALUE...        memo fields take their value too
//   append-many TABLE COUNT WHO       COUNT records (SEQ, WHO, NOTE memo),
//                                     each under the append lock
//   list TABLE                        one line per record
//   dump TABLE [RECNO]                every field and memo value
//   delete TABLE RECNO | pack TABLE | compress TABLE
//   check TABLE                       count and every record's SEQ/WHO
//   index-check TABLE [--mend]        the index against the table
//                                     (d4indexCheck), then every record
//                                     sought in every tag by its own key;
//                                     prints "agrees" or "damaged: WHY";
//                                     --mend rebuilds a damaged index under
//                                     the table's lock, as the store's
//                                     opening does, and prints "mended"
//   memo-churn TABLE WHO FIRST LAST MS [WRITES]
//                                     for MS milliseconds (or until WRITES
//                                     writes) rewrites the NOTE memo of
//                                     random records FIRST..LAST (GEN
//                                     counts each record's writes; the text
//                                     is MemoChurnText); prints one line
//                                     "RECNO GEN BLOCK" per write
//   lock TABLE RECNO [--attempts N] [--hold-ms N] [--ready FILE]
//                                     exit 0 locked, 50 refused
//   lockquery TABLE OFFSET LENGTH     prints "locked" or "free"
// Exit codes: 0 success, 1 usage, 2 engine error, 3 damage found (check,
// index-check), 50 locked by another.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "tables/d4all.h"
#include "tables/expr4.h"
#include "tables/index4.h"

namespace {

void LogToStderr(int, const char* text) { std::cerr << "vaultry-table: " << text << "\n"; }

int Usage() {
  std::cerr
      << "usage: vaultry-table create|append|append-many|list|dump|delete|pack|compress|check|index-check|"
         "memo-churn|lock|lockquery TABLE [ARGS]\n";
  return 1;
}

std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

std::string FieldText(FIELD4* field) {
  switch (field->type) {
    case 'M':
    case 'G': {
      unsigned len = f4memoLen(field);
      return std::string(f4memoPtr(field), len);
    }
    case 'I':
    case 'P':
    case 'Q':
    case 'R':
      return std::to_string(f4long(field));
    case 'B': {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", f4decimals(field), f4double(field));
      return buf;
    }
    case 'Y':
      return f4currency(field, 4);
    case 'T':
      return f4dateTime(field);
    default:
      return Trimmed(f4ptr(field), f4len(field));
  }
}

int Fail(CODE4& cb) {
  int code = cb.errorCode;
  std::cerr << "vaultry-table: error " << code << " (" << error4text(code) << ")\n";
  return 2;
}

int Create(CODE4& cb, const std::string& table, int argc, char** argv) {
  std::vector<std::string> names;
  std::vector<FIELD4INFO> infos;
  std::vector<std::string> tagTexts;  // name, expression, filter by turns
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--tag" && i + 1 < argc) {
      std::string tag = argv[++i];
      size_t eq = tag.find('=');
      if (eq == std::string::npos) return Usage();
      size_t semi = tag.find(';', eq);
      tagTexts.push_back(tag.substr(0, eq));
      tagTexts.push_back(tag.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1));
      tagTexts.push_back(semi == std::string::npos ? std::string() : tag.substr(semi + 1));
      continue;
    }
    if (arg == "--layout" && i + 1 < argc) {
      cb.compatibility = std::atoi(argv[++i]);
      continue;
    }
    if (arg == "--block" && i + 1 < argc) {
      cb.memSizeMemo = static_cast<unsigned>(std::atoi(argv[++i]));
      continue;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = arg.find(':', start)) != std::string::npos; start = colon + 1) {
      parts.push_back(arg.substr(start, colon - start));
    }
    parts.push_back(arg.substr(start));
    if (parts.size() < 2 || parts[1].size() != 1) return Usage();
    names.push_back(parts[0]);
    FIELD4INFO info{nullptr, parts[1][0], parts.size() > 2 ? static_cast<unsigned>(std::atoi(parts[2].c_str())) : 0,
                    parts.size() > 3 ? static_cast<unsigned>(std::atoi(parts[3].c_str())) : 0, 0};
    infos.push_back(info);
  }
  for (size_t i = 0; i < infos.size(); ++i) infos[i].name = names[i].c_str();
  infos.push_back(FIELD4INFO{nullptr, 0, 0, 0, 0});
  std::vector<TAG4INFO> tags;
  for (size_t i = 0; i + 2 < tagTexts.size(); i += 3) {
    const std::string& filter = tagTexts[i + 2];
    tags.push_back(TAG4INFO{tagTexts[i].c_str(), tagTexts[i + 1].c_str(), filter.empty() ? nullptr : filter.c_str(), 0, 0});
  }
  tags.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
  DATA4* data = d4create(&cb, table.c_str(), infos.data(), tagTexts.empty() ? nullptr : tags.data());
  if (data == nullptr) return Fail(cb);
  return d4close(data) == 0 ? 0 : Fail(cb);
}

int AssignText(FIELD4* field, const std::string& value) {
  switch (field->type) {
    case 'M':
    case 'G':
      return f4memoAssignN(field, value.data(), static_cast<unsigned>(value.size()));
    case 'N':
    case 'F':
    case 'B':
      return f4assignDouble(field, std::strtod(value.c_str(), nullptr));
    case 'I':
    case 'P':
    case 'Q':
    case 'R':
      return f4assignLong(field, std::strtol(value.c_str(), nullptr, 10));
    case 'Y':
      return f4assignCurrency(field, value.c_str());
    default:
      return f4assign(field, value.c_str());
  }
}

int Append(CODE4& cb, DATA4* data, int argc, char** argv) {
  if (d4appendStart(data, 0) != 0 || d4blank(data) != 0) return Fail(cb);
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return Usage();
    FIELD4* field = d4field(data, arg.substr(0, eq).c_str());
    if (field == nullptr || AssignText(field, arg.substr(eq + 1)) < 0) return Fail(cb);
  }
  if (d4append(data) != 0 || d4unlock(data) != 0) return Fail(cb);
  std::cout << d4recNo(data) << "\n";
  return 0;
}

int AppendMany(CODE4& cb, DATA4* data, long count, const std::string& who) {
  FIELD4* seq = d4field(data, "SEQ");
  FIELD4* whoField = d4field(data, "WHO");
  FIELD4* note = d4field(data, "NOTE");
  if (seq == nullptr || whoField == nullptr) return Fail(cb);
  // Lock conflicts are retried every 10 ms, not every second.
  cb.lockDelay = 1;
  for (long i = 1; i <= count; ++i) {
    if (d4appendStart(data, 0) != 0 || d4blank(data) != 0) return Fail(cb);
    f4assignLong(seq, i);
    f4assign(whoField, who.c_str());
    if (note != nullptr) {
      std::string text = who + " note " + std::to_string(i);
      f4memoAssign(note, text.c_str());
    }
    if (d4append(data) != 0 || d4unlock(data) != 0) return Fail(cb);
  }
  return 0;
}

// The text a churn writes as the gen-th value of a record: its writer,
// record and generation, then a filler, 600 to 1299 bytes in all, so that
// a value sometimes fits its blocks and sometimes moves.
std::string MemoChurnText(const std::string& who, long recNo, long gen) {
  std::string text = who + " " + std::to_string(recNo) + " " + std::to_string(gen) + "|";
  size_t length = 600 + static_cast<size_t>((recNo * 7919 + gen * 104729) % 700);
  text.resize(length, static_cast<char>('a' + gen % 26));
  return text;
}

int MemoChurn(CODE4& cb, DATA4* data, const std::string& who, long first, long last, long ms, long writes) {
  FIELD4* gen = d4field(data, "GEN");
  FIELD4* note = d4field(data, "NOTE");
  if (gen == nullptr || note == nullptr || first < 1 || last < first) return Fail(cb);
  // Lock conflicts are retried every 10 ms, not every second.
  cb.lockDelay = 1;
  uint64_t state = static_cast<uint64_t>(std::hash<std::string>{}(who)) | 1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (long n = 0; std::chrono::steady_clock::now() < end && (writes <= 0 || n < writes); ++n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    long recNo = first + static_cast<long>((state >> 33) % static_cast<uint64_t>(last - first + 1));
    if (d4lock(data, recNo) != 0 || d4go(data, recNo) != 0) return Fail(cb);
    long next = f4long(gen) + 1;
    f4assignLong(gen, next);
    std::string text = MemoChurnText(who, recNo, next);
    if (f4memoAssignN(note, text.data(), static_cast<unsigned>(text.size())) < 0) return Fail(cb);
    if (d4unlock(data) != 0) return Fail(cb);
    std::cout << recNo << ' ' << next << ' ' << f4memoBlockNo(note) << '\n';
  }
  return 0;
}

int List(CODE4& cb, DATA4* data, bool dump, long only) {
  long count = d4recCount(data);
  for (long r = 1; r <= count; ++r) {
    if (only > 0 && r != only) continue;
    if (d4go(data, r) != 0) return Fail(cb);
    if (dump) {
      std::cout << "record " << r << (d4deleted(data) ? " deleted" : "") << "\n";
      for (int j = 1; j <= d4numFields(data); ++j) {
        FIELD4* field = d4fieldJ(data, j);
        std::cout << "  " << f4name(field) << " = " << FieldText(field) << "\n";
      }
    } else {
      std::cout << r << (d4deleted(data) ? " *" : "  ");
      for (int j = 1; j <= d4numFields(data); ++j) std::cout << " | " << FieldText(d4fieldJ(data, j));
      std::cout << "\n";
    }
  }
  return 0;
}

int Check(CODE4& cb, DATA4* data) {
  long count = d4recCount(data);
  FIELD4* seq = d4field(data, "SEQ");
  FIELD4* who = d4field(data, "WHO");
  FIELD4* note = d4field(data, "NOTE");
  if (seq == nullptr || who == nullptr) return Fail(cb);
  for (long r = 1; r <= count; ++r) {
    if (d4go(data, r) != 0) return Fail(cb);
    std::string w = Trimmed(f4ptr(who), f4len(who));
    if (w.empty() || f4long(seq) < 1) {
      std::cerr << "record " << r << " is damaged\n";
      return 3;
    }
    if (note != nullptr) {
      std::string want = w + " note " + std::to_string(f4long(seq));
      if (std::string(f4memoPtr(note), f4memoLen(note)) != want) {
        std::cerr << "record " << r << " memo is damaged\n";
        return 3;
      }
    }
  }
  std::cout << count << "\n";
  return 0;
}

// Every record that a tag's filter admits, sought in that tag by the key
// its fields give, must be found there (among the entries of an equal
// key). Empty when so, else the first miss.
std::string SeekEveryRecord(CODE4& cb, DATA4* data, TAG4* tag) {
  const long count = d4recCount(data);
  const int length = tag->KeyLength();
  std::string why;
  d4tagSelect(data, tag);
  for (long r = 1; r <= count && why.empty(); ++r) {
    d4tagSelect(data, nullptr);
    if (d4go(data, r) != 0) return "record " + std::to_string(r) + " cannot be read";
    if (tag->filterExpr && expr4true(tag->filterExpr.get()) != 1) continue;
    char* bytes = nullptr;
    if (expr4key(tag->expr.get(), &bytes, tag->collation.get()) != length) return "tag " + tag->name + ": no key";
    const std::string key(bytes, static_cast<size_t>(length));
    d4tagSelect(data, tag);
    int rc = d4seekN(data, key.data(), static_cast<short>(length));
    // Decision: at most 1000 entries of one key are stepped over; tables
    // this looks at hold few of a kind.
    for (int step = 0; rc == 0 && step < 1000 && d4recNo(data) != r; ++step) {
      const char* at = tagKeyData(tag);
      if (at == nullptr || std::memcmp(at, key.data(), static_cast<size_t>(length)) != 0) break;
      rc = d4skip(data, 1);
    }
    if (rc < 0 || cb.errorCode < 0) return "tag " + tag->name + ": a seek of record " + std::to_string(r) + " fails";
    if (rc != 0 || d4recNo(data) != r) why = "tag " + tag->name + ": a seek of record " + std::to_string(r) + " misses it";
  }
  d4tagSelect(data, nullptr);
  return why;
}

// The index against the table, and every record sought; with `mend` a
// damaged index is rebuilt under the table's lock. 0 agrees or mended,
// 3 damaged, 2 engine error.
int IndexCheck(CODE4& cb, DATA4* data, bool mend) {
  std::string why;
  int rc = d4indexCheck(data, &why);
  if (rc < 0) return Fail(cb);
  if (rc == 0) {
    // The check passed: no seek may go astray.
    for (INDEX4* index : data->indexes) {
      for (auto& tag : index->tags) {
        why = SeekEveryRecord(cb, data, tag.get());
        if (!why.empty()) {
          std::cout << "seek: " << why << "\n";
          return 3;
        }
      }
    }
    std::cout << "agrees\n";
    return 0;
  }
  std::cout << "damaged: " << why << "\n";
  if (!mend) return 3;
  if (d4lockFile(data) != 0) return Fail(cb);
  rc = d4indexCheck(data, &why);
  if (rc == 1) rc = d4reindex(data) == 0 ? d4indexCheck(data, &why) : -1;
  if (rc < 0) return Fail(cb);
  if (d4unlock(data) != 0) return Fail(cb);
  if (rc != 0) {
    std::cout << "still damaged: " << why << "\n";
    return 3;
  }
  std::cout << "mended\n";
  return 0;
}

int Lock(CODE4& cb, DATA4* data, long recNo, int argc, char** argv) {
  long holdMs = 0;
  std::string ready;
  for (int i = 0; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--attempts") cb.lockAttempts = std::atoi(argv[i + 1]);
    if (opt == "--hold-ms") holdMs = std::atol(argv[i + 1]);
    if (opt == "--ready") ready = argv[i + 1];
  }
  int rc = d4lock(data, recNo);
  if (rc == r4locked) return 50;
  if (rc != 0) return Fail(cb);
  if (!ready.empty()) std::ofstream(ready) << "locked\n";
  if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  return d4unlock(data) == 0 ? 0 : Fail(cb);
}

int LockQuery(const std::string& table, long long offset, long long length) {
  platform::File file;
  if (!file.Open(table, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting)) {
    std::cerr << "vaultry-table: cannot open " << table << ": " << file.LastErrorText() << "\n";
    return 2;
  }
  platform::LockQuery q;
  if (!file.QueryLock(offset, length, &q)) return 2;
  if (q.isLocked) {
    std::cout << "locked " << q.start << " " << q.length << "\n";
  } else {
    std::cout << "free\n";
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  std::string table = argv[2];
  if (command == "lockquery") {
    if (argc < 5) return Usage();
    return LockQuery(table, std::atoll(argv[3]), std::atoll(argv[4]));
  }
  CODE4 cb;
  if (code4init(&cb) != 0) return 2;
  cb.log = LogToStderr;
  cb.errOff = 0;
  cb.errGo = 0;
  if (command == "create") return Create(cb, table, argc - 3, argv + 3);
  if (command == "pack" || command == "compress") cb.accessMode = OPEN4DENY_RW;
  DATA4* data = d4open(&cb, table.c_str());
  if (data == nullptr) return Fail(cb);
  int rc;
  if (command == "append") {
    rc = Append(cb, data, argc - 3, argv + 3);
  } else if (command == "append-many" && argc >= 5) {
    rc = AppendMany(cb, data, std::atol(argv[3]), argv[4]);
  } else if (command == "list") {
    rc = List(cb, data, false, 0);
  } else if (command == "dump") {
    rc = List(cb, data, true, argc >= 4 ? std::atol(argv[3]) : 0);
  } else if (command == "delete" && argc >= 4) {
    rc = d4go(data, std::atol(argv[3])) == 0 && d4delete(data) == 0 && d4flush(data) == 0 ? 0 : Fail(cb);
  } else if (command == "pack") {
    rc = d4pack(data) == 0 ? 0 : Fail(cb);
  } else if (command == "compress") {
    rc = d4memoCompress(data) == 0 ? 0 : Fail(cb);
  } else if (command == "check") {
    rc = Check(cb, data);
  } else if (command == "index-check") {
    rc = IndexCheck(cb, data, argc >= 4 && std::string(argv[3]) == "--mend");
  } else if (command == "memo-churn" && argc >= 7) {
    rc = MemoChurn(cb, data, argv[3], std::atol(argv[4]), std::atol(argv[5]), std::atol(argv[6]),
                   argc >= 8 ? std::atol(argv[7]) : 0);
  } else if (command == "lock" && argc >= 4) {
    rc = Lock(cb, data, std::atol(argv[3]), argc - 4, argv + 4);
  } else {
    rc = Usage();
  }
  if (d4close(data) != 0 && rc == 0) rc = Fail(cb);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vaultry-table: " << e.what() << "\n";
    return 2;
  }
}
