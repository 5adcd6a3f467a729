// tables/error4.h - error codes, outcome codes and the error report.
// Contract: engine calls return 0 for success, a negative e4 code for a
// failure (kept in the context until the caller clears it) and small
// positive r4 codes for outcomes that are not errors. error4 reports a
// failure (log file, callback or log function), stores the code in the
// context and returns it; it never ends the process.
#pragma once
#include <string>

struct CODE4;

// Outcomes that are not errors.
constexpr int r4success = 0;
constexpr int r4found = 1;       // found, or lock already held
constexpr int r4after = 2;       // positioned after the sought key
constexpr int r4eof = 3;
constexpr int r4bof = 4;
constexpr int r4entry = 5;       // record number out of range
constexpr int r4unique = 20;     // duplicate key refused
constexpr int r4uniqueContinue = 25;
constexpr int r4locked = 50;     // locked by another handle or process
constexpr int r4noCreate = 60;   // table to create is open (create errors off)
constexpr int r4noOpen = 70;     // file not opened (open errors off)
constexpr int r4noTag = 80;      // seek without any tag
constexpr int r4done = 210;      // end of a sort's output

// Error codes.
constexpr int e4close = -10;
constexpr int e4create = -20;
constexpr int e4len = -30;
constexpr int e4lenSet = -40;
constexpr int e4lock = -50;
constexpr int e4open = -60;
constexpr int e4permiss = -61;
constexpr int e4access = -62;
constexpr int e4numFiles = -63;
constexpr int e4fileFind = -64;
constexpr int e4instance = -69;
constexpr int e4read = -70;
constexpr int e4remove = -80;
constexpr int e4rename = -90;
constexpr int e4seek = -250;
constexpr int e4unlock = -110;
constexpr int e4write = -120;
constexpr int e4data = -200;
constexpr int e4fieldName = -210;
constexpr int e4fieldType = -220;
constexpr int e4recordLen = -230;
constexpr int e4append = -240;
constexpr int e4entry = -300;
constexpr int e4index = -310;
constexpr int e4tagName = -330;
constexpr int e4unique = -340;
constexpr int e4tagInfo = -350;
constexpr int e4candidate = -360;
constexpr int e4commaExpected = -400;
constexpr int e4complete = -410;
constexpr int e4dataName = -420;
constexpr int e4lengthErr = -422;
constexpr int e4notConstant = -425;
constexpr int e4numParms = -430;
constexpr int e4overflow = -440;
constexpr int e4rightMissing = -450;
constexpr int e4typeSub = -460;
constexpr int e4unrecFunction = -470;
constexpr int e4unrecOperator = -480;
constexpr int e4unrecValue = -490;
constexpr int e4unterminated = -500;
constexpr int e4tagExpr = -510;
constexpr int e4opt = -610;
constexpr int e4optSuspend = -620;
constexpr int e4optFlush = -630;
constexpr int e4relate = -710;
constexpr int e4info = -910;
constexpr int e4memory = -920;
constexpr int e4parm = -930;
constexpr int e4parmNull = -935;
constexpr int e4result = -950;
constexpr int e4struct = -960;
constexpr int e4verify = -970;
constexpr int e4notIndex = -1010;
constexpr int e4notMemo = -1020;
constexpr int e4notSupported = -1090;
constexpr int e4version = -1095;
constexpr int e4memoCorrupt = -1110;
constexpr int e4memoCreate = -1120;
constexpr int e4name = -1420;

// Location codes: 6xxxx class layer, 8xxxx reason texts, 9xxxx engine
// functions. The rows this engine reports from (see error4.cpp).
namespace loc4 {
// class layer
constexpr long kStr4Assign = 60001;
constexpr long kField4LockCheck = 60002;
constexpr long kCode4InitUndo = 60003;
constexpr long kStr4AssignDouble = 60004;
constexpr long kStr4AssignLong = 60005;
constexpr long kStr4Replace = 60006;
constexpr long kStr4Set = 60007;
constexpr long kStr4Upper = 60008;
constexpr long kStr4SetLen = 60009;
// reasons
constexpr long kStructSize = 80001;
constexpr long kCorrupt = 80002;
constexpr long kFieldType = 80003;
constexpr long kLockConflictOwn = 80004;
constexpr long kSkipInvalid = 80005;
constexpr long kEnvironment = 80006;
constexpr long kShortHeader = 80007;
constexpr long kLockType = 80008;
constexpr long kMemoLength = 80009;
constexpr long kReadOnly = 80010;
constexpr long kNoIndexLayer = 80011;
// engine functions
constexpr long kCode4Init = 90001;
constexpr long kFile4Open = 90002;
constexpr long kFile4Lock = 90003;
constexpr long kFile4Unlock = 90004;
constexpr long kFile4Write = 90005;
constexpr long kFile4Close = 90006;
constexpr long kD4Open = 90007;
constexpr long kD4Blank = 90008;
constexpr long kD4Delete = 90009;
constexpr long kD4Changed = 90010;
constexpr long kD4Update = 90011;
constexpr long kF4AssignDouble = 90012;
constexpr long kFile4Create = 90013;
constexpr long kFile4ReadLow = 90014;
constexpr long kFile4ReadAllLow = 90015;
constexpr long kFile4Len = 90016;
constexpr long kFile4LenSet = 90017;
constexpr long kFile4Flush = 90018;
constexpr long kD4Create = 90019;
constexpr long kD4Go = 90020;
constexpr long kD4Skip = 90021;
constexpr long kD4Append = 90022;
constexpr long kD4Pack = 90023;
constexpr long kD4Lock = 90024;
constexpr long kD4LockFile = 90025;
constexpr long kD4FieldNumber = 90026;
constexpr long kD4Tag = 90027;
constexpr long kMemo4FileRead = 90028;
constexpr long kMemo4FileWritePart = 90029;
constexpr long kMemo4FileCreate = 90030;
constexpr long kD4MemoCompress = 90031;
constexpr long kF4AssignLong = 90032;
constexpr long kF4MemoSetLen = 90033;
constexpr long kCode4Lock = 90034;
constexpr long kU4NameCurrent = 90035;
constexpr long kU4Environ = 90036;
constexpr long kD4Flush = 90037;
constexpr long kD4LockAppend = 90038;
constexpr long kF4AssignPtr = 90039;
constexpr long kMem4Alloc = 90040;
constexpr long kD4Close = 90041;
constexpr long kFile4Replace = 90042;
constexpr long kD4Index = 90043;  // calls into the index layer
constexpr long kExpr4Parse = 90044;
constexpr long kExpr4Vary = 90045;
constexpr long kExpr4Key = 90046;
constexpr long kCollate4Load = 90047;
}  // namespace loc4

// Reports an error: appends it to the context's error log file when one is
// attached, hands it to the error callback (or the log function unless the
// display is off), stores code and location in the context and returns the
// code. `cb` may be null (nothing is stored then). Extra texts may be null.
int error4(CODE4* cb, int code, long location, const char* text1 = nullptr,
           const char* text2 = nullptr, const char* text3 = nullptr);
// The fixed text of an error code ("Invalid or Unknown Error Code" if none).
const char* error4text(int code);
// The text and older number of a location code.
const char* error4locationText(long location, long* olderNumber);
// The report as shown to an administrator: lines ending in CR LF (error,
// older number, error text, location text, extra texts; at most 256 chars).
std::string error4reportText(int code, long location, const char* text1,
                             const char* text2, const char* text3);
// Reads and clears the pending error code of the context; returns it.
int error4set(CODE4* cb, int code);
int error4code(const CODE4* cb);
