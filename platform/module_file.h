// platform/module_file.h - the full file name of the running program.
// Contract: an absolute path ("" when the system cannot tell), as the
// Windows module file name of the main program; never throws.
#pragma once
#include <string>

namespace platform {

std::string GetModuleFileName();

}  // namespace platform
