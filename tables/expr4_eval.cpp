// tables/expr4_eval.cpp - evaluating compiled expressions and building
// their keys.
// Every evaluation runs on its own stack frame over buffers the expression
// owns, so no lock is taken and no state is shared between expressions.
#include <cstring>
#include <new>
#include <string>

#include "tables/collate4.h"
#include "tables/error4.h"
#include "tables/expr4_internal.h"
#include "tables/key4.h"

namespace {

// Whether a nullable field the expression reads is null in the current
// record (the key is then the all-zero null key).
bool AnyNull(const EXPR4& expr) {
  // Looks at each step's own source, so a null field in an aliased table makes the key null too.
  for (const E4STEP& step : expr.steps) {
    if (step.field != nullptr && step.field->nullable && step.source->IsNull(step.fieldNumber)) return true;
  }
  return false;
}

}  // namespace

// Runs the steps in order; each replaces its parameters on the stack with one value, and the last
// one left is the result. *result may point into the work buffer or straight into a record buffer,
// so it holds only until the next evaluation or record change. It is not zero-terminated; use the
// returned length.
int expr4vary(EXPR4* expr, char** result) {
  if (expr == nullptr || expr->data->ErrorCode() < 0) return -1;
  // Record buffers may have moved since the last run, so the pointers are reread before any step
  // uses them.
  expr->data->Refresh();
  for (auto& other : expr->others) other->Refresh();
  E4Eval eval;
  eval.expr = expr;
  eval.work = expr->work.data();
  eval.constants = expr->constants.data();
  for (const E4STEP& step : expr->steps) step.routine(eval, step);
  // A failing step notes its error and still pushes a value, so the check can wait until the loop
  // ends. *result is left unset on error.
  if (eval.error < 0) return eval.error;
  *result = eval.stack[0];
  return expr->len;
}

// Returns 1, 0 or a negative error. A null expression is caught inside expr4vary, before type is
// read.
int expr4true(EXPR4* expr) {
  char* value = nullptr;
  int len = expr4vary(expr, &value);
  if (len < 0) return len;
  if (expr->type != 'L') return expr->data->Report(e4result, Expr4Where::kVary, expr->source, std::string());
  int32_t truth;
  std::memcpy(&truth, value, sizeof truth);
  return truth != 0 ? 1 : 0;
}

int expr4keyLen(const EXPR4* expr, const COLLATE4* collation) {
  if (expr == nullptr) return -1;
  // Also rejects types that have no key form; for character values the length is then replaced by
  // the collation's, which may differ from the value's.
  int len = key4length(expr->type, expr->len);
  if (len < 0) return -1;
  if (expr->type == 'C') len = collate4keyLength(collation, expr->len);
  // The extra byte is the null marker that expr4key writes in front.
  return expr->usesNullable ? len + 1 : len;
}

int expr4key(EXPR4* expr, char** key, const COLLATE4* collation) {
  char* value = nullptr;
  int len = expr4vary(expr, &value);
  if (len < 0) return len;
  const int keyLen = expr4keyLen(expr, collation);
  if (keyLen < 0) return expr->data->Report(e4info, Expr4Where::kKey, expr->source, "key type");
  try {
    // Zero-filling first means the null key needs no further writing.
    expr->key.assign(keyLen + 1, '\0');
    char* out = expr->key.data();
    // The marker depends on whether the expression can read a nullable field, not on this record,
    // so all keys of one expression have the same length.
    if (expr->usesNullable) {
      if (AnyNull(*expr)) {
        *key = out;
        return keyLen;
      }
      *out++ = static_cast<char>(kKey4NotNull);
    }
    const bool text = expr->type == 'C' || expr->type == 'W' || expr->type == 'O';
    std::string trimmed;
    // Trim functions mark removed text with zero bytes; in the key these become blanks, so
    // "AB\0\0" is keyed as "AB  ". The change is made on a copy because value may lie in the
    // record buffer itself.
    if (text && expr->hasTrim) {
      trimmed.assign(value, len);
      for (size_t i = trimmed.size(); i > 0 && trimmed[i - 1] == '\0'; --i) trimmed[i - 1] = ' ';
      value = trimmed.data();
    }
    if (expr->type == 'C' && collation != nullptr && collation->kind != kCollate4None) {
      int rc = collate4key(*collation, value, len, out);
      if (rc < 0) return expr->data->Report(rc, Expr4Where::kKey, expr->source, "unsupported collating sequence");
    } else {
      key4fromValue(expr->type, value, len, out);
    }
    *key = expr->key.data();
    return keyLen;
  } catch (const std::bad_alloc&) {
    return expr->data->Report(e4memory, Expr4Where::kKey, expr->source, std::string());
  }
}

const char* expr4source(const EXPR4* expr) { return expr == nullptr ? "" : expr->source.c_str(); }
char expr4type(const EXPR4* expr) { return expr == nullptr ? 0 : expr->type; }
int expr4len(const EXPR4* expr) { return expr == nullptr ? -1 : expr->len; }
bool expr4nullable(const EXPR4* expr) { return expr != nullptr && expr->usesNullable; }
bool expr4hasTrim(const EXPR4* expr) { return expr != nullptr && expr->hasTrim; }
CODE4* expr4code(const EXPR4* expr) { return expr == nullptr ? nullptr : expr->data->Code(); }

// The unique_ptr deletes the expression on return; null is accepted.
void expr4free(EXPR4* expr) { std::unique_ptr<EXPR4> owner(expr); }

// Gives 'C' or 'W' if all steps belong to that one class, otherwise 0. One step outside both
// lists, or a mix of the two, is enough for 0, as is an expression without steps.
char expr4keyClass(const EXPR4* expr) {
  if (expr == nullptr) return 0;
  char found = 0;
  for (const E4STEP& step : expr->steps) {
    const int row = step.row;
    char cls = 0;
    if (row == e4row::kFieldC || row == e4row::kCopyC || row == e4row::kMemo || row == e4row::kStrConst ||
        row == e4row::kConcat || row == e4row::kConcatTrim || row == e4row::kMinusC ||
        (row >= e4row::kFirstFunction && row <= e4row::kIif)) {
      cls = 'C';
    } else if (row == e4row::kFieldW || row == e4row::kFieldO || row == e4row::kCopyW) {
      cls = 'W';
    }
    if (cls == 0 || (found != 0 && found != cls)) return 0;
    found = cls;
  }
  return found;
}
