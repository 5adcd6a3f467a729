// tables/error4.cpp - error texts, location texts and the error report.
// The report goes to the error log file, then to the error callback or,
// unless the display is off, to the context's log function (there is no
// message box here). Codes that once ended the process (-910, -920, -950,
// -970) are reported and returned like every other: a library call never
// ends the program that uses it.
#include "tables/error4.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "core/common/log_levels.h"
#include "tables/code4.h"
#include "tables/date4.h"

namespace {

// Turns error and location codes into fixed texts and records a failure in its context. error4
// drives the rest: it writes the log entry, notifies the callback or log function, builds the
// detail text and stores code and location last. Both tables are searched in order from the top,
// and a code without a row yields kUnknown, so the lookups never return null. The log entry and
// the report text are composed separately, but both take their wording and older location number
// from the same two lookups.
struct ErrorText {
  int code;
  const char* text;
};

// Searched from the top: the first row with the code gives the text.
constexpr ErrorText kErrorTexts[] = {
    {-10, "Closing File"},
    {-20, "Creating File"},
    {-30, "Determining File Length"},
    {-40, "Setting File Length"},
    {-50, "Locking File"},
    {-60, "Opening File"},
    {-61, "Permission Error Opening File"},
    {-62, "Access Error Opening File"},
    {-63, "File Handle Count Overflow Error Opening File"},
    {-64, "File Find Error Opening File"},
    {-69, "Duplicate Instance Found Error Opening File"},
    {-70, "Reading File"},
    {-80, "Removing File"},
    {-90, "Renaming File"},
    {-250, "Seeking to File Position"},
    {-110, "Unlocking File"},
    {-120, "Writing to File"},
    {-200, "File is not a Data File"},
    {-210, "Unrecognized or Invalid Field Name"},
    {-220, "Unrecognized Field Type"},
    {-230, "Record Length is too Large"},
    {-240, "Record Append Attempt Past End of File"},
    {-250, "Attempt to perform a d4seekDouble() on non-numeric tag"},
    {-300, "Tag Entry Missing"},
    {-310, "Not a Correct Index File"},
    {-330, "Tag Name not Found"},
    {-340, "Unique Key Error"},
    {-350, "Tag Information Invalid"},
    {-360, "Candidate Key Error"},
    {-400, "Comma or Bracket Expected"},
    {-410, "Expression not Complete"},
    {-420, "Data File Name not Located"},
    {-422, "IIF() Needs Parameters of Same Length"},
    {-425, "SUBSTR() and STR() need Constant Parameters"},
    {-430, "Number of Parameters is Wrong"},
    {-440, "Overflow while Evaluating Expression"},
    {-450, "Right Bracket Missing"},
    {-460, "Sub-expression Type is Wrong"},
    {-470, "Unrecognized Function"},
    {-480, "Unrecognized Operator"},
    {-490, "Unrecognized Value"},
    {-500, "Unterminated String"},
    {-510, "Expression Invalid for Tag"},
    {-610, "Optimization Error"},
    {-620, "Optimization Removal Failure"},
    {-630, "Optimization File Flushing Failure"},
    {-720, "Matching Slave Record Not Located"},
    {-710, "Relation Error"},
    {-730, "Relation Referred to Does Not Exist or is Not Initialized"},
    {-810, "Report Error"},
    {-811, "Error Creating Style"},
    {-812, "Error Selecting Style"},
    {-813, "Error Finding Style"},
    {-814, "Error Creating Area"},
    {-815, "Error Creating Group"},
    {-816, "Error Setting Group Reset-Expression"},
    {-817, "Error Creating Total"},
    {-818, "Error Creating Object"},
    {-819, "Error In Windows Output"},
    {-820, "Error In Report Output"},
    {-821, "Error Saving Report"},
    {-822, "Error Retrieving Report"},
    {-823, "Error In Sending Report to Data File"},
    {-910, "Unexpected Information"},
    {-920, "Out of Memory"},
    {-930, "Unexpected Parameter"},
    {-935, "Null Input Parameter unexpected"},
    {-950, "Unexpected Result"},
    {-960, "Structure Verification Failure"},
    {-970, "Data Structure Corrupt or not Initialized"},
    {-1010, "Function unsupported: library compiled with S4OFF_INDEX"},
    {-1020, "Function unsupported: library compiled with S4OFF_MEMO"},
    {-1030, "Function unsupported: library compiled with S4NO_RENAME"},
    {-1040, "Function unsupported: library compiled with S4OFF_WRITE"},
    {-1050, "Function unsupported: library not compiled with S4CLIPPER"},
    {-1060, "Function unsupported: library not compiled with S4LOCK_HOOK"},
    {-1090, "Function unsupported"},
    {-1095, "Application/Library version mismatch"},
    {-1110, "Memo File Corrupt"},
    {-1120, "Error Creating Memo File"},
    {-1200, "Transaction Violation Error"},
    {-1210, "Transaction Error"},
    {-1220, "Transaction Rollback Failure"},
    {-1230, "Transaction Commit Failure"},
    {-1240, "Error Appending Information to Log File"},
    {-1250, "Transaction state confliction"},
    {-1300, "Communication Information Corrupt"},
    {-1310, "Connection Failure"},
    {-1320, "Socket Failure"},
    {-1330, "Network Failure"},
    {-1340, "Failure Loading Communication DLL"},
    {-1350, "Network Timed Out"},
    {-1360, "Communication Message Corrupt"},
    {-1370, "Communication Packet Length Mismatch"},
    {-1380, "Communication Packet Corrupt"},
    {-1390, "system-level communication failure"},
    {-1400, "Ledgerine Capabilities Exceeded (system maxed out)"},
    {-1420, "Name not Found error"},
    {-1430, "Authorization Error (access denied)"},
    {-1440, "Invalid User ID Authorization Error (access denied)"},
    {-1450, "Invalid Password Authorization Error (access denied)"},
    {-1460, "Invalid TCP Address access Authorization Error (access denied)"},
    {-1470,
     "Server is not accepting any new connections at this time - contact System "
     "Administrator for details"},
    {-2100, "Server Failure"},
    {-2110, "Server Configuration Failure"},
};

// Shared by both lookups, so callers can print or append the returned text without a null test.
constexpr const char* kUnknown = "Invalid or Unknown Error Code";

// Maps one location code to the number and text that are printed for it. Callers pass code;
// readers of the log and the report see older instead. For example, loc4::kFile4Open is 90002 in a
// call and 90615 in the output.
struct LocationRow {
  long code;
  long older;
  const char* text;
};

// Decision: the location rows are the ones this engine reports from; the
// older numbers are this engine's own except where callers know them.
constexpr LocationRow kLocations[] = {
    {loc4::kStr4Assign, 60101, "Str4::assign"},
    {loc4::kField4LockCheck, 60102, "Field4::lockCheck()"},
    {loc4::kCode4InitUndo, 60103, "Code4::initUndo"},
    {loc4::kStr4AssignDouble, 60104, "Str4::assignDouble"},
    {loc4::kStr4AssignLong, 60105, "Str4::assignLong"},
    {loc4::kStr4Replace, 60106, "Str4::replace"},
    {loc4::kStr4Set, 60107, "Str4::set"},
    {loc4::kStr4Upper, 60108, "Str4::upper"},
    {loc4::kStr4SetLen, 60109, "Str4::setLen"},
    {loc4::kStructSize, 80101, "structure size mismatch"},
    {loc4::kCorrupt, 80102, "database corruption detected"},
    {loc4::kFieldType, 80103, "invalid field type"},
    {loc4::kLockConflictOwn, 80104, "WAIT4EVER lock conflicts with own local impeding lock"},
    {loc4::kSkipInvalid, 80105, "skip must be made from valid record number"},
    {loc4::kEnvironment, 80106, "expected environment variable not set to a valid value"},
    {loc4::kShortHeader, 80107, "data file shorter than required header length (corrupt or invalid)"},
    {loc4::kLockType, 80108, "invalid lock type"},
    {loc4::kMemoLength, 80109, "memo entry length beyond the end of the memo file"},
    {loc4::kReadOnly, 80110, "table opened read-only"},
    {loc4::kNoIndexLayer, 80111, "index support is not linked in"},
    {loc4::kCode4Init, 90101, "code4init"},
    {loc4::kFile4Open, 90615, "file4open"},
    {loc4::kFile4Lock, 90616, "file4lock"},
    {loc4::kFile4Unlock, 90617, "file4unlock"},
    {loc4::kFile4Write, 90618, "file4write"},
    {loc4::kFile4Close, 90619, "file4close"},
    {loc4::kD4Open, 90201, "d4open"},
    {loc4::kD4Blank, 90202, "d4blank"},
    {loc4::kD4Delete, 90203, "d4delete"},
    {loc4::kD4Changed, 90204, "d4changed"},
    {loc4::kD4Update, 90205, "d4update"},
    {loc4::kF4AssignDouble, 90301, "f4assignDouble"},
    {loc4::kFile4Create, 90620, "file4create"},
    {loc4::kFile4ReadLow, 90621, "file4readLow"},
    {loc4::kFile4ReadAllLow, 90622, "file4readAllLow"},
    {loc4::kFile4Len, 90623, "file4len"},
    {loc4::kFile4LenSet, 90624, "file4lenSet"},
    {loc4::kFile4Flush, 90625, "file4flush"},
    {loc4::kD4Create, 90206, "d4create"},
    {loc4::kD4Go, 90207, "d4go"},
    {loc4::kD4Skip, 90208, "d4skip"},
    {loc4::kD4Append, 90209, "d4append"},
    {loc4::kD4Pack, 90210, "d4pack"},
    {loc4::kD4Lock, 90211, "d4lock"},
    {loc4::kD4LockFile, 90212, "d4lockFile"},
    {loc4::kD4FieldNumber, 90213, "d4fieldNumber"},
    {loc4::kD4Tag, 90214, "d4tag"},
    {loc4::kMemo4FileRead, 90401, "memo4fileRead"},
    {loc4::kMemo4FileWritePart, 90402, "memo4fileWritePart"},
    {loc4::kMemo4FileCreate, 90403, "memo4fileCreate"},
    {loc4::kD4MemoCompress, 90215, "d4memoCompress"},
    {loc4::kF4AssignLong, 90302, "f4assignLong"},
    {loc4::kF4MemoSetLen, 90303, "f4memoSetLen"},
    {loc4::kCode4Lock, 90102, "code4lock"},
    {loc4::kU4NameCurrent, 90501, "u4nameCurrent"},
    {loc4::kU4Environ, 90502, "u4environ"},
    {loc4::kD4Flush, 90216, "d4flush"},
    {loc4::kD4LockAppend, 90217, "d4lockAppend"},
    {loc4::kF4AssignPtr, 90304, "f4assignPtr"},
    {loc4::kMem4Alloc, 90503, "mem4alloc"},
    {loc4::kD4Close, 90218, "d4close"},
    {loc4::kFile4Replace, 90626, "file4replace"},
    {loc4::kD4Index, 90219, "d4index"},
    {loc4::kExpr4Parse, 90701, "expr4parse"},
    {loc4::kExpr4Vary, 90702, "expr4vary"},
    {loc4::kExpr4Key, 90703, "expr4key"},
    {loc4::kCollate4Load, 90704, "collate4load"},
};

// Right-aligns the number with blanks: -60 in five columns is "  -60". The width is a minimum, so
// a longer number is printed whole and shifts the line rather than losing digits. The buffer holds
// any 64-bit long at the widths used here, 5, 6 and 10.
std::string Columns(long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*ld", width, value);
  return buf;
}

// Appends one entry to the context's log file. error4 calls it only with a context and a non-empty
// path, and neither is tested again here.
void AppendToLog(CODE4* cb, int code, long location, const char* t1,
                 const char* t2, const char* t3) {
  // Detached while writing, so that a failure here cannot recurse.
  std::string path;
  // The swap leaves errorLogPath empty, and error4 skips the file when the path is empty. A nested
  // report on the same context therefore still reaches the callback or log function, but does not
  // open the log again.
  path.swap(cb->errorLogPath);
  // Append mode keeps earlier entries and creates the file if it does not exist. Binary mode
  // matters because the lines below already end in CR LF, which a text stream could translate a
  // second time on some platforms.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // If the file cannot be opened the entry is dropped silently, and error4 goes on to the callback
  // or log function.
  if (out) {
    // date4today and date4timeNow fill eight characters and add no terminator, so the ninth byte
    // stays unset. That is why the strings below are built with explicit lengths.
    char date[9];
    date4today(date);
    char clock[9];
    date4timeNow(clock);
    long older = 0;
    const char* where = error4locationText(location, &older);
    // The first line looks like "2024/02/29  13:05:09". It is followed by the error number, its
    // text, the older location number and its text, each on its own line.
    out << std::string(date, 4) << '/' << std::string(date + 4, 2) << '/'
        << std::string(date + 6, 2) << "  " << std::string(clock, 8) << "\r\n"
        << Columns(code, 10) << "\r\n"
        << error4text(code) << "\r\n"
        << Columns(older, 10) << "\r\n"
        << where << "\r\n";
    // A null text is left out, while an empty one still writes an empty line. Unlike
    // error4reportText, nothing is cut here, so the log file can hold more of a long text than the
    // callback-free report does.
    for (const char* t : {t1, t2, t3}) {
      if (t != nullptr) out << t << "\r\n";
    }
    out << "\r\n\r\n";
  }
  // Puts the path back for the next report. The stream closes when the function returns, so the
  // entry has been handed to the file before error4 runs the callback.
  path.swap(cb->errorLogPath);
}

}  // namespace

// Returns a pointer to a string constant, which stays valid for the whole run and must not be
// freed. Since the first match wins, the order of rows matters wherever a code occurs twice.
const char* error4text(int code) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  return kUnknown;
}

// Three ranges are told apart: a negative location is itself an error code, 0 to 9999 is unknown
// without a search, and anything from 10000 up is looked up in kLocations.
const char* error4locationText(long location, long* olderNumber) {
  // Set before any return, so the caller gets 0 rather than an old value when no row matches or
  // the location is negative.
  if (olderNumber != nullptr) *olderNumber = 0;
  // For example, location -70 yields "Reading File".
  if (location < 0) return error4text(static_cast<int>(location));
  if (location >= 10000) {
    for (const LocationRow& row : kLocations) {
      if (row.code == location) {
        if (olderNumber != nullptr) *olderNumber = row.older;
        return row.text;
      }
    }
  }
  return kUnknown;
}

// Builds the report with two fixed "Error #: " lines, first the error code and then the older
// location number. For code -60 at 90002 these hold "  -60" and " 90615", followed by "Opening
// File" and "file4open".
std::string error4reportText(int code, long location, const char* t1,
                             const char* t2, const char* t3) {
  long older = 0;
  const char* where = error4locationText(location, &older);
  std::string text;
  text.append("Error #: ").append(Columns(code, 5)).append("\r\n");
  text.append("Error #: ").append(Columns(older, 6)).append("\r\n");
  text.append(error4text(code)).append("\r\n");
  text.append(where).append("\r\n");
  constexpr size_t kLimit = 256;
  for (const char* t : {t1, t2, t3}) {
    if (t == nullptr) continue;
    // The two characters are kept back for the closing CR LF. Once no room is left, the remaining
    // texts are dropped.
    if (text.size() + 2 >= kLimit) break;
    std::string extra(t);
    // In the example of -60 at 90002 the fixed lines take 58 characters, leaving 256 - 58 - 2 =
    // 196 for the first extra text. A longer one is cut, but its line is still ended properly.
    size_t room = kLimit - text.size() - 2;
    if (extra.size() > room) extra.resize(room);
    text.append(extra).append("\r\n");
  }
  return text;
}

// Returns the code it was given on every path, so a caller can report and fail in one statement:
// return error4(cb, code, location).
int error4(CODE4* cb, int code, long location, const char* t1, const char* t2,
           const char* t3) {
  if (cb == nullptr) return code;
  // Exceptions from the file, the callback or string building stop here. Without this, the code
  // and location at the end would not be stored.
  try {
    if (!cb->errorLogPath.empty()) AppendToLog(cb, code, location, t1, t2, t3);
    // A callback replaces the log function and is called whatever errOff says. It gets the raw
    // location code and the uncut texts, not the composed report.
    if (cb->errorCallback != nullptr) {
      cb->errorCallback(cb, code, location, t1, t2, t3);
    } else if (cb->errOff == 0 && cb->log != nullptr) {
      std::string text = error4reportText(code, location, t1, t2, t3);
      // Makes one log line of the report, since each CR LF becomes a blank and a semicolon:
      // "Opening File ;file4open ;". Line breaks inside the extra texts are replaced in the same
      // way.
      for (char& c : text) {
        if (c == '\r') c = ' ';
        if (c == '\n') c = ';';
      }
      cb->log(kLogError, text.c_str());
    }
  } catch (...) {
    // A report never fails the reporting call beyond its own code.
  }
  // A separate block, so that an exception while reporting does not also cost the detail text.
  try {
    // Replaces the detail of the previous error. Code -60 at 90002 with the text "a.dbf" gives
    // "Opening File (file4open): a.dbf".
    cb->errorDetail = error4text(code);
    cb->errorDetail.append(" (").append(error4locationText(location, nullptr)).append(")");
    for (const char* t : {t1, t2, t3}) {
      // Empty texts are skipped as well as null ones, which avoids a colon with nothing after it.
      if (t != nullptr && *t != 0) cb->errorDetail.append(": ").append(t);
    }
  } catch (...) {
    // The detail is a courtesy; the code below is what counts.
  }
  // Stored after the callback has run, so a callback that clears or changes the context's code is
  // overridden here. A pending earlier code is replaced too: the latest error is the one kept.
  cb->errorCode = code;
  cb->errorLocation = location;
  return code;
}

// Exchanges the pending code: error4set(cb, 0) clears it and returns what was there. The location
// and detail text stay as they were. Without a context there is nothing to store, and the result
// is 0.
int error4set(CODE4* cb, int code) {
  if (cb == nullptr) return 0;
  int old = cb->errorCode;
  cb->errorCode = code;
  return old;
}

// Reads the pending code without clearing it; a null context counts as having no error.
int error4code(const CODE4* cb) { return cb == nullptr ? 0 : cb->errorCode; }
