// store/store_rows_internal.h - what the files of the recovery's homes
// (store_orphans.cpp, domain_row_repair.cpp) share: a field's text and a
// count for the log.
#pragma once
#include <string>

class Field4;

namespace store_rows {

// A character field's text, its trailing blanks cut.
std::string Text(Field4& field);
// "1 folder", "3 folders".
std::string Count(long n, const char* one, const char* many);

}  // namespace store_rows
