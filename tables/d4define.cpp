// tables/d4define.cpp - a table's header and production index against the
// definition its owner gives: the memo mark against the memo fields, the
// tags against their expressions, filters, order and uniqueness. A byte
// changed in any of them leaves files every other check passes (the rows,
// the memo entries and the trees all read), while memos stop reading, a
// walk comes out reversed or a tag is not found.
#include <cctype>
#include <cstdio>
#include <string>

#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/error4.h"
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
