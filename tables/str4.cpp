// tables/str4.cpp - the class layer over texts and fields.
#include "tables/str4.h"

#include <cctype>
#include <cstring>

#include "tables/d4data.h"
#include "tables/error4.h"
#include "tables/f4field.h"
#include "tables/u4util.h"

// Implements the changing operations once in the base class, purely through the virtual ptr, len,
// setLen and changed, so the same code serves a fixed buffer, a heap string and a table field. A
// changing operation asks checkLock first, resizes where the storage allows it, writes in place
// and then calls changed. For a Field4 those calls reach the record buffer or the memo, and
// changed marks the record as altered.
Str4::operator long() { return c4atol(ptr(), static_cast<int>(len())); }

// Copies at most 256 characters into m_strBuffer, so the returned pointer holds only until the
// next call on the same object.
const char* Str4::str() {
  unsigned n = len();
  if (n > 256) n = 256;
  m_strBuffer.assign(ptr(), n);
  return m_strBuffer.c_str();
}

int Str4::checkLock(long) { return lockCheck() != 0 ? e4lock : 0; }

int Str4::assign(const char* text) { return assign(text, static_cast<unsigned>(std::strlen(text))); }

int Str4::assign(const char* text, unsigned length) {
  if (checkLock(loc4::kStr4Assign) != 0) return e4lock;
  // Grows but never shrinks: assigning 3 characters to a value of length 10 keeps the length and
  // leaves 7 blanks after the text.
  if (length > len() && length <= maximum()) setLen(length);
  unsigned n = length < len() ? length : len();
  std::memmove(ptr(), text, n);
  std::memset(ptr() + n, ' ', len() - n);
  changed();
  return 0;
}

int Str4::assignDouble(double value, int newLen, int dec) {
  if (checkLock(loc4::kStr4AssignDouble) != 0) return e4lock;
  if (isBinary()) {
    if (len() >= 8) std::memcpy(ptr(), &value, 8);
    changed();
    return 0;
  }
  // A refused setLen is ignored, so a field without a memo keeps its width and the number is
  // formatted to that.
  if (newLen >= 0) setLen(static_cast<unsigned>(newLen));
  if (dec < 0) dec = decimals();
  int rc = c4dtoa(value, ptr(), static_cast<int>(len()), dec);
  changed();
  return rc < 0 ? rc : 0;
}

int Str4::assignLong(long value, int newLen, int zeroFill) {
  if (checkLock(loc4::kStr4AssignLong) != 0) return e4lock;
  if (isBinary()) {
    int32_t v = static_cast<int32_t>(value);
    if (len() >= 4) std::memcpy(ptr(), &v, 4);
    changed();
    return 0;
  }
  if (newLen >= 0) setLen(static_cast<unsigned>(newLen));
  int width = static_cast<int>(len());
  // The sign of the width carries the zero-fill request: width 5 is passed as -5.
  int rc = c4ltoa(value, ptr(), zeroFill ? -width : width);
  changed();
  return rc < 0 ? rc : 0;
}

int Str4::replace(Str4& other, unsigned position) {
  if (checkLock(loc4::kStr4Replace) != 0) return e4lock;
  unsigned n = other.len();
  if (position + n > len() && position + n <= maximum()) setLen(position + n);
  if (position >= len()) return 0;
  // With length 10, position 8 and 5 characters to write, a value that cannot grow takes only the
  // first 2.
  if (position + n > len()) n = len() - position;
  std::memmove(ptr() + position, other.ptr(), n);
  changed();
  return 0;
}

int Str4::set(int ch) {
  if (checkLock(loc4::kStr4Set) != 0) return e4lock;
  std::memset(ptr(), ch, len());
  changed();
  return 0;
}

int Str4::upper() {
  if (checkLock(loc4::kStr4Upper) != 0) return e4lock;
  char* p = ptr();
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (unsigned i = 0; i < len(); ++i) p[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
  changed();
  return 0;
}

Str4large::Str4large(const char* text) {
  setLen(static_cast<unsigned>(std::strlen(text)));
  // Copies m_len rather than the text's own length, since setLen has already cut it to 255.
  std::memcpy(m_buffer, text, m_len);
}

int Str4large::setLen(unsigned newLen) {
  if (newLen > 255) {
    m_len = 255;
    m_buffer[255] = 0;
    return -1;
  }
  m_len = newLen;
  m_buffer[m_len] = 0;
  return 0;
}

Str4flex::Str4flex(const char* text) : m_text(text) {}

int Str4flex::setLen(unsigned newLen) {
  m_text.resize(newLen, ' ');
  return 0;
}

// The result of init is dropped here; isValid tells whether the field was found.
Field4::Field4(DATA4* data, const char* name) { init(data, name); }
Field4::Field4(DATA4* data, int j) { init(data, j); }

int Field4::init(DATA4* data, const char* name) {
  m_field = d4field(data, name);
  return m_field != nullptr ? 0 : e4fieldName;
}

int Field4::init(DATA4* data, int j) {
  m_field = d4fieldJ(data, j);
  return m_field != nullptr ? 0 : e4fieldName;
}

void Field4::changed() {
  if (m_field == nullptr) return;
  m_field->data->recordChanged = true;
  if (m_field->memo != nullptr) m_field->memo->isChanged = true;
}

int Field4::decimals() { return m_field != nullptr ? m_field->dec : 0; }

int Field4::isBinary() {
  if (m_field == nullptr) return 0;
  switch (m_field->type) {
    case '1': case '6': case 'B': case 'I': case 'P': case 'Q': case 'R': case 'T': case 'Y':
      return 1;
    default:
      return 0;
  }
}

unsigned Field4::len() {
  if (m_field == nullptr) return 0;
  return m_field->memo != nullptr ? f4memoLen(m_field) : m_field->len;
}

int Field4::lockCheck() {
  if (m_field == nullptr) return 0;
  return d4lockCheck(m_field->data, loc4::kField4LockCheck) != 0 ? e4lock : 0;
}

char* Field4::ptr() {
  if (m_field == nullptr) return nullptr;
  if (m_field->memo != nullptr) {
    // Called for its effect on the memo, not its result, so it must stay ahead of reading value.
    f4memoLen(m_field);
    return m_field->memo->value.data();
  }
  return f4ptr(m_field);
}

const char* Field4::ptr() const {
  if (m_field == nullptr) return nullptr;
  if (m_field->memo != nullptr) return f4memoPtr(m_field);
  return f4ptr(m_field);
}

const char* Field4::str() {
  if (m_field != nullptr && m_field->memo != nullptr) return f4memoStr(m_field);
  return Str4::str();
}

// Since maximum equals len, assign never lengthens a memo; call this first.
int Field4::setLen(unsigned newLen) {
  if (m_field == nullptr || m_field->memo == nullptr) return -1;
  return f4memoSetLen(m_field, newLen);
}
