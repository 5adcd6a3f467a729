// tables/str4.h - the class layer: string values and fields.
// Contract: Str4 is a value of fixed maximum length; changing operations
// ask lockCheck first and, when it fails, report -50 with their own
// location and change nothing. Field4 is the value of one field of the
// current record of an open table. Binding: the virtual slot order below is
// kept as the store's callers know it.
#pragma once
#include <string>

struct DATA4;
struct FIELD4;

class Str4 {
 public:
  virtual ~Str4() = default;
  virtual operator long();
  virtual void changed() {}
  virtual int decimals() { return 0; }
  virtual int isBinary() { return 0; }
  virtual unsigned len() = 0;
  virtual unsigned len1() { return len(); }
  virtual int lockCheck() { return 0; }
  virtual unsigned maximum() { return len(); }
  virtual char* ptr() = 0;
  virtual const char* ptr() const = 0;
  virtual const char* str();
  virtual int setLen(unsigned) { return -1; }
  virtual void lastOp() {}

  int assign(const char* text);
  int assign(const char* text, unsigned length);
  int assignDouble(double value, int newLen = -1, int dec = -1);
  int assignLong(long value, int newLen = -1, int zeroFill = 0);
  int replace(Str4& other, unsigned position = 0);
  int set(int ch);
  int upper();

 protected:
  // Reports -50 at `location` when lockCheck refuses; 0 otherwise.
  int checkLock(long location);
  std::string m_strBuffer;
};

// Text up to 255 characters.
class Str4large : public Str4 {
 public:
  Str4large() = default;
  explicit Str4large(const char* text);
  unsigned len() override { return m_len; }
  unsigned maximum() override { return 255; }
  char* ptr() override { return m_buffer; }
  const char* ptr() const override { return m_buffer; }
  int setLen(unsigned newLen) override;

 private:
  char m_buffer[256] = {};
  unsigned m_len = 0;
};

// Text of any length held on the heap.
class Str4flex : public Str4 {
 public:
  Str4flex() = default;
  explicit Str4flex(const char* text);
  unsigned len() override { return static_cast<unsigned>(m_text.size()); }
  unsigned maximum() override { return 0xFFFFFFFEu; }
  char* ptr() override { return m_text.data(); }
  const char* ptr() const override { return m_text.data(); }
  int setLen(unsigned newLen) override;

 private:
  std::string m_text;
};

// One field of the current record.
class Field4 : public Str4 {
 public:
  Field4() = default;
  Field4(DATA4* data, const char* name);
  Field4(DATA4* data, int j);
  int init(DATA4* data, const char* name);
  int init(DATA4* data, int j);
  bool isValid() const { return m_field != nullptr; }
  FIELD4* field() const { return m_field; }

  void changed() override;
  int decimals() override;
  int isBinary() override;
  unsigned len() override;
  int lockCheck() override;
  unsigned maximum() override { return len(); }
  char* ptr() override;
  const char* ptr() const override;
  const char* str() override;
  int setLen(unsigned newLen) override;

 private:
  FIELD4* m_field = nullptr;
};
