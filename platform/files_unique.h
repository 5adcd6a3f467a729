// platform/files_unique.h - creating a file only when its name is free,
// testing files, making folders, and the temporary folder.
// Contract: CreateNewFile is atomic between threads and processes: of two
// callers racing for one name exactly one gets kCreated.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

enum class CreateResult { kCreated, kExists, kFailed };

// Creates an empty file at the path when nothing exists there; `error`
// gets the C library's error number on kFailed.
CreateResult CreateNewFile(const std::string& path, int* error = nullptr);
// true when the path names something that is not a folder and can be
// opened for reading.
bool IsReadableFile(const std::string& path);
// true when the path names a folder whose entries can be listed.
bool IsReadableFolder(const std::string& path);
// Makes one folder; 0, or the C library's error number (EEXIST when it is
// there already).
int MakeOneFolder(const std::string& path);
// The folder for temporary files, with a trailing "/": TMPDIR, TMP or TEMP
// when set, else "/tmp/".
std::string TempFolder();
// A pseudo-random number from a generator seeded once per thread from the
// system's entropy.
uint32_t RandomNumber();

}  // namespace platform
