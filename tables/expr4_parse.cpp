// tables/expr4_parse.cpp - from expression text to postfix steps.
// An operator-precedence parse: operands become steps at once, operators
// wait on an operator stack until an operator that binds less tightly (or
// the end of a group) emits them. Trailing constant parameters of STR,
// SUBSTR and their kin are folded into their step. The type pass
// (expr4_massage.cpp) then picks overloads and lays out the work buffer.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "tables/error4.h"
#include "tables/expr4_internal.h"

namespace {

constexpr int kMarkGroup = -2;   // "(" or a function's parameter list
constexpr int kMarkRepeat = -3;  // one more operand of an n-ary operator
constexpr int kNoOperator = -1;
constexpr int kMaxLength = 65535;  // longest value a folded length may ask for
// Decision: brackets, function calls and negations nest at most this deep;
// deeper text is refused as an overflow (-440). The parse recurses once per
// level, so the text must not decide how deep the stack goes.
constexpr int kMaxNesting = 256;

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(EXPR4& expr, std::string_view text) : m_expr(expr), m_own(expr.data.get()), m_text(text) {}

  int Run() {
    SkipBlanks();
    if (m_pos >= m_text.size()) return Fail(e4complete);
    if (int rc = ParseExpr(); rc < 0) return rc;
    if (m_pos < m_text.size() || !m_ops.empty()) return Fail(e4complete);
    return 0;
  }

 private:
  int Fail(int code, const std::string& extra = std::string()) {
    if (m_error == 0) m_error = m_own->Report(code, Expr4Where::kParse, std::string(m_text), extra);
    return m_error < 0 ? m_error : code;
  }

  char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  void SkipBlanks() {
    while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
  }
  void SkipControls() {
    while (m_pos < m_text.size() && m_text[m_pos] >= 1 && m_text[m_pos] <= 32) ++m_pos;
  }

  E4STEP& Emit(int row, int paramCount) {
    E4STEP step;
    step.row = row;
    step.paramCount = paramCount;
    step.source = m_own;
    step.recordPlace = m_own->RecordPlace();
    step.ownFile = true;
    m_expr.steps.push_back(step);
    return m_expr.steps.back();
  }

  int AddConstant(const void* bytes, size_t len) {
    int at = static_cast<int>(m_expr.constants.size());
    const char* p = static_cast<const char*>(bytes);
    m_expr.constants.insert(m_expr.constants.end(), p, p + len);
    return at;
  }

  // Pops the operator on top and emits it; repeat markers beneath it add
  // one operand each (a chain of .AND. becomes one step).
  void EmitTop() {
    int row = m_ops.back();
    m_ops.pop_back();
    int count = e4functions[row].paramCount == 1 ? 1 : 2;
    while (!m_ops.empty() && m_ops.back() == kMarkRepeat) {
      m_ops.pop_back();
      m_ops.pop_back();  // the same operator, pushed before the marker
      ++count;
    }
    Emit(row, count);
  }

  int ParseExpr() {
    if (int rc = ParseValue(); rc < 0) return rc;
    for (;;) {
      int op = GetOperator();
      if (op == kNoOperator) break;
      if (op < 0) return op;
      for (;;) {
        if (m_ops.empty() || m_ops.back() < 0) {
          m_ops.push_back(op);
          break;
        }
        int top = m_ops.back();
        if (e4functions[top].priority < e4functions[op].priority) {
          m_ops.push_back(op);
          break;
        }
        if (e4functions[top].id == e4functions[op].id && e4functions[op].paramCount == -1) {
          m_ops.push_back(kMarkRepeat);
          m_ops.push_back(op);
          break;
        }
        EmitTop();
      }
      if (int rc = ParseValue(); rc < 0) return rc;
    }
    while (!m_ops.empty() && m_ops.back() != kMarkGroup) EmitTop();
    return 0;
  }

  int GetOperator() {
    SkipControls();
    char c = Peek();
    if (c == '\0' || c == ')' || c == ',') return kNoOperator;
    for (int row = e4row::kFirstOperator; row <= e4row::kLastOperator; ++row) {
      const E4FUNCTIONS& f = e4functions[row];
      if (f.name != nullptr && StartsWithNoCase(m_text, m_pos, f.name)) {
        m_pos += f.nameLength;
        return row;
      }
    }
    return Fail(e4unrecOperator);
  }

  int ParseValue() {
    if (m_depth >= kMaxNesting) return Fail(e4overflow);
    ++m_depth;
    const int rc = ParseOperand();
    --m_depth;
    return rc;
  }

  int ParseOperand() {
    SkipBlanks();
    char c = Peek();
    if (c == '.' || c == '!') {
      for (int row = e4row::kTrue; row <= e4row::kBang; ++row) {
        const E4FUNCTIONS& f = e4functions[row];
        if (!StartsWithNoCase(m_text, m_pos, f.name)) continue;
        m_pos += f.nameLength;
        if (row < e4row::kNot) {
          Emit(row, 0);
          return 0;
        }
        // The negation waits on the operator stack, so that it applies to
        // the comparison its operand starts.
        if (int rc = ParseValue(); rc < 0) return rc;
        m_ops.push_back(row);
        return 0;
      }
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (ParseNumber()) return 0;
      if (!std::isdigit(static_cast<unsigned char>(c))) return Fail(e4unrecValue);
    }
    if (c == '"' || c == '\'' || c == '[') return ParseString(c == '[' ? ']' : c);
    if (c == '(') {
      ++m_pos;
      m_ops.push_back(kMarkGroup);
      if (int rc = ParseExpr(); rc < 0) return rc;
      SkipControls();
      if (Peek() != ')') return Fail(e4rightMissing);
      ++m_pos;
      m_ops.pop_back();
      return 0;
    }
    if (!IsNameChar(c)) return Fail(e4unrecValue);
    size_t start = m_pos;
    while (IsNameChar(Peek())) ++m_pos;
    std::string_view name = m_text.substr(start, m_pos - start);
    size_t afterName = m_pos;
    SkipBlanks();
    if (Peek() == '(') return ParseFunction(name);
    m_pos = afterName;
    return ParseField(name);
  }

  // A number constant when the text at the position reads as one.
  bool ParseNumber() {
    size_t i = m_pos;
    bool digits = false;
    if (m_text[i] == '+' || m_text[i] == '-') ++i;
    while (i < m_text.size()) {
      char c = m_text[i];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits = true;
      } else if (c == '.') {
        if (StartsWithNoCase(m_text, i, ".AND.") || StartsWithNoCase(m_text, i, ".OR.") ||
            StartsWithNoCase(m_text, i, ".NOT.") || (i + 1 < m_text.size() && IsLetter(m_text[i + 1]))) {
          break;
        }
      } else {
        break;
      }
      ++i;
    }
    // A lone sign or point is no number; a letter right after the digits
    // makes the run a name.
    if (!digits || (i < m_text.size() && IsLetter(m_text[i]))) return false;
    std::string run(m_text.substr(m_pos, i - m_pos));
    double value = std::strtod(run.c_str(), nullptr);
    m_pos = i;
    Emit(e4row::kNumConst, 0).i1 = AddConstant(&value, sizeof value);
    m_expr.steps.back().len = 8;
    return true;
  }

  int ParseString(char close) {
    size_t end = m_text.find(close, m_pos + 1);
    if (end == std::string_view::npos) return Fail(e4unterminated);
    std::string_view body = m_text.substr(m_pos + 1, end - m_pos - 1);
    E4STEP& step = Emit(e4row::kStrConst, 0);
    step.i1 = AddConstant(body.data(), body.size());
    step.len = static_cast<int>(body.size());
    m_pos = end + 1;
    return 0;
  }

  // The table an alias names (the expression's own when it names that).
  Expr4Source* Alias(std::string_view alias, bool report) {
    std::unique_ptr<Expr4Source> other = m_own->FindAlias(alias.substr(0, 32), report);
    if (!other) return nullptr;
    if (other->SameTable(*m_own)) return m_own;
    m_expr.others.push_back(std::move(other));
    return m_expr.others.back().get();
  }

  int ParseField(std::string_view name) {
    Expr4Source* source = m_own;
    if (Peek() == '.' && IsNameChar(m_pos + 1 < m_text.size() ? m_text[m_pos + 1] : '\0')) {
      if (Expr4Source* found = Alias(name, false)) {
        size_t start = ++m_pos;
        while (IsNameChar(Peek())) ++m_pos;
        name = m_text.substr(start, m_pos - start);
        source = found;
      }
    } else if (StartsWithNoCase(m_text, m_pos, "->")) {
      source = Alias(name, true);
      if (source == nullptr) return Fail(e4dataName, std::string(name));
      size_t start = (m_pos += 2);
      while (IsNameChar(Peek())) ++m_pos;
      name = m_text.substr(start, m_pos - start);
    }
    if (source != m_own && m_expr.forTag) return Fail(e4tagExpr);
    if (name.empty() || name.size() > 10) return Fail(e4unrecValue);
    int number = source->FindField(Upper(name));
    if (number <= 0) return Fail(e4fieldName, std::string(name));
    const Expr4Field* field = source->Field(number);
    int row = FieldRow(field->type);
    if (row < 0) return Fail(e4typeSub, std::string(name));
    E4STEP& step = Emit(row, 0);
    step.fieldNumber = static_cast<int16_t>(number);
    step.field = field;
    step.source = source;
    step.recordPlace = source->RecordPlace();
    step.ownFile = source == m_own;
    step.i1 = field->offset;
    if (field->nullable) m_expr.usesNullable = true;
    return 0;
  }

  static int FieldRow(char type) {
    switch (type) {
      case 'C': return e4row::kFieldC;
      case 'W': return e4row::kFieldW;
      case 'O': return e4row::kFieldO;
      case 'L': return e4row::kFieldL;
      case 'D': return e4row::kFieldD;
      case 'N': case 'F': return e4row::kFieldN;
      case 'Y': return e4row::kFieldY;
      case 'B': return e4row::kFieldB;
      case 'I': return e4row::kFieldI;
      case 'P': return e4row::kFieldP;
      case 'Q': return e4row::kFieldQ;
      case 'R': return e4row::kFieldR;
      case 'T': return e4row::kFieldT;
      case '1': case '2': case '3': case '4': return e4row::kField1 + (type - '1');
      case 'M': case 'G': return e4row::kMemo;
      default: return -1;
    }
  }

  // Takes the last parameter, which must be a single number constant.
  int FoldConstant(std::vector<size_t>& starts, double& value) {
    size_t start = starts.back();
    if (m_expr.steps.size() != start + 1 || m_expr.steps.back().row != e4row::kNumConst) {
      return Fail(e4notConstant);
    }
    std::memcpy(&value, m_expr.constants.data() + m_expr.steps.back().i1, sizeof value);
    m_expr.steps.pop_back();
    starts.pop_back();
    if (!std::isfinite(value) || std::fabs(value) > kMaxLength) return Fail(e4overflow);
    return 0;
  }

  int ParseFunction(std::string_view name) {
    std::string upper = Upper(name);
    int row = -1;
    for (int r = e4row::kFirstFunction; e4functions[r].id != -1; ++r) {
      if (e4functions[r].name != nullptr && upper == e4functions[r].name) {
        row = r;
        break;
      }
    }
    if (row < 0) return Fail(e4unrecFunction, std::string(name));
    ++m_pos;  // "("
    m_ops.push_back(kMarkGroup);
    std::vector<size_t> starts;
    SkipControls();
    if (Peek() == ')') {
      ++m_pos;
    } else {
      for (;;) {
        starts.push_back(m_expr.steps.size());
        if (int rc = ParseExpr(); rc < 0) return rc;
        SkipControls();
        char c = Peek();
        if (c == '\0') return Fail(e4rightMissing);
        ++m_pos;
        if (c == ')') break;
        if (c != ',') return Fail(e4commaExpected);
      }
    }
    m_ops.pop_back();
    int len = 0, i1 = 0;
    if (int rc = Fold(row, starts, len, i1); rc < 0) return rc;
    const E4FUNCTIONS& f = e4functions[row];
    int given = static_cast<int>(starts.size());
    if (f.paramCount >= 0 ? given != f.paramCount : given < 2) {
      return Fail(e4numParms, std::string(name));
    }
    E4STEP& step = Emit(row, given);
    step.len = len;
    step.i1 = i1;
    return 0;
  }

  // Folds the trailing constants of the functions that take them; sets the
  // step's length and first operand.
  int Fold(int& row, std::vector<size_t>& starts, int& len, int& i1) {
    const int given = static_cast<int>(starts.size());
    auto wants = [&](int low, int high) { return given >= low && given <= high; };
    double a = 0, b = 0;
    switch (e4functions[row].id) {
      case e4row::kStrN: {
        if (!wants(1, 3)) return Fail(e4numParms, "STR");
        double dec = 0, width = 10;
        if (given == 3 && FoldConstant(starts, dec) < 0) return m_error;
        if (given >= 2 && FoldConstant(starts, width) < 0) return m_error;
        len = width < 0 ? 10 : static_cast<int>(width);
        int d = static_cast<int>(dec);
        if (d + 1 >= len) d = len - 2;
        i1 = d < 0 ? 0 : d;
        return 0;
      }
      case e4row::kStrZero:
      case e4row::kLeft:
      case e4row::kRight:
      case e4row::kPadl:
      case e4row::kPadr:
        if (given != 2) return Fail(e4numParms, e4functions[row].name);
        if (FoldConstant(starts, a) < 0) return m_error;
        len = a < 0 ? 0 : static_cast<int>(a);
        return 0;
      case e4row::kSubstr:
        if (!wants(2, 3)) return Fail(e4numParms, "SUBSTR");
        len = -1;  // to the end of the text
        if (given == 3) {
          if (FoldConstant(starts, b) < 0) return m_error;
          len = b < 0 ? 0 : static_cast<int>(b);
        }
        if (FoldConstant(starts, a) < 0) return m_error;
        i1 = static_cast<int>(a) - 1;
        return 0;
      case e4row::kDatetime: {
        if (!wants(3, 6)) return Fail(e4numParms, "DATETIME");
        double parts[3] = {0, 0, 0};
        for (int i = given - 1; i >= 3; --i) {
          if (FoldConstant(starts, parts[i - 3]) < 0) return m_error;
        }
        // Decision: the milliseconds are kept within one day.
        double ms = parts[0] * 3600000 + parts[1] * 60000 + parts[2] * 1000;
        i1 = static_cast<int>(std::clamp(ms, 0.0, 86399999.0));
        return 0;
      }
      case e4row::kDtoc:
        if (!wants(1, 2)) return Fail(e4numParms, "DTOC");
        if (given == 2) {
          if (FoldConstant(starts, a) < 0) return m_error;
          if (a == 1) row = e4row::kDtos;
        }
        return 0;
      default:
        return 0;
    }
  }

  EXPR4& m_expr;
  Expr4Source* m_own;
  std::string_view m_text;
  size_t m_pos = 0;
  std::vector<int> m_ops;
  int m_error = 0;
  int m_depth = 0;  // operands being parsed inside one another
};

}  // namespace

EXPR4* expr4parseSource(std::unique_ptr<Expr4Source> source, const char* text, bool forTag) {
  if (!source || source->ErrorCode() < 0) return nullptr;
  std::unique_ptr<EXPR4> expr;
  try {
    expr = std::make_unique<EXPR4>();
    expr->data = std::move(source);
    expr->forTag = forTag;
    expr->source = text != nullptr ? text : "";
    Parser parser(*expr, expr->source);
    if (parser.Run() < 0) return nullptr;
    if (e4massage(*expr) < 0) return nullptr;
    expr->work.assign(expr->workSize, '\0');
    return expr.release();
  } catch (const std::bad_alloc&) {
    try {
      Expr4Source* report = expr && expr->data ? expr->data.get() : source.get();
      if (report != nullptr) report->Report(e4memory, Expr4Where::kParse, text != nullptr ? text : "", std::string());
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
  }
}
