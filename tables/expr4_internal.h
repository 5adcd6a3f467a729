// tables/expr4_internal.h - the compiled form of an expression, its function
// table and the view of a table that parsing and evaluation read through.
// Folder-only: the engine's index code and the tests include it; other
// folders use tables/expr4.h.
// Contract: an EXPR4 owns everything it evaluates with (steps, constants,
// work buffer, key buffer), so two expressions never share evaluation state
// and two threads may evaluate their own expressions at the same time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/expr4.h"

// Where an expression's error arose (its report names the operation).
enum class Expr4Where { kParse, kVary, kKey };

// One field as an expression sees it.
struct Expr4Field {
  std::string name;   // upper case, at most 10 characters
  char type = 'C';    // stored type letter
  int length = 0;     // stored length
  int decimals = 0;
  int offset = 0;     // displacement in the record (deletion flag at 0)
  bool nullable = false;
  int number = 0;     // 1-based
};

// What an expression needs of the table it is bound to and of the table's
// engine context. The binding to DATA4 lives in expr4_bind.cpp; tests may
// bind to a record of their own.
class Expr4Source {
 public:
  virtual ~Expr4Source() = default;
  // 1-based field number of an upper-case name, or 0 when there is none.
  virtual int FindField(std::string_view upperName) const = 0;
  virtual const Expr4Field* Field(int number) const = 0;
  // The place that holds the pointer to the current record buffer; read at
  // every evaluation, so a new record buffer needs no rebinding.
  virtual char* const* RecordPlace() const = 0;
  // Called before each evaluation: brings RecordPlace up to date.
  virtual void Refresh() {}
  virtual long RecNo() const = 0;
  virtual long RecCount() = 0;
  // Whether the field's null flag is set in the current record.
  virtual bool IsNull(int number) const = 0;
  // The memo text of the field in the current record; 0 or an error code.
  virtual int ReadMemo(int number, std::string& text) = 0;
  // Another open table of the same context by alias; none when it is not
  // open (reported as -420 when report is true).
  virtual std::unique_ptr<Expr4Source> FindAlias(std::string_view alias, bool report) = 0;
  // Same table (same opening) as the other source.
  virtual bool SameTable(const Expr4Source& other) const = 0;
  // The table's code-page setting (3 selects Latin-1 upper-casing).
  virtual int CodePage() const = 0;

  // The context: its pending error code, its error report, its settings.
  virtual int ErrorCode() const = 0;
  // Reports an error of this expression from where it arose; returns code.
  virtual int Report(int code, Expr4Where where, const std::string& text1, const std::string& text2) = 0;
  virtual std::string DatePicture() const = 0;
  virtual int MemoExprLength() const = 0;
  virtual CODE4* Code() const = 0;
  virtual DATA4* Data() const = 0;
};

struct E4Eval;
struct E4STEP;
using E4Routine = void (*)(E4Eval& eval, const E4STEP& step);

// One row of the function table.
struct E4FUNCTIONS {
  E4Routine routine;
  const char* name;  // none for rows the parser reaches by type only
  int id;            // overloads of one function share it and stand together
  int nameLength;
  int priority;      // operators; 0 for functions
  char type;         // result type letter
  int paramCount;    // -1: any number of at least two, all of the first type
  char params[3];
};

inline constexpr int kE4Rows = 161;
extern const E4FUNCTIONS e4functions[kE4Rows + 1];  // ended by a row with id -1

// Row numbers the parser and the type pass name.
namespace e4row {
inline constexpr int kFieldC = 0, kFieldW = 1, kFieldO = 2, kCopyC = 3, kCopyW = 4, kFieldL = 5;
inline constexpr int kDateToDay = 6, kFieldD = 7, kNumToDouble = 8, kFieldN = 9, kFieldY = 10;
inline constexpr int kFieldB = 11, kFieldI = 12, kFieldP = 13, kFieldQ = 14, kFieldR = 15;
inline constexpr int kFieldT = 16, kIntToDouble = 17, kCurToDouble = 18, kField1 = 19;
inline constexpr int kMemo = 23, kNumConst = 24, kStrConst = 25, kTrue = 26, kFalseF = 29;
inline constexpr int kNot = 30, kBang = 31, kOr = 32, kAnd = 33, kConcat = 34, kConcatW = 35;
inline constexpr int kConcatO = 36, kConcatTrim = 37, kMinusC = 41;
inline constexpr int kFirstOperator = 32, kLastOperator = 84, kFirstFunction = 85;
inline constexpr int kStrW = 88, kStrN = 87, kStrZero = 89, kSubstr = 90, kUpper = 92, kDtos = 93, kDtoc = 95;
inline constexpr int kTrim = 97, kLtrim = 98, kAlltrim = 99, kLeft = 100, kRight = 101;
inline constexpr int kPadl = 102, kPadr = 103, kIif = 104, kDatetime = 108;
inline constexpr int kCalc = 123, kDescend = 126, kAscend = 143;
}  // namespace e4row

// One step of the compiled expression, in postfix order.
struct E4STEP {
  int16_t fieldNumber = 0;
  const Expr4Field* field = nullptr;
  Expr4Source* source = nullptr;  // the table a field step reads
  bool ownFile = false;
  char* const* recordPlace = nullptr;
  int len = 0;           // result length
  int subtree = 1;       // steps in this step's subtree, itself included
  int paramCount = 0;
  int resultPos = 0;     // offset of the result in the work buffer
  int i1 = 0;            // constant position, field offset, start, decimals, compared length
  int i2 = 0;            // IIF: false-branch length; character comparisons: result when equal
  int i3 = 0;            // IIF: true-branch length; PADL/PADR: parameter length; "-": first length
  int row = 0;
  E4Routine routine = nullptr;
};

struct EXPR4 {
  std::vector<E4STEP> steps;
  std::vector<char> constants;
  std::string source;
  int len = 0;
  char type = 0;
  bool forTag = false;
  bool hasTrim = false;
  bool usesNullable = false;
  int workSize = 0;
  std::unique_ptr<Expr4Source> data;                  // own table
  std::vector<std::unique_ptr<Expr4Source>> others;   // tables named by alias
  // Evaluation state: owned by the expression, never shared.
  std::vector<char> work;
  std::vector<char> key;
};

inline constexpr int kE4StackSlots = 20;
// Longest value one step may produce.
inline constexpr int kE4MaxValueLength = 1 << 20;

// A number as a whole number: truncated, NaN as 0, clamped to +-2^53 so
// that no conversion overflows.
inline int64_t e4whole(double value) {
  constexpr double kLimit = 9007199254740992.0;
  if (!(value == value)) return 0;
  if (value > kLimit) value = kLimit;
  if (value < -kLimit) value = -kLimit;
  return static_cast<int64_t>(value);
}

// The state of one evaluation; lives on the evaluating thread's stack.
struct E4Eval {
  EXPR4* expr = nullptr;
  char* work = nullptr;
  const char* constants = nullptr;
  char* stack[kE4StackSlots] = {};
  int top = 0;
  int error = 0;  // set by a routine that failed (memo read)

  char* Result(const E4STEP& step) { return work + step.resultPos; }
  char* Param(const E4STEP& step, int i) { return stack[top - step.paramCount + i]; }
  // Replaces the step's parameters by its result.
  void Push(const E4STEP& step, char* value) {
    top -= step.paramCount;
    stack[top++] = value;
  }
};

// Parsing against a source; forTag limits memo lengths and other tables.
EXPR4* expr4parseSource(std::unique_ptr<Expr4Source> source, const char* text, bool forTag);
// The type pass over freshly parsed steps; 0 or an error code (reported).
int e4massage(EXPR4& expr);
// Key length of a result type and length (before collation and null marker).
int e4keyLength(char type, int len);
