// tables/expr4.h - expressions over a table's fields: index keys, tag
// filters and the store's queries.
// Contract: expr4parse compiles a text against an open table (DATA4) into
// an EXPR4 that the caller frees with expr4free (or holds in an Expr4Ptr).
// Every failure sets the context's error code, reports it with the
// expression text and returns null or a negative code; nothing stays
// allocated and the context works again once the caller clears the code.
// Evaluation reads the table's current record. Its state (work buffer,
// value stack, key buffer) belongs to the expression: a result stays valid
// until the next evaluation of the same expression, and two threads may
// evaluate their own expressions at the same time. One EXPR4 is used by
// one thread at a time, as its table is.
#pragma once
#include <memory>

struct CODE4;
struct DATA4;
struct EXPR4;
struct COLLATE4;

// Compiles text for the table; null on failure (context error code set).
EXPR4* expr4parse(DATA4* data, const char* text);
// The same for a tag's key or filter: fields of other tables are -510 and
// memo values are cut to 240 bytes (239 when the field allows nulls).
EXPR4* expr4parseTag(DATA4* data, const char* text);
// Frees the expression; null is allowed.
void expr4free(EXPR4* expr);

struct Expr4Free {
  void operator()(EXPR4* expr) const { expr4free(expr); }
};
using Expr4Ptr = std::unique_ptr<EXPR4, Expr4Free>;

// Evaluates against the current record: the result length, and in *result
// a pointer to the value (valid until the next evaluation of expr); -1 when
// the context holds an error.
int expr4vary(EXPR4* expr, char** result);
// 1 true, 0 false, negative on error; a result that is not logical is -950
// "Unexpected Result", reported with the text.
int expr4true(EXPR4* expr);
// Evaluates and converts to the key form whose byte order is the value
// order: the key length, and in *key a pointer to the key followed by a
// NUL (valid until the next expr4key of expr). Character values go through
// the collation when one is given. With a nullable field in the expression
// the key starts with the null marker. Negative on error.
int expr4key(EXPR4* expr, char** key, const COLLATE4* collation = nullptr);
// Rebinds a compiled expression to another opening of the same table.
// 0 or an error code.
int expr4context(EXPR4* expr, DATA4* data);
// The source text ("" for no expression).
const char* expr4source(const EXPR4* expr);

// The result's type letter ("C", "n", "N", "D", "d", "L", "T", ...).
char expr4type(const EXPR4* expr);
// The result's length in bytes.
int expr4len(const EXPR4* expr);
// Length of the key expr4key builds with that collation.
int expr4keyLen(const EXPR4* expr, const COLLATE4* collation = nullptr);
// Whether the expression reads a field that allows nulls (keys then carry
// the null marker).
bool expr4nullable(const EXPR4* expr);
// Whether TRIM, LTRIM or ALLTRIM occur (trailing NULs of character keys
// become blanks).
bool expr4hasTrim(const EXPR4* expr);
// The class of the expression's steps for choosing a tag's collation:
// 'C' all character steps, 'W' all wide or binary steps, 0 otherwise.
char expr4keyClass(const EXPR4* expr);
// The context the expression's table belongs to.
CODE4* expr4code(const EXPR4* expr);
