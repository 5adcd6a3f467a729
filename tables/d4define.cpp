// tables/d4define.cpp - a table's header and production index against the
// definition its owner gives: the field descriptors against the fields,
// the memo mark against the memo fields, the tags against their
// expressions, filters, order and uniqueness. A byte changed in any of them
// leaves files every other check passes (the rows, the memo entries and
// the trees all read), while a field is not found or reads as another
// type, memos stop reading, a walk comes out reversed or a tag is not found.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/error4.h"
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
  HeaderFile(CODE4* cb, const std::string& name, bool alone) {
    const int accessMode = cb->accessMode;
    const int readOnly = cb->readOnly;
    cb->accessMode = alone ? OPEN4DENY_RW : OPEN4DENY_NONE;
    cb->readOnly = alone ? 0 : 1;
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
