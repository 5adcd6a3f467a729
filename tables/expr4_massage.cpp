// tables/expr4_massage.cpp - the type pass over parsed steps.
// Simulates the value stack: picks each operator's or function's overload
// by its parameters' types (turning date, numeric, integer and currency
// field reads into numbers where a number is wanted), settles result
// lengths and lays out where every intermediate value lives in the work
// buffer, so that a parameter changed in place and two character values
// joined by "+" need no copying at evaluation time.
#include <algorithm>
#include <string>
#include <vector>

#include "tables/error4.h"
#include "tables/expr4_internal.h"
#include "tables/key4.h"

namespace {

struct Slot {
  char type;
  int len;
  int pos;
  int step;
  int subtree;
};

// Values deeper than this are refused at compile time.
constexpr int kMaxValues = kE4StackSlots - 1;
constexpr int kTagMemoLength = 240;

bool ChangesInPlace(int row) {
  switch (row) {
    case 34: case 35: case 36: case 37: case e4row::kMinusC:
    case e4row::kSubstr: case e4row::kUpper: case e4row::kTrim: case e4row::kLtrim:
    case e4row::kAlltrim: case e4row::kLeft: case e4row::kRight: case e4row::kPadl:
    case e4row::kPadr:
      return true;
    default:
      return row >= e4row::kDescend;
  }
}

bool IsTrimmed(int row) {
  return row == e4row::kTrim || row == e4row::kLtrim || row == e4row::kAlltrim ||
         row == e4row::kMemo || row == e4row::kCalc;
}

// The read row that turns a field read into the wanted number; -1 if none.
int CoercedRow(int row, char want) {
  if (row == e4row::kFieldD && want == 'd') return e4row::kDateToDay;
  if (want != 'n') return -1;
  if (row == e4row::kFieldN) return e4row::kNumToDouble;
  if (row == e4row::kFieldI) return e4row::kIntToDouble;
  if (row == e4row::kFieldY) return e4row::kCurToDouble;
  return -1;
}

bool IsCharCompare(int row) {
  return row == 45 || row == 46 || row == 52 || row == 53 || row == 58 || row == 59 || row == 64 ||
         row == 70 || row == 75;
}

class Massage {
 public:
  explicit Massage(EXPR4& expr) : m_expr(expr) {}

  int Run() {
    for (size_t i = 0; i < m_expr.steps.size(); ++i) {
      if (int rc = Step(static_cast<int>(i)); rc < 0) return rc;
    }
    if (m_slots.size() != 1) return Fail(e4result);
    // Rows change until the steps that read them are seen (coercions,
    // copies for in-place changes), so routines are taken last.
    for (E4STEP& step : m_expr.steps) step.routine = e4functions[step.row].routine;
    const E4STEP& last = m_expr.steps.back();
    m_expr.type = e4functions[last.row].type;
    m_expr.len = last.len;
    m_expr.workSize = m_maxEnd + 1;
    return 0;
  }

 private:
  int Fail(int code) { return m_expr.data->Report(code, Expr4Where::kParse, m_expr.source, std::string()); }

  // The first row of the step's overloads that its parameters fit.
  int Choose(const E4STEP& step, const Slot* params, int& code) {
    const int id = e4functions[step.row].id;
    bool countDiffers = false;
    for (int r = step.row; e4functions[r].id == id; ++r) {
      const E4FUNCTIONS& f = e4functions[r];
      if (f.routine == nullptr) continue;
      bool fits = true;
      for (int j = 0; j < step.paramCount && fits; ++j) {
        char want = f.paramCount == -1 ? f.params[0] : (j < 3 ? f.params[j] : 0);
        char have = params[j].type;
        fits = have == want || (r == e4row::kStrW && have == 'O') ||
               CoercedRow(m_expr.steps[params[j].step].row, want) >= 0;
      }
      if (!fits) continue;
      if (f.paramCount != -1 && f.paramCount != step.paramCount) {
        countDiffers = true;
        continue;
      }
      return r;
    }
    code = countDiffers ? e4numParms : e4typeSub;
    return -1;
  }

  int Step(int index) {
    E4STEP& step = m_expr.steps[index];
    const int k = step.paramCount;
    if (static_cast<int>(m_slots.size()) < k) return Fail(e4result);
    Slot* params = m_slots.data() + m_slots.size() - k;
    int row = step.row;
    if (k > 0) {
      int code = 0;
      row = Choose(step, params, code);
      if (row < 0) return Fail(code);
      const E4FUNCTIONS& f = e4functions[row];
      for (int j = 0; j < k; ++j) {
        char want = f.paramCount == -1 ? f.params[0] : f.params[j];
        E4STEP& param = m_expr.steps[params[j].step];
        if (params[j].type != want && !(row == e4row::kStrW && params[j].type == 'O')) {
          param.row = CoercedRow(param.row, want);
          param.len = 8;
          params[j].type = want;
          params[j].len = 8;
        }
        if (ChangesInPlace(row) && param.row == e4row::kFieldC) param.row = e4row::kCopyC;
        if (ChangesInPlace(row) && param.row == e4row::kFieldW) param.row = e4row::kCopyW;
      }
      if (row == e4row::kConcat && m_trimmedBefore) row = e4row::kConcatTrim;
    }
    step.row = row;
    if (int rc = Lengths(step, params); rc < 0) return rc;
    if (int rc = CheckLength(step); rc < 0) return rc;
    if (IsTrimmed(row)) m_trimmedBefore = true;
    if (row == e4row::kTrim || row == e4row::kLtrim || row == e4row::kAlltrim) m_expr.hasTrim = true;
    return Place(index, params);
  }

  // Clips folded operands against the parameters and sets the length.
  int Lengths(E4STEP& step, const Slot* params) {
    const int row = step.row;
    const char type = e4functions[row].type;
    const int l0 = step.paramCount > 0 ? params[0].len : 0;
    const int l1 = step.paramCount > 1 ? params[1].len : 0;
    step.i3 = l0;
    switch (type) {
      case '2': case '3': step.len = 6; return 0;
      case '4': step.len = 16; return 0;
      case '1': case 'D': case 'T': case 'Y': case 'n': case 'd': step.len = 8; break;
      case 'I': case 'P': case 'Q': case 'R': case 'L': step.len = 4; break;
      default: break;
    }
    if (step.field != nullptr && row != e4row::kMemo && (type == 'C' || type == 'W' || type == 'O' || type == 'N')) {
      step.len = step.field->length;
    }
    if (IsCharCompare(row)) {
      step.i1 = std::min(l0, l1);
      const int id = e4functions[row].id;
      step.i2 = id == 45 ? 0 : id == 70 ? (l0 > l1) : id == 75 ? (l0 < l1) : 1;
      return 0;
    }
    switch (row) {
      case e4row::kMemo: {
        int len = m_expr.data->MemoExprLength();
        if (m_expr.forTag) len = std::min(len, step.field->nullable ? kTagMemoLength - 1 : kTagMemoLength);
        step.len = len;
        return 0;
      }
      case e4row::kSubstr: case e4row::kLeft: {
        int start = std::clamp(step.i1, 0, l0);
        int len = step.len < 0 ? l0 - start : step.len;
        step.i1 = start;
        step.len = std::clamp(len, 0, l0 - start);
        return 0;
      }
      case e4row::kRight: {
        step.i1 = std::clamp(l0 - step.len, 0, l0);
        step.len = std::min(step.len, l0 - step.i1);
        return 0;
      }
      case 34: case 35: case 36: case 37: case e4row::kMinusC:
        step.i1 = l0;
        step.len = l0 + l1;
        return 0;
      case 84:  // "$"
        step.i1 = l0;
        step.i3 = l1;
        return 0;
      case e4row::kIif:
        step.i3 = l1;
        step.i2 = params[2].len;
        step.len = std::max(l1, params[2].len);
        return 0;
      case 85: case 86: step.len = 1; return 0;      // CHR, DEL
      case 91: case 93: case 94: step.len = 8; return 0;  // TIME, DTOS
      case e4row::kStrW: step.len = l0; return 0;
      case 122: step.len = 4; return 0;              // L2BIN
      case e4row::kUpper: case e4row::kTrim: case e4row::kLtrim: case e4row::kAlltrim:
        step.len = l0;
        return 0;
      case 95: case 96: case 110: {                  // DTOC, CTOD: the picture
        std::string picture = m_expr.data->DatePicture();
        step.i1 = static_cast<int>(m_expr.constants.size());
        m_expr.constants.insert(m_expr.constants.end(), picture.begin(), picture.end());
        m_expr.constants.push_back('\0');
        if (row != 110) step.len = static_cast<int>(picture.size());
        return 0;
      }
      default:
        break;
    }
    if (row >= e4row::kDescend) step.len = key4ascendLength(params[0].type, l0);
    return 0;
  }

  // A value longer than any field or key could want is refused.
  int CheckLength(const E4STEP& step) { return step.len > kE4MaxValueLength ? Fail(e4overflow) : 0; }

  int Place(int index, Slot* params) {
    E4STEP& step = m_expr.steps[index];
    const int k = step.paramCount;
    const char type = e4functions[step.row].type;
    int subtree = 1;
    for (int j = 0; j < k; ++j) subtree += params[j].subtree;
    step.subtree = subtree;
    step.resultPos = k > 0 ? params[0].pos : m_nextFree;
    int reserve = step.len;
    if ((type == 'D' || type == 'I' || type == 'N') && reserve < 8) reserve = 8;
    m_slots.resize(m_slots.size() - k);
    m_slots.push_back(Slot{type, step.len, step.resultPos, index, subtree});
    m_nextFree = step.resultPos + reserve;
    m_maxEnd = std::max(m_maxEnd, m_nextFree);
    if (static_cast<int>(m_slots.size()) > kMaxValues) return Fail(e4overflow);
    return 0;
  }

  EXPR4& m_expr;
  std::vector<Slot> m_slots;
  int m_nextFree = 0;
  int m_maxEnd = 0;
  bool m_trimmedBefore = false;
};

}  // namespace

int e4massage(EXPR4& expr) { return Massage(expr).Run(); }
