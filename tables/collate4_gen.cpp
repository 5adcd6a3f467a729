// tables/collate4_gen.cpp - writes the collation tables "coll4inf.dbf",
// "collate4.dbf" and "compres4.dbf" into a folder (the build runs it; the
// install copies its output). Usage: collate4-gen FOLDER
// The files are plain dBASE tables (version 0x03, no memo, fixed date), so
// that the same input always gives the same bytes.
//
// Collations (record numbers of "coll4inf"):
//   1 general Latin-1: letters sort by their base letter, case and accent
//     decide only between otherwise equal texts; every other character
//     keeps its byte order, below the letters; "AE", "ae" and the sharp s
//     expand to two letters.
//   2 German phone book: as 1, and the umlauts expand to the vowel + "e".
//   3 case folding by translation only (refused for keys).
//   4 a wide collation (refused: wide keys stay in machine order).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct FieldDef {
  const char* name;
  char type;
  int len;
};

// One dBASE table in memory; each record is its fields' texts.
class Table {
 public:
  explicit Table(std::vector<FieldDef> fields) : m_fields(std::move(fields)) {}

  void Add(const std::vector<std::string>& values) {
    std::string record(" ");
    for (size_t i = 0; i < m_fields.size(); ++i) {
      std::string v = values[i];
      v.resize(m_fields[i].len, ' ');
      if (m_fields[i].type == 'N') {  // right-aligned
        std::string t = values[i];
        v = std::string(m_fields[i].len - t.size(), ' ') + t;
      }
      record += v;
    }
    m_records.push_back(record);
  }

  bool Write(const std::string& path) const {
    std::string out(32, '\0');
    int recordLen = 1;
    for (const FieldDef& f : m_fields) recordLen += f.len;
    const int headerLen = 32 + 32 * static_cast<int>(m_fields.size()) + 1;
    out[0] = 0x03;
    out[1] = 124;  // 2024-01-01: fixed, so the files are reproducible
    out[2] = 1;
    out[3] = 1;
    Put32(out, 4, static_cast<uint32_t>(m_records.size()));
    Put16(out, 8, static_cast<uint16_t>(headerLen));
    Put16(out, 10, static_cast<uint16_t>(recordLen));
    int offset = 1;
    for (const FieldDef& f : m_fields) {
      std::string d(32, '\0');
      for (int i = 0; f.name[i] != '\0' && i < 10; ++i) d[i] = f.name[i];
      d[11] = f.type;
      Put32(d, 12, static_cast<uint32_t>(offset));
      d[16] = static_cast<char>(f.len);
      out += d;
      offset += f.len;
    }
    out += '\x0D';
    for (const std::string& r : m_records) out += r;
    out += '\x1A';
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
  }

  size_t Count() const { return m_records.size(); }

 private:
  static void Put16(std::string& s, int at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  }
  static void Put32(std::string& s, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  std::vector<FieldDef> m_fields;
  std::vector<std::string> m_records;
};

std::string N(int v) { return std::to_string(v); }
std::string L(bool v) { return v ? "T" : "F"; }

constexpr int kCompChar = 255;   // translation code naming a compression entry
constexpr int kNoTail = 0;       // sub-sort code that is left out of keys
constexpr int kFirstTail = 20;     // sub-sort codes: 20 .. 37
constexpr int kFirstPrimary = 40;  // translation codes: above every tail, so
                                   // that a shorter text's tail sorts before
                                   // a longer text's next letter; codes below
                                   // 20 stay free for the seek marks

// Accent classes of the Latin-1 letters; the sub-sort code of a letter is
// kFirstTail + 2 * accent + (1 for capitals); plain small letters carry no
// tail.
enum Accent { kPlain, kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing, kCedilla, kStroke };

struct Letter {
  char base;  // 0: not a letter; '^' thorn, sorted after Z
  int accent;
  bool upper;
};

Letter Classify(int c) {
  if (c >= 'A' && c <= 'Z') return {static_cast<char>(c), kPlain, true};
  if (c >= 'a' && c <= 'z') return {static_cast<char>(c - 32), kPlain, false};
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return {0, 0, false};
  const bool upper = c < 0xE0;
  const int u = upper ? c : c - 0x20;
  static const struct { int from, to; char base; int accents[6]; } kRuns[] = {
      {0xC0, 0xC5, 'A', {kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing}},
      {0xC7, 0xC7, 'C', {kCedilla}},
      {0xC8, 0xCB, 'E', {kGrave, kAcute, kCircumflex, kDiaeresis}},
      {0xCC, 0xCF, 'I', {kGrave, kAcute, kCircumflex, kDiaeresis}},
      {0xD0, 0xD0, 'D', {kStroke}},
      {0xD1, 0xD1, 'N', {kTilde}},
      {0xD2, 0xD6, 'O', {kGrave, kAcute, kCircumflex, kTilde, kDiaeresis}},
      {0xD8, 0xD8, 'O', {kStroke}},
      {0xD9, 0xDC, 'U', {kGrave, kAcute, kCircumflex, kDiaeresis}},
      {0xDD, 0xDD, 'Y', {kAcute}},
      {0xDE, 0xDE, '^', {kPlain}},
  };
  if (c == 0xFF) return {'Y', kDiaeresis, false};
  for (const auto& run : kRuns) {
    if (u >= run.from && u <= run.to) return {run.base, run.accents[u - run.from], upper};
  }
  return {0, 0, false};  // the expanding letters are handled by the caller
}

struct Collation {
  std::vector<std::pair<int, int>> translation;  // 256 pairs
  std::vector<std::vector<std::string>> compression;
};

Collation Latin(bool phoneBook) {
  Collation coll;
  // Primary codes: the non-letters in byte order, then A..Z, then thorn.
  int code[256] = {};
  int next = kFirstPrimary;
  for (int c = 0; c < 256; ++c) {
    if (Classify(c).base == 0 && c != 0xC6 && c != 0xE6 && c != 0xDF) code[c] = next++;
  }
  int letter[27];
  for (int i = 0; i < 27; ++i) letter[i] = next++;
  auto expansion = [&](int first, int second) {
    int index = static_cast<int>(coll.compression.size());
    coll.compression.push_back({L(true), N(first), N(second), N(0)});
    return std::make_pair(kCompChar, index);
  };
  for (int c = 0; c < 256; ++c) {
    Letter l = Classify(c);
    if (c == 0xC6) {
      coll.translation.push_back(expansion('A', 'E'));
    } else if (c == 0xE6) {
      coll.translation.push_back(expansion('a', 'e'));
    } else if (c == 0xDF) {
      coll.translation.push_back(expansion('s', 's'));
    } else if (phoneBook && l.accent == kDiaeresis && (l.base == 'A' || l.base == 'O' || l.base == 'U')) {
      coll.translation.push_back(expansion(l.upper ? l.base : l.base + 32, 'e'));
    } else if (l.base == 0) {
      coll.translation.push_back({code[c], kNoTail});
    } else {
      int primary = l.base == '^' ? letter[26] : letter[l.base - 'A'];
      int tail = (l.accent == kPlain && !l.upper) ? kNoTail : kFirstTail + 2 * l.accent + (l.upper ? 1 : 0);
      coll.translation.push_back({primary, tail});
    }
  }
  return coll;
}

Collation CaseFold() {
  Collation coll;
  for (int c = 0; c < 256; ++c) coll.translation.push_back({c >= 'a' && c <= 'z' ? c - 32 : c, kNoTail});
  return coll;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: collate4-gen FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  if (!folder.empty() && folder.back() != '/') folder += '/';

  Table info({{"ISUNICODE", 'L', 1}, {"COLLSTART", 'N', 6}, {"COLLEND", 'N', 6}, {"COMPSTART", 'N', 6},
              {"COMPEND", 'N', 6}, {"EXPANREQD", 'L', 1}, {"COMPREQD", 'L', 1}, {"SUBREQD", 'L', 1},
              {"COMPCHAR", 'N', 3}, {"NOTAILCHAR", 'N', 3}, {"TRANSREQD", 'L', 1}, {"LOSSINFO", 'L', 1},
              {"NAME", 'C', 20}});
  Table trans({{"TRANS_CODE", 'N', 3}, {"SBSORTCODE", 'N', 3}});
  Table comp({{"IS_EXPAND", 'L', 1}, {"CHAR1", 'N', 3}, {"CHAR2", 'N', 3}, {"SUBSORTMOD", 'N', 3}});

  struct Entry {
    const char* name;
    Collation coll;
    bool full;
    bool unicode;
  };
  const Entry entries[] = {{"GENERAL", Latin(false), true, false},
                           {"GERMAN PHONE BOOK", Latin(true), true, false},
                           {"CASE FOLDING", CaseFold(), false, false},
                           {"WIDE", CaseFold(), false, true}};
  for (const Entry& e : entries) {
    int collStart = 0, collEnd = 0, compStart = 0, compEnd = 0;
    if (!e.unicode) {
      collStart = static_cast<int>(trans.Count()) + 1;
      for (const auto& [t, s] : e.coll.translation) trans.Add({N(t), N(s)});
      collEnd = static_cast<int>(trans.Count());
    }
    if (!e.coll.compression.empty()) {
      compStart = static_cast<int>(comp.Count()) + 1;
      for (const auto& row : e.coll.compression) comp.Add(row);
      compEnd = static_cast<int>(comp.Count());
    }
    info.Add({L(e.unicode), N(collStart), N(collEnd), N(compStart), N(compEnd), L(e.full), L(false), L(e.full),
              N(kCompChar), N(kNoTail), L(true), L(e.full), e.name});
  }
  if (!info.Write(folder + "coll4inf.dbf") || !trans.Write(folder + "collate4.dbf") ||
      !comp.Write(folder + "compres4.dbf")) {
    std::fprintf(stderr, "collate4-gen: cannot write the tables in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
