// tables/collate4.h - collations: character keys in a language's order.
// Contract: collate4load reads collation `number` from the three tables
// "coll4inf", "collate4" and "compres4" in a folder (see collate4.cpp for
// their fields) into a COLLATE4 the caller keeps; 0 or an error code
// (reported in the context; -1090 for a collation the engine cannot use).
// collate4key turns a character value of length L into its collation image
// of 2L bytes: translation codes first, then the sub-sort codes that carry
// a tail, then zero bytes. Only collations of kind 6 (translation with
// sub-sort and expansion) convert keys. A COLLATE4 is read-only once
// loaded and may be shared between threads.
#pragma once
#include <string>
#include <vector>

struct CODE4;

// Collation kinds.
inline constexpr int kCollate4None = 0;
inline constexpr int kCollate4Translate = 1;
inline constexpr int kCollate4SubSort = 2;
inline constexpr int kCollate4Expand = 4;
inline constexpr int kCollate4Full = 6;

// Collation numbers of the tables we ship (tables/collate4_gen.cpp); a tag
// header names them "XJ" and five digits, or "GENERAL" for the first.
inline constexpr int kCollate4General = 1;
inline constexpr int kCollate4German = 2;
inline constexpr int kCollate4CaseFold = 3;  // translation only: refused for keys
inline constexpr int kCollate4Unicode = 4;   // wide: refused

struct COLLATE4 {
  struct Translation {
    unsigned char code = 0;
    unsigned char subSort = 0;
  };
  struct Compression {
    bool isExpand = false;
    unsigned char char1 = 0;
    unsigned char char2 = 0;
    unsigned char subSortModifier = 0;
  };
  int number = 0;
  int kind = kCollate4None;
  bool lossless = true;
  bool expands = false;  // sub-sort or expansion: keys are 2L bytes
  unsigned char compChar = 0, compCharOriginal = 0;
  unsigned char noTailChar = 0, noTailCharOriginal = 0;
  Translation translation[256];  // by character
  std::vector<Compression> compression;
};

// Reads collation `number` from the collation tables in `folder` (a
// folder name ending in "/" or empty for the current folder).
int collate4load(CODE4* cb, const std::string& folder, int number, COLLATE4* collation);
// Folder of the shipped collation tables: $CORVANE_COLLATION_DIR when set,
// else the install location.
std::string collate4folder();
// Key length of a character value of length len under the collation
// (null: machine order).
int collate4keyLength(const COLLATE4* collation, int len);
// Collation image of value[0..len) into out (2 * len bytes); the length,
// or -1090 when a character maps to a compression that does not expand.
int collate4key(const COLLATE4& collation, const char* value, int len, char* out);
// The collation name a tag header stores ("GENERAL", "XJ00002", "" for
// machine order) and the number a name selects (0 machine order, -1 a
// name that selects none).
std::string collate4name(int number);
int collate4number(const std::string& name);
