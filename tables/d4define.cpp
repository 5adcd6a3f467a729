// tables/d4define.cpp - a table's header and production index against the
// definition its owner gives: the header words and field descriptors (and
// the record count against the rows the file holds) against the fields,
// the memo mark against the memo fields, the tags against their
// expressions, filters, order and uniqueness. A byte changed in any of them
// leaves files every other check passes (the rows, the memo entries and
// the trees all read), while a field is not found or reads as another
// type, memos stop reading, a walk comes out reversed or a tag is not found.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/error4.h"
#include "tables/f4field.h"
#include "tables/file4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"
#include "tables/m4memo.h"
#include "tables/u4util.h"

namespace {

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFFu);
  return text;
}

// An expression's text as compared: upper case, without blanks, outside
// quoted strings ('...', "..." and [...]), which stay as they are.
std::string Normal(const std::string& text) {
  std::string out;
  char closing = 0;
  for (char c : text) {
    if (closing != 0) {
      out += c;
      if (c == closing) closing = 0;
      continue;
    }
    if (c == '\'' || c == '"') closing = c;
    if (c == '[') closing = ']';
    if (c == ' ' || c == '\t') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

constexpr uint8_t kUniqueness = kTag4Unique | kTag4Candidate;

std::string Uniqueness(uint8_t options) {
  if ((options & kTag4Candidate) != 0) return "candidate";
  return (options & kTag4Unique) != 0 ? "unique" : "not unique";
}

// What differs between an open tag and its definition (empty: nothing).
std::string TagDifference(const TAG4& tag, const TAG4INFO& info) {
  const std::string wantFilter = info.filter != nullptr ? info.filter : "";
  const std::string hasFilter = (tag.header.options & kTag4Filter) != 0 ? tag.header.filter : "";
  if (Normal(tag.header.expression) != Normal(info.expression))
    return "its key expression is \"" + tag.header.expression + "\" where \"" + info.expression + "\" is defined";
  if (Normal(hasFilter) != Normal(wantFilter)) {
    return "its filter is " + (hasFilter.empty() ? std::string("none") : "\"" + hasFilter + "\"") + " where " +
           (wantFilter.empty() ? std::string("none") : "\"" + wantFilter + "\"") + " is defined";
  }
  if (tag.IsDescending() != (info.descending != 0))
    return std::string("its order is ") + (tag.IsDescending() ? "descending" : "ascending") + " where " +
           (info.descending != 0 ? "descending" : "ascending") + " is defined";
  const uint8_t want = I4OptionsFor(info.unique) & kUniqueness;
  if ((tag.header.options & kUniqueness) != want)
    return "it is " + Uniqueness(tag.header.options) + " where " + Uniqueness(want) + " is defined";
  return std::string();
}

INDEX4* ProductionIndex(DATA4* data) {
  for (INDEX4* index : data->indexes)
    if (i4isProduction(index)) return index;
  return nullptr;
}

}  // namespace

int d4memoMarkCheck(DATA4* data, std::string* why) {
  if (data == nullptr || d4errorPending(data)) return -1;
  why->clear();
  const DATA4FILE* f = data->dataFile;
  const bool wanted = f->numMemoFields > 0;
  if (d4hasMemoMark(f) == wanted) return 0;
  const std::string where = d4is30(f) ? "table flags " + Hex(f->tableFlags) : "version byte " + Hex(f->version);
  *why = f->fullName + (wanted ? " has memo fields but its header lacks the memo mark (" + where + ")"
                               : " has no memo field but its header carries the memo mark (" + where + ")");
  return 1;
}

int d4memoMarkMend(DATA4* data, std::string* said) {
  if (data == nullptr || d4errorPending(data)) return -1;
  said->clear();
  std::string why;
  int rc = d4memoMarkCheck(data, &why);
  if (rc != 1) return rc;
  DATA4FILE* f = data->dataFile;
  CODE4* cb = data->codeBase;
  if (!d4isExclusive(f) && f->fileLockHolder == nullptr)
    return error4(cb, e4lock, loc4::kD4Open, f->fullName.c_str(), "the table must be held whole to mend its header");
  const bool wanted = f->numMemoFields > 0;
  const uint8_t version = f->version;
  const uint8_t flags = f->tableFlags;
  unsigned at = 0;
  uint8_t byte = 0;
  if (d4is30(f)) {
    at = 28;
    byte = static_cast<uint8_t>(wanted ? flags | kData4FlagMemo : flags & ~kData4FlagMemo);
  } else {
    // Decision: the lost bit is put back where the rest is a layout with a
    // memo file (0xF5, 0x83, 0x8B); any other byte becomes the FoxPro
    // layout's 0xF5, whose memo file this engine reads. A mark without
    // memo fields gives way to 0x03, as d4create writes such a table.
    const uint8_t marked = static_cast<uint8_t>(version | 0x80);
    byte = !wanted ? 0x03 : (marked == 0xF5 || marked == 0x83 || marked == 0x8B) ? marked : 0xF5;
  }
  if (!d4keepFirstForm(cb, f->fullName, (at == 0 ? "its version byte " : "its table flags ") +
                                            Hex(at == 0 ? version : flags) + " written as " + Hex(byte))) {
    return error4(cb, e4write, loc4::kD4Open, f->fullName.c_str(), "the table's first form cannot be kept aside");
  }
  rc = file4write(&f->file, at, 0, &byte, 1);
  if (rc == 0) rc = file4flush(&f->file);
  if (rc < 0) return rc;
  const std::string before = Hex(at == 0 ? version : flags);
  if (at == 0) {
    f->version = byte;
  } else {
    f->tableFlags = byte;
  }
  *said = f->fullName + ": " + (at == 0 ? "version byte " : "table flags ") + before + " written as " + Hex(byte) +
          (wanted ? " (the memo mark its memo fields need)" : " (no memo mark: it has no memo field)");
  if (wanted && !f->memoFile) {
    auto memo = std::make_unique<MEMO4FILE>();
    const std::string memoName = u4nameExt(f->fullName, kCode4MemoExt, true);
    rc = memo4fileOpen(memo.get(), f, memoName.c_str());
    if (rc != 0) return rc < 0 ? rc : error4(cb, e4open, loc4::kD4Open, memoName.c_str());
    f->memoFile = std::move(memo);
  } else if (!wanted && f->memoFile) {
    rc = memo4fileClose(f->memoFile.get());
    f->memoFile.reset();
    if (rc < 0) return rc;
  }
  d4memoResetAll(data);
  return 1;
}

int d4tagsCheck(DATA4* data, const TAG4INFO* tags, std::string* why) {
  if (data == nullptr || d4errorPending(data)) return -1;
  why->clear();
  INDEX4* index = ProductionIndex(data);
  if (index == nullptr) {
    if (tags == nullptr || tags->name == nullptr) return 0;
    *why = data->dataFile->fullName + " has no production index open, where its tags are defined";
    return 1;
  }
  const std::string& file = index->io->Name();
  size_t defined = 0;
  for (const TAG4INFO* info = tags; info != nullptr && info->name != nullptr; ++info, ++defined) {
    TAG4* tag = I4Tag(index, info->name);
    if (tag == nullptr) {
      *why = file + " holds no tag " + I4TagName(info->name) + ", which is defined";
      return 1;
    }
    const std::string difference = TagDifference(*tag, *info);
    if (!difference.empty()) {
      *why = file + ", tag " + tag->name + ": " + difference;
      return 1;
    }
  }
  if (index->tags.size() != defined) {
    for (const auto& tag : index->tags) {
      bool isDefined = false;
      for (const TAG4INFO* info = tags; !isDefined && info != nullptr && info->name != nullptr; ++info)
        isDefined = I4TagName(info->name) == tag->name;
      if (!isDefined) {
        *why = file + " holds a tag " + tag->name + ", which is not defined";
        return 1;
      }
    }
    *why = file + " holds " + std::to_string(index->tags.size()) + " tags where " + std::to_string(defined) +
           " are defined";
    return 1;
  }
  return 0;
}

int d4tagsMend(DATA4* data, const TAG4INFO* tags) {
  if (data == nullptr || d4errorPending(data)) return -1;
  DATA4FILE* f = data->dataFile;
  CODE4* cb = data->codeBase;
  if (!d4isExclusive(f))
    return error4(cb, e4lock, loc4::kD4Open, f->fullName.c_str(), "the table must be open alone to make its index anew");
  if (!data->indexes.empty()) {
    const int rc = d4indexClose != nullptr ? d4indexClose(data) : d4indexMissing(data);
    if (rc < 0) return rc;
  }
  // The file is written anew whatever it holds, as alone as the table.
  const int safety = cb->safety;
  const int accessMode = cb->accessMode;
  cb->safety = 0;
  cb->accessMode = f->openAccess;
  const INDEX4* made = i4create(data, nullptr, tags);
  cb->safety = safety;
  cb->accessMode = accessMode;
  if (made == nullptr) return error4code(cb) < 0 ? error4code(cb) : e4create;
  return d4flush(data);
}

namespace {

// What this engine reads of a field descriptor to find a field and its
// bytes (BuildFields): the name up to its first zero byte without blanks
// at its end, the type, and the width and decimals as the type keeps them.
struct FieldSeen {
  std::string name;
  char type = 0;
  unsigned len = 0;
  unsigned dec = 0;
  bool operator==(const FieldSeen&) const = default;
};

// Decision: of a descriptor only what places and names a field counts: a
// byte this engine never reads (the displacement, the counter words, the
// bytes after a name's end) changes nothing the rows give, and the flags
// (system, nullable, binary) other engines set their own way on fields of
// the same meaning; a table differing there is served as it is, and such
// bytes other programs wrote stay theirs.

FieldSeen SeenOf(const uint8_t* d) {
  FieldSeen seen;
  char name[11] = {};
  std::memcpy(name, d, 10);
  for (int k = 9; k >= 0 && (name[k] == ' ' || name[k] == 0); --k) name[k] = 0;
  seen.name = name;
  seen.type = static_cast<char>(d[11]);
  const bool wide = seen.type == 'C' || seen.type == 'O' || seen.type == 'W';
  seen.len = wide ? static_cast<unsigned>(d[16] | (d[17] << 8)) : d[16];
  seen.dec = wide ? 0 : d[17];
  return seen;
}

// Bytes as a line shows them: printable ones as they are, others as \xNN.
std::string ShownBytes(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", c);
      out += text;
    }
  }
  return out;
}

std::string FieldKind(const FieldSeen& field) {
  std::string text = ShownBytes(std::string(1, field.type)) + " " + std::to_string(field.len);
  if (field.dec != 0) text += "." + std::to_string(field.dec);
  return text;
}

// The descriptors `region` holds (up to `size` bytes, their end a 0x0D
// byte where a descriptor would start, or the region's end) against the
// defined ones: the first that differs said in *why, with the place of
// each differing descriptor in *differing. 0 alike, 1 not.
int FieldsDiffer(const uint8_t* region, size_t size, const std::vector<uint8_t>& defined, const std::string& file,
                 std::string* why, std::vector<size_t>* differing) {
  why->clear();
  const size_t count = defined.size() / 32;
  for (size_t i = 0; i < count; ++i) {
    // The definition's own name: "_NullFlags" has none in `fields`.
    const FieldSeen want = SeenOf(&defined[i * 32]);
    std::string said;
    if ((i + 1) * 32 > size || region[i * 32] == 0x0D) {
      said = file + " lacks the field " + want.name + " of its definition: its field descriptors end before it";
    } else if (const FieldSeen seen = SeenOf(&region[i * 32]); seen.name != want.name) {
      said = file + " lacks the field " + want.name + " of its definition: its field descriptor " +
             std::to_string(i + 1) + " names " + (seen.name.empty() ? std::string("nothing") : ShownBytes(seen.name));
    } else if (!(seen == want)) {
      said = file + ": its field " + want.name + " is " + FieldKind(seen) + " in its header where its definition has " +
             FieldKind(want);
    }
    if (said.empty()) continue;
    if (why->empty()) *why = said;
    if (differing != nullptr) differing->push_back(i);
  }
  if (why->empty() && (count + 1) * 32 <= size && region[count * 32] != 0x0D) {
    *why = file + " holds a field " + ShownBytes(SeenOf(&region[count * 32]).name) + " its definition does not have";
  }
  return why->empty() ? 0 : 1;
}

// The table file's header as read: its version, record width and the
// bytes after the first 32 up to the header's length.
struct HeaderRead {
  uint8_t version = 0;
  unsigned recWidth = 0;
  std::vector<uint8_t> region;
};

int ReadTableHeader(FILE4* file, CODE4* cb, const std::string& name, HeaderRead* out) {
  uint8_t head[32];
  const long long length = file4len(file);
  if (length < 0) return -1;
  if (length < 32) return error4(cb, e4data, loc4::kShortHeader, name.c_str());
  if (const int rc = file4readAll(file, 0, 0, head, 32); rc < 0) return rc;
  const unsigned headerLen = GetLe16(head + 8);
  if (headerLen <= 32 || headerLen > length) return error4(cb, e4data, loc4::kShortHeader, name.c_str());
  out->version = head[0];
  out->recWidth = GetLe16(head + 10);
  out->region.assign(headerLen - 32, 0);
  return file4readAll(file, 32, 0, out->region.data(), static_cast<unsigned>(out->region.size()));
}

// Opens the table file `name` with the context's settings for one call:
// `alone` denies every other opening and writes, else it reads beside
// others.
class HeaderFile {
 public:
  HeaderFile(CODE4* cb, const std::string& name, bool alone, bool writes = false) {
    const int accessMode = cb->accessMode;
    const int readOnly = cb->readOnly;
    cb->accessMode = alone ? OPEN4DENY_RW : OPEN4DENY_NONE;
    cb->readOnly = alone || writes ? 0 : 1;
    m_rc = file4open(&file, cb, name.c_str());
    cb->accessMode = accessMode;
    cb->readOnly = readOnly;
  }
  ~HeaderFile() { static_cast<void>(Close()); }
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;
  int OpenResult() const { return m_rc != 0 ? (m_rc < 0 ? m_rc : e4open) : 0; }
  int Close() { return file.isOpen() ? file4close(&file) : 0; }

  FILE4 file;

 private:
  int m_rc = 0;
};

bool Is30(uint8_t version) { return version == 0x30 || version == 0x31; }

// The opened file's header, and the descriptors the definition gives in
// its layout: 0, or a negative error (kept in the context).
int ReadAgainstDefinition(HeaderFile& opened, CODE4* cb, const std::string& file, const FIELD4INFO* fields,
                          HeaderRead* header, DefinedLayout* defined) {
  if (const int rc = opened.OpenResult(); rc != 0) return rc;
  if (const int rc = ReadTableHeader(&opened.file, cb, file, header); rc < 0) return rc;
  const char* bad = nullptr;
  if (const int rc = d4layoutOf(fields, Is30(header->version), defined, &bad); rc < 0) {
    return error4(cb, rc, loc4::kFieldType, file.c_str(), bad);
  }
  return 0;
}

}  // namespace

int d4fieldsCheck(DATA4* data, const FIELD4INFO* fields, std::string* why) {
  if (data == nullptr || fields == nullptr || d4errorPending(data)) return -1;
  const DATA4FILE* f = data->dataFile;
  DefinedLayout defined;
  const char* bad = nullptr;
  if (const int rc = d4layoutOf(fields, d4is30(f), &defined, &bad); rc < 0) {
    return error4(data->codeBase, rc, loc4::kFieldType, f->fullName.c_str(), bad);
  }
  return FieldsDiffer(f->descriptors.data(), f->descriptors.size(), defined.descriptors, f->fullName, why, nullptr);
}

int d4fieldsCheckFile(CODE4* cb, const char* name, const FIELD4INFO* fields, std::string* why) {
  if (cb == nullptr || name == nullptr || fields == nullptr || cb->errorCode < 0) return -1;
  const std::string file = u4nameExt(std::string(name), kCode4DataExt, false);
  HeaderFile opened(cb, file, false);
  HeaderRead header;
  DefinedLayout defined;
  if (const int rc = ReadAgainstDefinition(opened, cb, file, fields, &header, &defined); rc != 0) return rc;
  return FieldsDiffer(header.region.data(), header.region.size(), defined.descriptors, file, why, nullptr);
}

int d4fieldsMend(CODE4* cb, const char* name, const FIELD4INFO* fields, std::string* said) {
  if (cb == nullptr || name == nullptr || fields == nullptr || cb->errorCode < 0) return -1;
  said->clear();
  const std::string file = u4nameExt(std::string(name), kCode4DataExt, false);
  HeaderFile opened(cb, file, true);
  HeaderRead header;
  DefinedLayout defined;
  if (const int rc = ReadAgainstDefinition(opened, cb, file, fields, &header, &defined); rc != 0) return rc;
  std::string why;
  std::vector<size_t> differing;
  if (FieldsDiffer(header.region.data(), header.region.size(), defined.descriptors, file, &why, &differing) == 0) {
    return 0;
  }
  // Written back only where the rows keep their places: the header's row
  // width and the end of its descriptors are the definition's.
  const size_t end = defined.descriptors.size();
  if (header.recWidth != defined.recWidth) {
    *said = why + "; its header gives rows of " + std::to_string(header.recWidth) + " bytes where the definition's " +
            "fields take " + std::to_string(defined.recWidth) + ", so its descriptors cannot be written back";
    return 2;
  }
  if (header.region.size() <= end || header.region[end] != 0x0D) {
    *said = why + "; its field descriptors do not end where the definition's do (" +
            std::to_string(defined.descriptors.size() / 32) + " fields), so they cannot be written back";
    return 2;
  }
  if (!d4keepFirstForm(cb, file, "its field descriptors written back from its definition (" + why + ")")) {
    *said = why + "; the table's first form cannot be kept aside, so they are left as they are";
    return 2;
  }
  std::string names;
  for (size_t i : differing) {
    const uint8_t* want = &defined.descriptors[i * 32];
    const unsigned at = 32 + static_cast<unsigned>(i) * 32;
    // The name, its end and the type; the width and decimals.
    int rc = file4write(&opened.file, at, 0, want, 12);
    if (rc == 0) rc = file4write(&opened.file, at + 16, 0, want + 16, 2);
    if (rc < 0) return rc;
    const FieldSeen was = SeenOf(&header.region[i * 32]);
    names += (names.empty() ? "" : ", ") + SeenOf(want).name + " (it read " +
             (was.name.empty() ? std::string("no name") : ShownBytes(was.name)) + " " + FieldKind(was) + ")";
  }
  const int deferring = cb->deferSync;
  cb->deferSync = 0;
  int rc = file4flush(&opened.file);
  cb->deferSync = deferring;
  if (rc == 0) rc = opened.Close();
  if (rc < 0) return rc;
  *said = file + ": the field descriptor" + (differing.size() > 1 ? "s" : "") + " of " + names +
          " written back from its definition";
  return 1;
}

namespace {

// What a table file's header holds against its definition, and what
// mending it would write.
struct HeaderPlan {
  std::vector<std::string> words;  // each header word or descriptor that differs, said
  std::vector<std::pair<unsigned, std::vector<uint8_t>>> writes;  // (place, the definition's bytes)
  uint32_t count = 0;       // the header's record count
  uint32_t rows = 0;        // the rows the file holds where the definition places them
  bool countFault = false;  // the count is below them
  std::string cannot;       // why the words cannot be written back (empty: they can)
};

// Decision: what the definition fixes in a header is what d4create writes
// there and the engine reads: the version byte, the header length, the
// record width, the table flags (0x01 a production index, 0x02 a memo file
// in the 0x30 layout), each field descriptor's bytes 0 to 18 (name and
// its padding, type, displacement, width, decimals, flags: the flags tell
// the engine a field is nullable or binary, which changes every key it
// builds) and the 0x0D that ends them. The date, the counters and the
// reserved bytes of a descriptor and of the header the engine never reads
// for this layout: they stay as they are (other programs' marks).
constexpr unsigned kDescriptorFixed = 19;

unsigned HeaderLengthOf(const DefinedLayout& defined, bool layout30) {
  return 32 + static_cast<unsigned>(defined.descriptors.size()) + 1 + (layout30 ? 263 : 0);
}

uint8_t VersionOf(const DefinedLayout& defined, bool layout30) {
  if (layout30) return defined.hasAutoIncrement ? 0x31 : 0x30;
  return defined.memoCount > 0 ? 0xF5 : 0x03;
}

// The fields of a definition whose bytes the engine writes in a form of
// its own (numbers, logical values, memo block numbers): where a row holds
// them, and how they read.
struct WrittenField {
  unsigned offset;
  unsigned len;
  char type;
};

std::vector<WrittenField> WrittenFieldsOf(const DefinedLayout& defined) {
  std::vector<WrittenField> fields;
  unsigned offset = 1;
  for (size_t at = 0; at + 32 <= defined.descriptors.size(); at += 32) {
    const uint8_t* d = &defined.descriptors[at];
    const char type = static_cast<char>(d[11]);
    const bool wide = type == 'C' || type == 'O' || type == 'W';
    const unsigned len = wide ? static_cast<unsigned>(d[16] | (d[17] << 8)) : d[16];
    if ((d[18] & kField4FlagBinary) == 0 && (type == 'N' || type == 'F' || type == 'L' || (type == 'M' && len == 10))) {
      fields.push_back({offset, len, type});
    }
    offset += len;
  }
  return fields;
}

// Whether a row reads as one the engine writes where `fields` lie: its
// deletion mark and each number, logical value and memo block number in
// the engine's own form.
bool RowReads(const uint8_t* row, unsigned width, const std::vector<WrittenField>& fields) {
  if (row[0] != ' ' && row[0] != '*') return false;
  for (const WrittenField& field : fields) {
    if (field.offset + field.len > width) return false;
    const char* at = reinterpret_cast<const char*>(row + field.offset);
    if (field.type == 'L') {
      if (std::strchr(" TtFfYyNn?0123456789", at[0]) == nullptr || at[0] == 0) return false;
    } else if (!f4numberIsWritten(at, field.len, field.type == 'M')) {
      return false;
    }
  }
  return true;
}

// How many of the `whole` rows of `width` bytes from `start` read as rows
// the engine writes (RowReads; with no `fields`, their deletion mark
// alone), and the run of rows at the end that hold nothing (every byte 0)
// in *blankTail. Negative on a read error.
int JudgeRows(FILE4* file, unsigned long long start, unsigned width, unsigned long long whole,
              const std::vector<WrittenField>& fields, unsigned long long* marked, unsigned long long* blankTail) {
  *marked = 0;
  *blankTail = 0;
  constexpr unsigned long long kChunkBytes = 1 << 20;
  const unsigned long long perChunk = std::max<unsigned long long>(1, kChunkBytes / width);
  std::vector<uint8_t> chunk;
  for (unsigned long long first = 0; first < whole; first += perChunk) {
    const unsigned long long n = std::min(perChunk, whole - first);
    chunk.resize(static_cast<size_t>(n * width));
    const unsigned long long at = start + first * width;
    if (file4readAll(file, static_cast<unsigned long>(at & 0xFFFFFFFFu), static_cast<unsigned long>(at >> 32),
                     chunk.data(), static_cast<unsigned>(chunk.size())) < 0) {
      return -1;
    }
    for (unsigned long long r = 0; r < n; ++r) {
      const uint8_t* row = chunk.data() + r * width;
      *blankTail = d4rowHoldsNothing(row, width) ? *blankTail + 1 : 0;
      if (RowReads(row, width, fields)) ++*marked;
    }
  }
  return 0;
}

// The rows past the last one holding anything, read from the end only (a
// count that agrees needs no row read).
int BlankTailOf(FILE4* file, unsigned long long start, unsigned width, unsigned long long whole,
                unsigned long long* blankTail) {
  *blankTail = 0;
  std::vector<uint8_t> row(width);
  while (*blankTail < whole) {
    const unsigned long long at = start + (whole - *blankTail - 1) * width;
    if (file4readAll(file, static_cast<unsigned long>(at & 0xFFFFFFFFu), static_cast<unsigned long>(at >> 32),
                     row.data(), width) < 0) {
      return -1;
    }
    if (!d4rowHoldsNothing(row.data(), width)) break;
    ++*blankTail;
  }
  return 0;
}

std::string DescriptorWord(const uint8_t* seen, const uint8_t* want, size_t number) {
  const FieldSeen was = SeenOf(seen);
  const FieldSeen is = SeenOf(want);
  if (was.name != is.name) {
    return "its field descriptor " + std::to_string(number) + " names " +
           (was.name.empty() ? std::string("nothing") : ShownBytes(was.name)) + " where its definition has " + is.name;
  }
  if (!(was == is)) return "its field " + is.name + " is " + FieldKind(was) + " where its definition has " + FieldKind(is);
  if (seen[18] != want[18]) return "its field " + is.name + " has the flags " + Hex(seen[18]) + " where its definition has " + Hex(want[18]);
  if (std::memcmp(seen + 12, want + 12, 4) != 0) {
    return "its field " + is.name + " is placed at byte " + std::to_string(GetLe32(seen + 12)) +
           " of a row where its definition places it at " + std::to_string(GetLe32(want + 12));
  }
  return "its field " + is.name + "'s descriptor holds other bytes after its name";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The header of the opened table file against the definition; with
// `judgeRows`, whether its words can be written back (the rows the
// definition places read as rows, at least as well as where the header's
// own words place them). 0, or a negative error.
int PlanHeader(FILE4* file, CODE4* cb, const std::string& name, const FIELD4INFO* fields, const TAG4INFO* tags,
               bool judgeRows, HeaderPlan* plan) {
  *plan = HeaderPlan{};
  const long long length = file4len(file);
  if (length < 0) return -1;
  uint8_t head[32] = {};
  if (length >= 32 && file4readAll(file, 0, 0, head, 32) < 0) return -1;
  const bool layout30 = Is30(head[0]);
  DefinedLayout defined;
  const char* bad = nullptr;
  if (const int rc = d4layoutOf(fields, layout30, &defined, &bad); rc < 0) {
    return error4(cb, rc, loc4::kFieldType, name.c_str(), bad);
  }
  const unsigned headerLen = HeaderLengthOf(defined, layout30);
  const unsigned width = defined.recWidth;
  if (length < static_cast<long long>(headerLen)) {
    plan->words.push_back("the file holds " + std::to_string(length) + " bytes, less than its definition's header of " +
                          std::to_string(headerLen));
    plan->cannot = "it holds no whole header: its rows cannot be told apart";
    return 0;
  }
  std::vector<uint8_t> region(headerLen - 32);
  if (file4readAll(file, 32, 0, region.data(), static_cast<unsigned>(region.size())) < 0) return -1;
  const bool indexed = tags != nullptr && tags->name != nullptr;
  const uint8_t version = VersionOf(defined, layout30);
  const uint8_t flags = static_cast<uint8_t>((indexed ? kData4FlagIndex : 0) |
                                             (layout30 && defined.memoCount > 0 ? kData4FlagMemo : 0));
  auto word = [&](unsigned at, const std::vector<uint8_t>& want, std::string said) {
    plan->words.push_back(std::move(said));
    plan->writes.emplace_back(at, want);
  };
  if (head[0] != version) {
    word(0, {version}, "its version byte is " + Hex(head[0]) + " where its definition has " + Hex(version));
  }
  if (GetLe16(head + 8) != headerLen) {
    word(8, {static_cast<uint8_t>(headerLen & 0xFF), static_cast<uint8_t>(headerLen >> 8)},
         "its header length is " + std::to_string(GetLe16(head + 8)) + " where its definition's is " +
             std::to_string(headerLen));
  }
  if (GetLe16(head + 10) != width) {
    word(10, {static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8)},
         "its record width is " + std::to_string(GetLe16(head + 10)) + " where its definition's rows take " +
             std::to_string(width));
  }
  if (head[28] != flags) {
    word(28, {flags}, "its table flags are " + Hex(head[28]) + " where its definition has " + Hex(flags) +
                          (indexed ? " (a production index)" : ""));
  }
  const size_t count = defined.descriptors.size() / 32;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* want = &defined.descriptors[i * 32];
    const uint8_t* seen = &region[i * 32];
    if (std::memcmp(seen, want, kDescriptorFixed) == 0) continue;
    word(32 + static_cast<unsigned>(i) * 32, std::vector<uint8_t>(want, want + kDescriptorFixed),
         DescriptorWord(seen, want, i + 1));
  }
  if (region[defined.descriptors.size()] != 0x0D) {
    word(32 + static_cast<unsigned>(defined.descriptors.size()), {0x0D},
         "its field descriptors do not end where its definition's " + std::to_string(count) + " fields do (byte " +
             std::to_string(32 + defined.descriptors.size()) + " is " + Hex(region[defined.descriptors.size()]) +
             ", not 0x0D)");
  }
  // The rows where the definition places them.
  plan->count = GetLe32(head + 4);
  const unsigned long long whole = static_cast<unsigned long long>(length - headerLen) / width;
  const unsigned long long rest = static_cast<unsigned long long>(length - headerLen) % width;
  unsigned long long blankTail = 0;
  unsigned long long marked = 0;
  const bool judge = judgeRows && !plan->words.empty();
  if (judge) {
    if (JudgeRows(file, headerLen, width, whole, WrittenFieldsOf(defined), &marked, &blankTail) < 0) return -1;
  } else if (plan->count < whole) {
    if (BlankTailOf(file, headerLen, width, whole, &blankTail) < 0) return -1;
  }
  plan->rows = static_cast<uint32_t>(std::min<unsigned long long>(whole - blankTail, 0xFFFFFFFEull));
  plan->countFault = plan->count < plan->rows;
  if (!judge) return 0;
  // Decision: the definition places the rows when more than half of them
  // read as rows the engine writes there (a deletion mark, and numbers in
  // the engine's own form: a row read a byte off reads as none), and the
  // file's length fits them (or every one of them reads: a partial last
  // row a cut left). A table of another layout fails both; one whose
  // header a bit or a zeroed sector changed passes them.
  const bool rowsRead = whole == 0 ? rest <= 1 : marked * 2 > whole;
  const bool rowsFit = rest <= 1 || marked == whole;
  if (!rowsRead || !rowsFit) {
    plan->cannot = "where its definition places them, " + std::to_string(marked) + " of " + std::to_string(whole) +
                   " rows read as rows" + (rest > 1 ? " and " + std::to_string(rest) + " bytes are left over" : "") +
                   ": the file is not this definition's table as it stands";
  }
  return 0;
}

std::string CountWord(const HeaderPlan& plan) {
  return "its record count " + std::to_string(plan.count) + " set to the " + std::to_string(plan.rows) +
         " rows the file holds (a count fault: the rows past the count are kept, none cut)";
}

}  // namespace

int d4headerCheckFile(CODE4* cb, const char* name, const FIELD4INFO* fields, const TAG4INFO* tags, std::string* why,
                      bool* countOnly) {
  if (cb == nullptr || name == nullptr || fields == nullptr || cb->errorCode < 0) return -1;
  why->clear();
  if (countOnly != nullptr) *countOnly = false;
  const std::string file = u4nameExt(std::string(name), kCode4DataExt, false);
  HeaderFile opened(cb, file, false);
  if (const int rc = opened.OpenResult(); rc != 0) return rc;
  HeaderPlan plan;
  if (const int rc = PlanHeader(&opened.file, cb, file, fields, tags, false, &plan); rc < 0) return rc;
  if (plan.words.empty() && !plan.countFault) return 0;
  if (countOnly != nullptr) *countOnly = plan.words.empty();
  *why = file + ": ";
  if (!plan.words.empty()) *why += Joined(plan.words);
  if (plan.countFault) {
    *why += std::string(plan.words.empty() ? "" : "; ") + "its header counts " + std::to_string(plan.count) +
            " records where the file holds " + std::to_string(plan.rows);
  }
  return 1;
}

int d4headerMend(CODE4* cb, const char* name, const FIELD4INFO* fields, const TAG4INFO* tags, std::string* said) {
  if (cb == nullptr || name == nullptr || fields == nullptr || cb->errorCode < 0) return -1;
  said->clear();
  const std::string file = u4nameExt(std::string(name), kCode4DataExt, false);
  HeaderFile opened(cb, file, false, true);
  if (const int rc = opened.OpenResult(); rc != 0) return rc;
  // Under the table's lock: no append is between its row and its count,
  // and no other mend writes meanwhile.
  constexpr int kMendLockAttempts = 200;  // about two seconds
  const int attempts = cb->lockAttempts;
  const int delay = cb->lockDelay;
  cb->lockAttempts = kMendLockAttempts;
  cb->lockDelay = 1;
  int rc = file4lock(&opened.file, kLock4FileStart, 0, kLock4FileLength, 0);
  cb->lockAttempts = attempts;
  cb->lockDelay = delay;
  if (rc < 0) return rc;
  if (rc != 0) {
    std::string why;
    if (d4headerCheckFile(cb, name, fields, tags, &why) != 1) return 0;
    *said = why + "; the table is locked by another process, so it is left as it is";
    return 2;
  }
  auto unlock = [&] { return file4unlock(&opened.file, kLock4FileStart, 0, kLock4FileLength, 0); };
  HeaderPlan plan;
  rc = PlanHeader(&opened.file, cb, file, fields, tags, true, &plan);
  if (rc < 0 || (plan.words.empty() && !plan.countFault)) {
    const int unlocked = unlock();
    return rc < 0 ? rc : unlocked < 0 ? unlocked : 0;
  }
  if (!plan.cannot.empty()) {
    static_cast<void>(unlock());
    *said = file + ": " + Joined(plan.words) + "; it cannot be written back from its definition: " + plan.cannot;
    return 2;
  }
  std::string what;
  if (!plan.words.empty()) what = "its header written back from its definition (" + Joined(plan.words) + ")";
  if (plan.countFault) what += (what.empty() ? "" : "; ") + CountWord(plan);
  if (!d4keepFirstForm(cb, file, what)) {
    static_cast<void>(unlock());
    *said = file + ": " + what + " is left undone: the table's first form cannot be kept aside";
    return 2;
  }
  for (const auto& [at, bytes] : plan.writes) {
    rc = file4write(&opened.file, at, 0, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (rc < 0) break;
  }
  if (rc == 0 && plan.countFault) {
    uint8_t bytes[4];
    PutLe32(bytes, plan.rows);
    rc = file4write(&opened.file, 4, 0, bytes, 4);
  }
  const int deferring = cb->deferSync;
  cb->deferSync = 0;
  if (rc == 0) rc = file4flush(&opened.file);
  cb->deferSync = deferring;
  const int unlocked = unlock();
  if (rc == 0) rc = unlocked;
  if (rc == 0) rc = opened.Close();
  if (rc < 0) return rc;
  *said = file + ": " + what;
  return 1;
}
