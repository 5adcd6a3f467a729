// tables/d4data.cpp - creating, opening and closing tables; the header.
// Every header word, record count and descriptor read from a file is
// checked against the file's size: a damaged table opens with -200 or
// -220, never with a buffer sized from unchecked bytes.
#include "tables/d4data.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/common/le_bytes.h"
#include "core/common/log_levels.h"
#include "platform/file.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/date4.h"
#include "tables/f4field.h"
#include "tables/m4memo.h"
#include "tables/u4util.h"

// Keeps a table's header in step with the rows in its file. One DATA4FILE holds the open file, its
// layout and its record count, and is shared by the DATA4 handles on it, each with its own record
// buffer and field objects. Creation turns field definitions into descriptors, writes the files
// and then goes through the ordinary opening. Opening checks the layout, drops rows at the end
// that hold nothing, settles a count that disagrees with the file length, and then builds the
// handle. Closing flushes and unlocks first, and releases the DATA4FILE with its last user.
bool DATA4FILE::lockNewStyle() const {
  // The flag alone is enough: a table with version 0x03 qualifies too once its flags carry the
  // index bit.
  return version == 0x30 || version == 0x31 || (tableFlags & kData4FlagIndex) != 0;
}

namespace {

// A field as it will be stored, after the type letter and length have been settled. The name has
// one byte more than the ten that go to disk, so it stays terminated. The null flags field is
// added in this form too.
struct FieldSpec {
  char name[11];
  char type;
  unsigned len;
  unsigned dec;
  uint8_t flags;
  bool isMemo;
};

// Stored form of one field definition; negative error when not allowed.
int SpecFromInfo(const FIELD4INFO& info, bool layout30, FieldSpec* spec) {
  // Clearing first and copying at most ten characters leaves the last byte zero. A longer name is
  // cut without an error.
  std::memset(spec->name, 0, sizeof spec->name);
  for (int i = 0; i < 10 && info.name[i] != 0; ++i) {
    spec->name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(info.name[i])));
  }
  // Trailing blanks become zeros, so "AB  " and "AB" give the same stored name.
  for (int i = 9; i >= 0 && (spec->name[i] == ' ' || spec->name[i] == 0); --i) spec->name[i] = 0;
  char type = static_cast<char>(std::toupper(info.type));
  spec->type = type;
  spec->len = info.len;
  spec->dec = 0;
  spec->flags = 0;
  spec->isMemo = false;
  // Two notes taken in the switch and settled after it: binary ends up in the flag byte, only30
  // refuses the type for the older layouts.
  bool binary = false;
  bool only30 = false;
  switch (type) {
    case 'C':
      // The length of a C field is stored in two descriptor bytes, hence the limit of 65535.
      if (info.len == 0 || info.len > 65535) return e4fieldType;
      break;
    case 'N':
    case 'F':
      // N and F have one byte for the length, because the byte after it carries the decimals.
      if (info.len == 0 || info.len > 255) return e4fieldType;
      spec->dec = info.dec;
      break;
    case 'D':
      spec->len = 8;
      break;
    case 'L':
      spec->len = 1;
      break;
    case 'M':
    case 'G':
      // The width matters later: d4open zero-fills the blank value of an M field of width 4, while
      // one of width 10 is left as blanks unless it is flagged binary.
      spec->len = layout30 ? 4 : 10;
      spec->isMemo = true;
      break;
    case 'X':
      // Stored as M; after reopening, just the binary flag tells it from an ordinary M field.
      spec->type = 'M';
      spec->len = 4;
      spec->isMemo = true;
      binary = only30 = true;
      break;
    case 'I':
      spec->len = 4;
      binary = only30 = true;
      break;
    case 'P':
      spec->len = 4;
      binary = true;
      break;
    case 'B':
      spec->len = 8;
      spec->dec = info.dec;
      binary = only30 = true;
      break;
    case 'T':
      spec->len = 8;
      binary = only30 = true;
      break;
    case 'Y':
      spec->len = 8;
      spec->dec = 4;
      binary = only30 = true;
      break;
    case 'Q':
    case 'R':
      spec->len = 2;
      binary = true;
      break;
    case '2':
    case '3':
      spec->len = 6;
      binary = true;
      break;
    case '1':
    case '5':
    case '6':
      spec->len = 8;
      binary = true;
      break;
    case '4':
    case 'V':
      spec->len = 16;
      binary = true;
      break;
    case 'W':
    case 'O':
      if (info.len == 0 || info.len > 65000) return e4fieldType;
      // An odd length is rounded up to an even one, and O gets two bytes more: a length of 5 is
      // stored as 6 for W and as 8 for O.
      spec->len = (info.len + 1) & ~1u;
      if (type == 'O') spec->len += 2;
      binary = true;
      break;
    case 'Z':
      if (info.len == 0 || info.len > 65535) return e4fieldType;
      // Stored as C, with the binary flag as the one difference on disk.
      spec->type = 'C';
      binary = only30 = true;
      break;
    default:
      return e4fieldType;
  }
  // Tested after the switch, so a Z field of length 0 fails with e4fieldType even where the layout
  // would have refused it with e4data.
  if (only30 && !layout30) return e4data;
  if (binary) spec->flags |= kField4FlagBinary;
  if (info.nulls == kField4Nullable) {
    // Null bits live in the added field of type '0', which ReadLayout accepts in a layout 30 table
    // and nowhere else.
    if (!layout30) return e4data;
    spec->flags |= kField4FlagNull;
  }
  if (info.nulls == kField4AutoIncrement) {
    // The next value is kept in the header as an 8-byte double, so the field has to be a B.
    if (type != 'B' || !layout30) return e4data;
    spec->flags |= kField4FlagAutoInc;
  }
  return 0;
}

// Fills one 32-byte descriptor; d must have room for all of it. Bytes 16 and 17 are read in two
// ways: a C field of length 300 stores 44 and 1 (low and high byte), while an N field of length 10
// with 2 decimals stores 10 and 2. ReadLayout and BuildFields take them apart by the same rule, so
// a new wide type has to be added in all three places.
void PutDescriptor(uint8_t* d, const FieldSpec& spec, unsigned offset) {
  std::memset(d, 0, 32);
  std::memcpy(d, spec.name, 10);
  d[11] = static_cast<uint8_t>(spec.type);
  PutLe32(d + 12, offset);
  bool wide = spec.type == 'C' || spec.type == 'W' || spec.type == 'O';
  d[16] = static_cast<uint8_t>(spec.len & 0xFF);
  d[17] = static_cast<uint8_t>(wide ? (spec.len >> 8) & 0xFF : spec.dec);
  d[18] = spec.flags;
}

// Gives the name under which an open table is looked up in the CODE4. When u4nameCurrent fails,
// the name with its extension is used as it stands, so callers get a name either way.
std::string FullName(const char* name, const char* ext) {
  std::string withExt = u4nameExt(std::string(name), ext, false);
  char full[4096];
  if (u4nameCurrent(full, sizeof full, withExt.c_str()) != 0) return withExt;
  return full;
}

// Blanks turn into underscores, so a base name "my table" becomes the alias "my_table".
std::string AliasOf(const std::string& fullName) {
  char base[256];
  u4namePiece(base, sizeof base, fullName.c_str(), 0, 0);
  std::string alias = base;
  std::replace(alias.begin(), alias.end(), ' ', '_');
  return alias;
}

// An empty memoName means that no memo file is to be removed; callers pass it also to spare a memo
// file they did not create.
void RemoveCreated(const std::string& dataName, const std::string& memoName) {
  platform::RemoveFile(dataName);
  if (!memoName.empty()) platform::RemoveFile(memoName);
}

}  // namespace

// Writes count and header length from the DATA4FILE, so numRecs must be set before the call. With
// dateAndCount the write starts at offset 1 and covers the date; without it, it starts at offset 4
// and the date on disk stays, though yy, mm and dd in memory are renewed in both cases. A
// read-only file returns 0 with nothing written.
int d4writeHeader(DATA4FILE* f, bool dateAndCount) {
  CODE4* cb = f->codeBase;
  if (cb->errorCode < 0) return -1;
  if (f->file.isReadOnly) return 0;
  uint8_t bytes[27];
  char today[8];
  date4today(today);
  // Today comes as eight digits: "20240307" gives 24, 3 and 7 for the three header bytes.
  long year = (today[0] - '0') * 1000 + (today[1] - '0') * 100 + (today[2] - '0') * 10 + (today[3] - '0');
  f->yy = static_cast<uint8_t>(year % 100);
  f->mm = static_cast<uint8_t>((today[4] - '0') * 10 + (today[5] - '0'));
  f->dd = static_cast<uint8_t>((today[6] - '0') * 10 + (today[7] - '0'));
  bytes[0] = f->yy;
  bytes[1] = f->mm;
  bytes[2] = f->dd;
  PutLe32(bytes + 3, f->numRecs);
  PutLe16(bytes + 7, f->headerLen);
  int rc;
  if (dateAndCount) {
    rc = file4write(&f->file, 1, 0, bytes, 9);
  } else {
    // The element bytes[i] belongs at file offset i + 1, so bytes + 3 goes to offset 4: four bytes
    // of count, two of header length.
    rc = file4write(&f->file, 4, 0, bytes + 3, 6);
  }
  if (rc < 0) return rc;
  if (f->hasAutoIncrement) {
    uint8_t words[16] = {};
    // The first eight bytes must read 1 and seven zeros, because ReadLayout refuses a version 0x31
    // table with anything else there. The next value follows at file offset 20.
    words[0] = 1;
    std::memcpy(words + 8, &f->autoIncrementNext, 8);
    rc = file4write(&f->file, 12, 0, words, 16);
    if (rc < 0) return rc;
  }
  // Reached after both writes went through; after a failure the mark stays, and an exclusive
  // d4close tries the header again.
  f->hasChanged = false;
  return 0;
}

namespace {
// Declared ahead for d4readCount; the body stands in a later block of the same unnamed namespace.
uint32_t RowsBeforeBlankTail(DATA4FILE* f, uint32_t count);
}  // namespace

// Takes the count from the file again and compares it with the file length in two cases. A handle
// whose header was left unrepaired cuts the count in memory each time. A handle that holds the
// count and may write repairs the header. Otherwise the stored count is taken as it is. numRecs is
// marked valid just before the successful return.
int d4readCount(DATA4FILE* f) {
  uint8_t bytes[24];
  // From offset 4, 24 bytes reach to offset 27 and so take in the next auto-increment value at
  // offset 20, which is bytes + 16 here.
  unsigned want = f->hasAutoIncrement ? 24 : 4;
  int rc = file4readAll(&f->file, 4, 0, bytes, want);
  if (rc < 0) return rc;
  uint32_t count = GetLe32(bytes);
  if (count == 0xFFFFFFFFu) return error4(f->codeBase, e4data, loc4::kCorrupt, f->fullName.c_str());
  // The header on disk still carries the count that is too high, so each reading has to cut it
  // down again.
  if (f->countLeft) {
    const long long fileLen = file4len(&f->file);
    if (fileLen < f->headerLen) return error4(f->codeBase, e4data, loc4::kShortHeader, f->fullName.c_str());
    const long long quotient = (fileLen - f->headerLen) / f->recWidth;
    if (count > quotient) count = static_cast<uint32_t>(quotient);
    count = RowsBeforeBlankTail(f, count);
  } else if (d4holdsCount(f) && !f->file.isReadOnly) {
    // Decision: a file that holds fewer rows than its count while this
    // handle holds the count (the table was cut under an open handle) is
    // taken as an opening takes it: the loss asked about first
    // (CODE4::rowsCut), then the count set to the rows the file holds,
    // before an append could write past the end and leave a run of empty
    // rows in the table.
    const long long fileLen = file4len(&f->file);
    if (fileLen < 0) return -1;
    // A file shorter than its header gives a quotient equal to the count, so neither the cutting
    // nor the taking-in branch runs.
    const long long quotient = fileLen >= f->headerLen ? (fileLen - f->headerLen) / f->recWidth : count;
    if (count > quotient) {
      CODE4* cb = f->codeBase;
      const uint32_t counted = count;
      // Header count 100, 90 whole rows in the file and the last 3 of them empty: count becomes 87
      // and countCutFrom 100.
      count = RowsBeforeBlankTail(f, static_cast<uint32_t>(quotient));
      f->countCutFrom = counted;
      // The order matters: the first form is kept before rowsCut is asked, and if it cannot be
      // kept rowsCut is not called. A null rowsCut counts as consent. Either refusal leaves the
      // header untouched and sets countLeft for later readings.
      if (!d4keepFirstForm(cb, f->fullName, "its record count cut from " + std::to_string(counted) + " to the " +
                                                std::to_string(count) + " rows the file holds") ||
          (cb->rowsCut != nullptr && !cb->rowsCut(f->fullName.c_str(), counted, count))) {
        f->countLeft = true;
      } else {
        // d4writeHeader takes the count from numRecs, so this has to come first.
        f->numRecs = count;
        rc = d4writeHeader(f, false);
        if (rc == 0) rc = file4flush(&f->file);
        if (rc < 0) return rc;
      }
      if (cb->log != nullptr) {
        const std::string text = "Table " + f->fullName + ": its header counted " + std::to_string(counted) +
                                 " records while it was open, the file holds " + std::to_string(count) + "; " +
                                 (f->countLeft ? "read as " + std::to_string(count) + " (the loss cannot be noted)"
                                               : "the header now says " + std::to_string(count) +
                                                     " (rows past the end were cut off)");
        cb->log(kLogError, text.c_str());
      }
    } else if (count < quotient) {
      // count changes only if the new header has been written; otherwise the stored count stays in
      // force.
      rc = d4takeRowsPastCount(f, &count);
      if (rc < 0) return rc;
    }
  }
  f->numRecs = count;
  f->isNumRecsValid = true;
  if (f->hasAutoIncrement) std::memcpy(&f->autoIncrementNext, bytes + 16, 8);
  return 0;
}

// Works in two passes, because the size of the null flags field is known only after the last
// definition. The array of definitions ends with a null name. On an error badField points to the
// name of the field at fault, or stays null when there are no fields at all.
int d4layoutOf(const FIELD4INFO* fields, bool layout30, DefinedLayout* out, const char** badField) {
  *out = DefinedLayout{};
  *badField = nullptr;
  std::vector<FieldSpec> specs;
  int nullable = 0;
  for (const FIELD4INFO* info = fields; info->name != nullptr; ++info) {
    FieldSpec spec;
    if (const int rc = SpecFromInfo(*info, layout30, &spec); rc < 0) {
      *badField = info->name;
      return rc;
    }
    if ((spec.flags & kField4FlagAutoInc) != 0) {
      // The header has room for one next value, so a second auto-increment field is refused.
      if (out->hasAutoIncrement) {
        *badField = info->name;
        return e4data;
      }
      out->hasAutoIncrement = true;
    }
    if ((spec.flags & kField4FlagNull) != 0) ++nullable;
    if (spec.isMemo) ++out->memoCount;
    out->recWidth += spec.len;
    specs.push_back(spec);
  }
  if (specs.empty()) return e4data;
  // One bit for each nullable field, rounded up to whole bytes: 8 fields need 1 byte, 9 need 2.
  const unsigned nullBytes = nullable > 0 ? static_cast<unsigned>(nullable + 7) / 8 : 0;
  if (nullBytes > 0) {
    FieldSpec nf{};
    // Ten characters fill the stored name completely; the terminator comes from the zeroed struct.
    // ReadLayout recognises the field by the same ten bytes.
    std::memcpy(nf.name, "_NullFlags", 10);
    nf.type = '0';
    nf.len = nullBytes;
    nf.flags = kField4FlagSystem | kField4FlagBinary;
    specs.push_back(nf);
  }
  out->descriptors.assign(specs.size() * 32, 0);
  // Byte 0 of a record is its flag, ' ' or '*', so the first field starts at 1.
  unsigned offset = 1;
  for (size_t i = 0; i < specs.size(); ++i) {
    PutDescriptor(&out->descriptors[i * 32], specs[i], offset);
    offset += specs[i].len;
  }
  // Replaces the running sum, which lacked the flag byte and the null flags field. Fields of
  // length 10 and 5 start at 1 and 11 and give a width of 16.
  out->recWidth = offset;
  return 0;
}

// Writes the data file and, if needed, an empty memo file, then opens the result with d4open, so a
// new table passes the same checks as an old one. A null tags pointer means that no index is made.
// Settings of the CODE4 changed on the way must be put back on each exit, and files already
// created are removed when a later creation step fails.
DATA4* d4create(CODE4* cb, const char* name, const FIELD4INFO* fields, const TAG4INFO* tags) {
  if (cb == nullptr || name == nullptr || fields == nullptr) return nullptr;
  if (cb->errorCode < 0) return nullptr;
  int compat = cb->compatibility;
  if (compat != 25 && compat != 26 && compat != 30) {
    error4(cb, e4open, loc4::kD4Create, name);
    return nullptr;
  }
  bool layout30 = compat == 30;
  std::string dataName = FullName(name, kCode4DataExt);
  // A table already open in this CODE4 is refused unless createTemp is set. errCreate chooses
  // between raising an error and just leaving r4noCreate in errorCode.
  if (!cb->createTemp && code4dataFile(cb, dataName) != nullptr) {
    if (cb->errCreate) {
      error4(cb, e4create, loc4::kD4Create, dataName.c_str());
    } else {
      cb->errorCode = r4noCreate;
    }
    return nullptr;
  }
  DefinedLayout defined;
  const char* badField = nullptr;
  if (const int rc = d4layoutOf(fields, layout30, &defined, &badField); rc < 0) {
    if (badField != nullptr) {
      error4(cb, rc, loc4::kFieldType, dataName.c_str(), badField);
    } else {
      error4(cb, rc, loc4::kD4Create, dataName.c_str());
    }
    return nullptr;
  }
  const unsigned recWidth = defined.recWidth;
  const int memoCount = defined.memoCount;
  const bool autoInc = defined.hasAutoIncrement;
  // Fixed part, descriptors, the 0x0D that ends them, and 263 more bytes in layout 30. Three
  // fields give 32 + 96 + 1 = 129, or 392 in layout 30.
  size_t headerLen = 32 + defined.descriptors.size() + 1 + (layout30 ? 263 : 0);
  // Both values go into 16-bit header words.
  if (recWidth >= 65535 || headerLen >= 65535) {
    error4(cb, e4recordLen, loc4::kD4Create, dataName.c_str());
    return nullptr;
  }
  // The older layouts get one byte more for the end-of-file mark. It is not part of headerLen,
  // because it stands where the first record will begin.
  std::vector<uint8_t> header(headerLen + (layout30 ? 0 : 1), 0);
  // SpecFromInfo refuses auto-increment outside layout 30, so the older branch need not look at
  // it. There the version byte itself tells whether the table has memos.
  uint8_t version = layout30 ? (autoInc ? 0x31 : 0x30) : (memoCount > 0 ? 0xF5 : 0x03);
  header[0] = version;
  char today[8];
  date4today(today);
  long year = (today[0] - '0') * 1000 + (today[1] - '0') * 100 + (today[2] - '0') * 10 + (today[3] - '0');
  header[1] = static_cast<uint8_t>(year % 100);
  header[2] = static_cast<uint8_t>((today[4] - '0') * 10 + (today[5] - '0'));
  header[3] = static_cast<uint8_t>((today[6] - '0') * 10 + (today[7] - '0'));
  PutLe16(&header[8], static_cast<uint16_t>(headerLen));
  PutLe16(&header[10], static_cast<uint16_t>(recWidth));
  if (autoInc) {
    // Gives the same 16 bytes as d4writeHeader: the 1 that ReadLayout insists on, then a first
    // value of 1.0.
    header[12] = 1;
    double one = 1.0;
    std::memcpy(&header[20], &one, 8);
  }
  if (layout30 && memoCount > 0) header[28] = kData4FlagMemo;
  header[29] = static_cast<uint8_t>(cb->codePage);
  std::copy(defined.descriptors.begin(), defined.descriptors.end(), header.begin() + 32);
  const size_t at = 32 + defined.descriptors.size();
  header[at] = 0x0D;
  if (!layout30) header[at + 1] = 0x1A;

  // The read-only setting does not apply while the files are created.
  int savedReadOnly = cb->readOnly;
  // From here to the line that puts it back after d4open, each return has to restore the caller's
  // setting.
  cb->readOnly = 0;
  std::string memoName;
  {
    FILE4 file;
    int rc = file4create(&file, cb, dataName.c_str(), 1, 0);
    if (rc == 0) rc = file4write(&file, 0, 0, header.data(), static_cast<unsigned>(header.size()));
    // Closed even after a failed write, and before d4open asks for the same file with exclusive
    // access.
    int closeRc = file4close(&file);
    if (rc != 0 || closeRc != 0) {
      cb->readOnly = savedReadOnly;
      // With e4create the file on disk is left alone, since it may have been there before this
      // call. The memo file below is treated the same way, but the data file is then removed
      // because it was made here.
      if (rc != e4create) RemoveCreated(dataName, "");
      return nullptr;
    }
    if (memoCount > 0) {
      memoName = u4nameExt(dataName, kCode4MemoExt, true);
      MEMO4FILE memo;
      rc = memo4fileCreate(&memo, cb, nullptr, memoName.c_str());
      int memoClose = memo4fileClose(&memo);
      if (rc != 0 || memoClose != 0) {
        cb->readOnly = savedReadOnly;
        RemoveCreated(dataName, rc == e4create ? "" : memoName);
        return nullptr;
      }
    }
  }
  // Open exclusively (and without the production index unless tags come).
  int savedAccess = cb->accessMode;
  int savedAutoOpen = cb->autoOpen;
  cb->accessMode = OPEN4DENY_RW;
  cb->autoOpen = 0;
  DATA4* data = d4open(cb, dataName.c_str());
  cb->autoOpen = savedAutoOpen;
  // Restored after the opening and not before, so that the handle the index is built on is not
  // opened under the caller's read-only setting.
  cb->readOnly = savedReadOnly;
  if (data != nullptr && tags != nullptr) {
    // A null function pointer means that there is no index layer, and asking for tags is then an
    // error.
    int rc = d4indexCreateProduction != nullptr ? d4indexCreateProduction(data, tags) : d4indexMissing(data);
    if (rc != 0) {
      int saved = cb->errorCode;
      // d4close skips its flush and unlock while errorCode is negative. The code is cleared for
      // the call and put back after it, so the caller sees why the index failed.
      cb->errorCode = 0;
      d4close(data);
      cb->errorCode = saved != 0 ? saved : rc;
      data = nullptr;
    }
  }
  cb->accessMode = savedAccess;
  if (data == nullptr) {
    RemoveCreated(dataName, memoName);
    if (tags != nullptr) platform::RemoveFile(u4nameExt(dataName, kCode4IndexExt, true));
    return nullptr;
  }
  if (savedAccess != OPEN4DENY_RW) {
    // Reopen with the context's own access mode.
    if (d4close(data) < 0) return nullptr;
    data = d4open(cb, dataName.c_str());
  }
  return data;
}

namespace {

// Validates the descriptors and builds the field objects of a new DATA4FILE.
// A count beyond the whole records the file holds is taken as the whole
// records and the header's count handed back in `countBeyond` (else 0) for
// RepairCount.
int ReadLayout(DATA4FILE* f, const uint8_t* head, long long fileLen, uint32_t* countBeyond) {
  CODE4* cb = f->codeBase;
  const char* name = f->fullName.c_str();
  f->version = head[0];
  f->yy = head[1];
  f->mm = head[2];
  f->dd = head[3];
  uint32_t count = GetLe32(head + 4);
  f->headerLen = GetLe16(head + 8);
  f->recWidth = GetLe16(head + 10);
  f->tableFlags = head[28];
  f->codePage = head[29];
  // Must come before the divisions by recWidth below.
  if (f->recWidth == 0) return error4(cb, e4data, loc4::kCorrupt, name);
  if (f->version == 0x31) {
    static const uint8_t kOne[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(head + 12, kOne, 8) != 0) return error4(cb, e4data, loc4::kCorrupt, name);
    f->hasAutoIncrement = true;
    std::memcpy(&f->autoIncrementNext, head + 20, 8);
  }
  const bool is30 = d4is30(f);
  // An older table opened under setting 30 is handled as 25; under 25 or 26 it takes the setting.
  f->compatibility = is30 ? 30 : (cb->compatibility == 30 ? 25 : cb->compatibility);
  // A length of 32 or less leaves no room for descriptors, and below 32 the subtraction that sizes
  // their buffer would wrap around.
  if (f->headerLen <= 32 || f->headerLen > fileLen) {
    return error4(cb, e4data, loc4::kShortHeader, name);
  }
  // Rows are counted whole: header 129, width 16 and file length 300 leave 171 bytes, which is 10
  // rows; the last 11 bytes do not count.
  long long quotient = (fileLen - f->headerLen) / f->recWidth;
  if (count == 0xFFFFFFFFu || quotient > 0xFFFFFFFFLL) return error4(cb, e4data, loc4::kCorrupt, name);
  // A count beyond the records the file holds: a power cut kept the
  // header's page but not the longer file (rows past the end were never
  // acknowledged), or a cut file. The whole records are the table (a
  // partial last one is not); RepairCount sets the header right. A count
  // below them is a count fault, which an opening that holds the count
  // (d4open: exclusive) or the next holder of the count
  // (d4takeRowsPastCount) takes the rows in for.
  *countBeyond = 0;
  if (count > quotient) {
    *countBeyond = count;
    count = static_cast<uint32_t>(quotient);
  }
  f->numRecs = count;
  f->isNumRecsValid = true;
  // Reads all that follows the fixed part, terminator and trailing bytes included, and is cut to
  // the descriptors once the terminator is found.
  f->descriptors.assign(f->headerLen - 32, 0);
  if (file4readAll(&f->file, 32, 0, f->descriptors.data(), static_cast<unsigned>(f->descriptors.size())) < 0) {
    return -1;
  }
  size_t n = 0;
  while (n * 32 < f->descriptors.size() && f->descriptors[n * 32] != 0x0D) ++n;
  // The 0x0D is looked for at the start of a 32-byte step, so the same value inside a descriptor
  // does not end the list. No terminator, or no field before it, is damage.
  if (n * 32 >= f->descriptors.size() || n == 0) return error4(cb, e4data, loc4::kCorrupt, name);
  f->descriptors.resize(n * 32);
  f->numFields = static_cast<int>(n);
  // Starts at 1 for the record's flag byte, as the offsets do in d4layoutOf.
  unsigned sum = 1;
  f->numMemoFields = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* d = &f->descriptors[i * 32];
    char type = static_cast<char>(d[11]);
    bool isNullFlags = std::memcmp(d, "_NullFlags", 10) == 0;
    unsigned len = d[16];
    switch (type) {
      case '0':
        // Type '0' is accepted under this one name, since BuildFields takes such a field for the
        // null flags.
        if (!is30 || !isNullFlags) return error4(cb, e4fieldType, loc4::kFieldType, name);
        break;
      case 'T':
      case 'Y':
      case 'B':
        if (!is30) return error4(cb, e4fieldType, loc4::kFieldType, name);
        break;
      case 'G':
      case 'M':
        ++f->numMemoFields;
        break;
      case 'C':
      case 'O':
      case 'W':
        len = d[16] | (d[17] << 8);
        break;
      case 'N': case 'F': case 'D': case 'L': case 'I': case 'P': case 'Q': case 'R':
      case '1': case '2': case '3': case '4': case '5': case '6': case 'V':
        break;
      default:
        return error4(cb, e4fieldType, loc4::kFieldType, name);
    }
    if (len == 0) return error4(cb, e4data, loc4::kCorrupt, name);
    sum += len;
  }
  // BuildFields derives its offsets from these lengths, so an exact match keeps the fields inside
  // the record buffer.
  if (sum != f->recWidth) return error4(cb, e4data, loc4::kCorrupt, name);
  // Keeps the file within 32-bit offsets with ten rows to spare: header 129 and width 16 give
  // 268435447 - 10 = 268435437.
  f->maxRecords = (4294967295UL - f->headerLen) / f->recWidth - 10;
  return 0;
}

// Relies on ReadLayout having checked the descriptors. Offsets are added up from the lengths; the
// offset stored in a descriptor is not used. The null flags field advances the offset but is kept
// out of data->fields, so users of the table do not see it among the fields.
void BuildFields(DATA4* data) {
  DATA4FILE* f = data->dataFile;
  unsigned offset = 1;
  int nullBit = 0;
  data->fields.clear();
  data->fields.reserve(static_cast<size_t>(f->numFields));
  for (int i = 0; i < f->numFields; ++i) {
    const uint8_t* d = &f->descriptors[static_cast<size_t>(i) * 32];
    FIELD4 field;
    std::memcpy(field.name, d, 10);
    field.name[10] = 0;
    for (int k = 9; k >= 0 && (field.name[k] == ' ' || field.name[k] == 0); --k) field.name[k] = 0;
    field.type = static_cast<char>(d[11]);
    bool wide = field.type == 'C' || field.type == 'O' || field.type == 'W';
    field.len = wide ? static_cast<uint16_t>(d[16] | (d[17] << 8)) : d[16];
    field.dec = wide ? 0 : d[17];
    field.offset = offset;
    field.data = data;
    field.isBinary = (d[18] & kField4FlagBinary) != 0;
    field.isNullable = (d[18] & kField4FlagNull) != 0;
    // Bits are given out in field order to nullable fields alone: if the first and third fields
    // are nullable, they get bits 0 and 1.
    if (field.isNullable) field.nullBit = nullBit++;
    offset += field.len;
    if (field.type == '0') {
      data->nullFlagsField = std::make_unique<FIELD4>(field);
      data->nullFlags = data->nullFlagsField.get();
      continue;
    }
    data->fields.push_back(field);
  }
  data->memos.clear();
  for (FIELD4& field : data->fields) {
    if (field.type == 'M' || field.type == 'G') {
      // Each F4MEMO is allocated on its own, so the pointers put into the fields stay good while
      // the list grows.
      data->memos.push_back(std::make_unique<F4MEMO>());
      field.memo = data->memos.back().get();
    }
  }
}

// Decision: a header count beyond the file's whole records is set to
// them under the table's file lock (which keeps appenders and packs out),
// after the count and length are read again under it, and logged; a count
// another process set right meanwhile is left alone. When the lock cannot
// be had within about two seconds, or the file is read-only, the opening
// uses the whole records without writing them.
constexpr int kRepairLockAttempts = 200;
constexpr int kRepairLockDelay = 1;  // hundredths of a second

void LogRepair(CODE4* cb, int level, const std::string& text) {
  if (cb->log != nullptr) cb->log(level, text.c_str());
}

// The rows before the run of rows at the end (of the first `count`) that
// hold no row at all: every byte 0, or the end-of-file mark and then 0. A
// row is always written whole with its flag (' ' or '*'), so such rows are
// the header's count and the file's length on the disk without the rows'
// own block (a power cut after the file system committed the longer file
// and before the table's sync wrote the rows): they were never synced, so
// never acknowledged. A row that cannot be read ends the look.
uint32_t RowsBeforeBlankTail(DATA4FILE* f, uint32_t count) {
  std::vector<uint8_t> row(f->recWidth);
  while (count > 0) {
    const long long at = f->headerLen + static_cast<long long>(count - 1) * f->recWidth;
    if (file4readAll(&f->file, static_cast<unsigned long>(at), 0, row.data(), static_cast<unsigned>(row.size())) < 0) {
      // The failed read left an error in the CODE4; clearing it lets the caller go on with the
      // count reached so far.
      error4set(f->codeBase, 0);
      break;
    }
    // Stops at the first row from the end that holds something. An empty row with a written one
    // after it therefore stays in the table.
    if (!d4rowHoldsNothing(row.data(), row.size())) break;
    --count;
  }
  return count;
}

// Expects numRecs to hold the usable count already. Returns 0 also when the header could not be
// changed, with countLeft set so that d4readCount keeps cutting the count; a negative result stops
// the opening.
int RepairCount(DATA4FILE* f, uint32_t headerCount) {
  CODE4* cb = f->codeBase;
  const std::string& name = f->fullName;
  const std::string whole = std::to_string(f->numRecs);
  if (f->file.isReadOnly) {
    f->countLeft = true;
    LogRepair(cb, kLogError, "Table " + name + ": its header counts " + std::to_string(headerCount) +
                                 " records, the file holds " + whole + " whole; read as " + whole +
                                 " (opened read-only, the header is left)");
    return 0;
  }
  const int attempts = cb->lockAttempts;
  const int delay = cb->lockDelay;
  cb->lockAttempts = kRepairLockAttempts;
  // Borrowed for this one lock and put back before the result is looked at, so that no return
  // leaves them changed.
  cb->lockDelay = kRepairLockDelay;
  int rc = file4lock(&f->file, kLock4FileStart, 0, kLock4FileLength, 0);
  cb->lockAttempts = attempts;
  cb->lockDelay = delay;
  if (rc < 0) return rc;
  // Above zero the lock was not obtained, which is no error: the table opens with the whole
  // records.
  if (rc != 0) {
    f->countLeft = true;
    LogRepair(cb, kLogError, "Table " + name + ": its header counts " + std::to_string(headerCount) +
                                 " records, the file holds " + whole +
                                 " whole; read as " + whole + " (the table is locked elsewhere, the header is left)");
    return 0;
  }
  uint8_t bytes[4];
  // Read again because another process may have changed the header between the first reading and
  // the lock.
  rc = file4readAll(&f->file, 4, 0, bytes, 4);
  const long long fileLen = rc < 0 ? -1 : file4len(&f->file);
  if (rc == 0 && fileLen >= f->headerLen) {
    const uint32_t count = GetLe32(bytes);
    const long long quotient = (fileLen - f->headerLen) / f->recWidth;
    const uint32_t inFile = count > quotient ? static_cast<uint32_t>(quotient) : count;
    // Two cuts in turn: header count 100 and 90 whole rows give inFile 90; with the last 3 empty,
    // filled is 87.
    const uint32_t filled = RowsBeforeBlankTail(f, inFile);
    if (filled < count && (!d4keepFirstForm(cb, name, "its record count cut from " + std::to_string(count) +
                                                           " to the " + std::to_string(filled) +
                                                           " rows the file holds") ||
                           (cb->rowsCut != nullptr && !cb->rowsCut(name.c_str(), count, filled)))) {
      f->numRecs = filled;
      f->countLeft = true;
      LogRepair(cb, kLogError, "Table " + name + ": its header counts " + std::to_string(count) +
                                   " records, the file holds " + std::to_string(filled) + "; read as " +
                                   std::to_string(filled) + " (the loss cannot be noted, the header is left)");
    } else if (filled < count) {
      f->numRecs = filled;
      rc = d4writeHeader(f, false);
      // Rows at the end that hold nothing go from the file too: an
      // exclusive opening takes only a file whose length fits its count.
      if (rc == 0 && filled < inFile) {
        const char eof = 0x1A;
        // The mark goes right behind the last kept row and the file ends after it: header 129,
        // width 16 and 87 rows give end 1521 and a length of 1522.
        const uint64_t end = f->headerLen + static_cast<uint64_t>(filled) * f->recWidth;
        rc = file4write(&f->file, static_cast<unsigned long>(end & 0xFFFFFFFFu), static_cast<unsigned long>(end >> 32),
                        &eof, 1);
        if (rc == 0) {
          rc = file4lenSet(&f->file, static_cast<unsigned long>((end + 1) & 0xFFFFFFFFu),
                           static_cast<unsigned long>((end + 1) >> 32));
        }
        if (rc > 0) rc = 0;
      }
      // Flushed before the log entry, so that the entry speaks of a header already handed to the
      // disk.
      if (rc == 0) rc = file4flush(&f->file);
      if (rc == 0) {
        LogRepair(cb, kLogError, "Table " + name + ": its header counted " + std::to_string(count) +
                                     " records, the file holds " + std::to_string(quotient) + " whole" +
                                     (filled < inFile ? ", the last " + std::to_string(inFile - filled) +
                                                            " of them holding no row (never written)"
                                                      : std::string()) +
                                     "; the header now says " + std::to_string(filled) +
                                     " (rows past the end were cut off)");
      }
    } else {
      f->numRecs = count;  // set right by another process meanwhile
    }
  } else if (rc == 0) {
    rc = error4(cb, e4data, loc4::kShortHeader, name.c_str());
  }
  // Paths that took the lock all come through here, failed ones included. An earlier error takes
  // precedence over the result of the unlock.
  const int unlockRc = file4unlock(&f->file, kLock4FileStart, 0, kLock4FileLength, 0);
  return rc < 0 ? rc : unlockRc;
}

}  // namespace

// Raises the count to the rows written past it. The caller must hold the count or have the table
// alone, as a row being appended elsewhere would look the same. Returns 0 also when nothing was
// taken in, so look at *count, which changes only after the header is written and flushed.
int d4takeRowsPastCount(DATA4FILE* f, uint32_t* count) {
  CODE4* cb = f->codeBase;
  const long long fileLen = file4len(&f->file);
  if (fileLen < 0) return -1;
  if (fileLen < f->headerLen) return 0;
  const long long quotient = (fileLen - f->headerLen) / f->recWidth;
  // A number of rows above 32 bits would not fit the header's count, so it is left alone.
  if (quotient <= *count || quotient > 0xFFFFFFFFLL) return 0;
  const uint32_t filled = RowsBeforeBlankTail(f, static_cast<uint32_t>(quotient));
  if (filled <= *count) return 0;  // only rows holding nothing past it
  const std::string counted = std::to_string(*count);
  const std::string held = std::to_string(filled);
  if (!d4keepFirstForm(cb, f->fullName, "its record count " + counted + " set to the " + held +
                                            " rows the file holds")) {
    LogRepair(cb, kLogError, "Table " + f->fullName + ": its header counts " + counted + " records, the file holds " +
                                 held + "; the count is left (its first form cannot be kept)");
    return 0;
  }
  const uint32_t was = f->numRecs;
  f->numRecs = filled;
  int rc = d4writeHeader(f, false);
  if (rc == 0) rc = file4flush(&f->file);
  if (rc < 0) {
    // The old count comes back, so that the handle does not claim rows the header failed to
    // record.
    f->numRecs = was;
    return rc;
  }
  LogRepair(cb, kLogError, "Table " + f->fullName + ": its header counted " + counted + " records, the file holds " +
                               held + " whole rows past which nothing is written: the header now says " + held +
                               " (a count fault: the rows past the count are kept, none cut)");
  *count = filled;
  return 0;
}

// A table already open in this CODE4 shares its DATA4FILE, so the layout checks and the count
// repair run just for the first handle. Until it enters the list, a new DATA4FILE belongs to a
// local pointer, and an early return destroys it.
DATA4* d4open(CODE4* cb, const char* name) {
  if (cb == nullptr || name == nullptr || cb->errorCode < 0) return nullptr;
  int compat = cb->compatibility;
  if (compat != 25 && compat != 26 && compat != 30) {
    error4(cb, e4open, loc4::kD4Open, name);
    return nullptr;
  }
  std::string fullName = FullName(name, kCode4DataExt);
  DATA4FILE* shared = code4dataFile(cb, fullName);
  if (shared != nullptr) {
    // Sharing is refused when the modes differ and the open file denies nothing or the new handle
    // wants OPEN4DENY_RW. A file held with OPEN4DENY_RW can still be shared by a handle asking for
    // OPEN4DENY_NONE.
    bool stricter = cb->accessMode != shared->openAccess &&
                    (shared->openAccess == OPEN4DENY_NONE || cb->accessMode == OPEN4DENY_RW);
    if (cb->singleOpen || stricter) {
      error4(cb, e4instance, loc4::kD4Open, fullName.c_str());
      return nullptr;
    }
  }
  std::unique_ptr<DATA4FILE> owned;
  DATA4FILE* f = shared;
  if (f == nullptr) {
    owned = std::make_unique<DATA4FILE>();
    f = owned.get();
    f->codeBase = cb;
    f->fullName = fullName;
    f->openAccess = cb->accessMode;
    int rc = file4open(&f->file, cb, fullName.c_str());
    if (rc != 0) return nullptr;
    uint8_t head[32];
    long long fileLen = file4len(&f->file);
    if (fileLen < 0) return nullptr;
    // The fixed part of the header is 32 bytes; anything shorter cannot be a table.
    if (fileLen < 32) {
      error4(cb, e4data, loc4::kShortHeader, fullName.c_str());
      return nullptr;
    }
    if (file4readAll(&f->file, 0, 0, head, 32) < 0) return nullptr;
    // Appenders write the record before the count: the length taken after
    // the header always holds the records the count names.
    fileLen = file4len(&f->file);
    if (fileLen < 0) return nullptr;
    uint32_t countBeyond = 0;
    if (ReadLayout(f, head, fileLen, &countBeyond) < 0) return nullptr;
    if (const uint32_t filled = RowsBeforeBlankTail(f, f->numRecs); filled < f->numRecs) {
      // If ReadLayout already cut the count, countBeyond keeps the header's own number; otherwise
      // numRecs still is that number.
      if (countBeyond == 0) countBeyond = f->numRecs;
      f->numRecs = filled;
    }
    if (countBeyond != 0 && RepairCount(f, countBeyond) < 0) return nullptr;
    // Set even when the header was left as it was; 0 means that nothing was cut.
    f->countCutFrom = countBeyond;
    // Alone with the table: rows past its count are its rows (a count
    // fault), never left for an append to write over.
    if (countBeyond == 0 && d4isExclusive(f)) {
      uint32_t count = f->numRecs;
      // A read-only opening takes the extra rows into its count in memory and leaves the header
      // alone.
      if (f->file.isReadOnly) {
        const long long quotient = (fileLen - f->headerLen) / f->recWidth;
        if (quotient > count) count = std::max(count, RowsBeforeBlankTail(f, static_cast<uint32_t>(quotient)));
      } else if (d4takeRowsPastCount(f, &count) < 0) {
        return nullptr;
      }
      f->numRecs = count;
    }
    if (d4hasMemoMark(f)) {
      f->memoFile = std::make_unique<MEMO4FILE>();
      std::string memoName = u4nameExt(fullName, kCode4MemoExt, true);
      if (memo4fileOpen(f->memoFile.get(), f, memoName.c_str()) != 0) return nullptr;
    }
  }
  auto data = std::make_unique<DATA4>();
  data->codeBase = cb;
  data->dataFile = f;
  data->alias = AliasOf(fullName);
  data->readOnly = f->file.isReadOnly;
  BuildFields(data.get());
  data->record.assign(f->recWidth, ' ');
  data->recordOld = data->record;
  data->recordBlank = data->record;
  if (data->nullFlags != nullptr) {
    // All bits zero means that no field is null in a blank record.
    std::memset(&data->recordBlank[data->nullFlags->offset], 0, data->nullFlags->len);
  }
  for (const FIELD4& field : data->fields) {
    // Blanks would read as a number here: four of them in a 4-byte integer are 0x20202020. Such
    // fields therefore start as zeros, and text fields as blanks.
    if (field.isBinary || (field.type == 'M' && field.len == 4)) {
      std::memset(&data->recordBlank[field.offset], 0, field.len);
    }
  }
  data->record = data->recordBlank;
  data->recNum = 0;
  data->eofFlag = false;
  data->bofFlag = false;
  // Moving the owner does not move the object, so f stays valid.
  if (owned) cb->dataFileList.push_back(std::move(owned));
  // Counted before the index is opened, because a failure there goes through d4close, which counts
  // down again.
  ++f->userCount;
  DATA4* result = data.get();
  cb->dataList.push_back(std::move(data));
  if ((f->tableFlags & kData4FlagIndex) != 0 && cb->autoOpen) {
    int rc = d4indexOpenProduction != nullptr ? d4indexOpenProduction(result) : d4indexMissing(result);
    if (rc != 0) {
      int saved = cb->errorCode;
      cb->errorCode = 0;
      d4close(result);
      cb->errorCode = saved != 0 ? saved : rc;
      return nullptr;
    }
  }
  return result;
}

// Stands in where the index functions are null. The error names the table, and the result goes
// back to the caller like that of a failed index call.
int d4indexMissing(DATA4* data) {
  return error4(data->codeBase, e4notIndex, loc4::kNoIndexLayer, data->dataFile->fullName.c_str());
}

// Destroys the handle, so data and the pointers obtained from it are dead afterwards. With an
// error already pending, flush and unlock are skipped, but locks, memory and files are still given
// up. A later failure does not stop the closing; the first nonzero result is kept. Null is
// accepted.
int d4close(DATA4* data) {
  if (data == nullptr) return 0;
  CODE4* cb = data->codeBase;
  int rc = 0;
  if (cb->errorCode >= 0) {
    // The flush comes before the unlock, so changed rows are written while this handle still holds
    // its locks.
    if (!data->readOnly) rc = d4flush(data);
    int unlockRc = d4unlock(data);
    if (rc == 0) rc = unlockRc;
  }
  if (!data->indexes.empty() && d4indexClose != nullptr) {
    int saved = cb->errorCode;
    // Cleared for the call so that the indexes are closed in spite of a pending error, which is
    // then put back.
    if (saved < 0) cb->errorCode = 0;
    d4indexClose(data);
    if (saved < 0) cb->errorCode = saved;
  }
  data->indexes.clear();
  data->tagSelected = nullptr;
  DATA4FILE* f = data->dataFile;
  // Forget any lock record that still names this handle.
  if (f->fileLockHolder == data) f->fileLockHolder = nullptr;
  if (f->appendLockHolder == data) f->appendLockHolder = nullptr;
  std::erase_if(f->recordLocks, [data](const auto& l) { return l.second == data; });
  std::erase_if(cb->lockQueue, [data](const LOCK4ITEM& i) { return i.data == data; });
  std::erase_if(cb->lockHeld, [data](const LOCK4ITEM& i) { return i.data == data; });
  if (--f->userCount <= 0) {
    // A shared table's count is written only under its count lock (the
    // unlock above wrote it); without that lock another handle may have
    // appended since this one read the count, and writing it back would
    // cut those records off.
    if (cb->errorCode >= 0 && f->hasChanged && !f->file.isReadOnly && d4isExclusive(f)) {
      int hr = d4writeHeader(f, true);
      if (rc == 0) rc = hr;
    }
    if (f->memoFile) {
      int mr = memo4fileClose(f->memoFile.get());
      if (rc == 0) rc = mr;
    }
    int fr = file4close(&f->file);
    if (rc == 0) rc = fr;
    // Destroys the DATA4FILE; f must not be used after this line.
    cb->dataFileList.remove_if([f](const std::unique_ptr<DATA4FILE>& p) { return p.get() == f; });
  }
  cb->dataList.remove_if([data](const std::unique_ptr<DATA4>& p) { return p.get() == data; });
  // A positive result, such as a lock not obtained, is reported as 0; callers see negative errors
  // alone.
  return rc < 0 ? rc : 0;
}

// Gives the header's count from before the cut, not the number of rows lost; 0 if nothing was cut.
long d4countCutFrom(DATA4* data) { return static_cast<long>(data->dataFile->countCutFrom); }
const char* d4alias(DATA4* data) { return data->alias.c_str(); }
const char* d4fileName(DATA4* data) { return data->dataFile->fullName.c_str(); }
// Points into the handle's own buffer: byte 0 is the flag, fields start at 1, and no terminator
// follows the last one.
char* d4record(DATA4* data) { return data->record.data(); }
unsigned d4recWidth(DATA4* data) { return data->dataFile->recWidth; }
// Leaves out the null flags field, so it can be one less than numFields in the DATA4FILE.
int d4numFields(DATA4* data) { return static_cast<int>(data->fields.size()); }
TAG4* d4tagSelected(DATA4* data) { return data->tagSelected; }
// The current record does not move; a null tag leaves none selected.
void d4tagSelect(DATA4* data, TAG4* tag) { data->tagSelected = tag; }
