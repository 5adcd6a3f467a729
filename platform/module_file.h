// platform/module_file.h - the full file name of the running program, or of
// the loaded module (program or shared library) that holds an address.
// Contract: an absolute path ("" when the system cannot tell), as the
// Windows module file name of the main program; never throws.
#pragma once
#include <string>

namespace platform {

std::string GetModuleFileName();
// The module that holds the address (a function or object of it), as
// Windows' GetModuleFileName of a module handle; "" when no loaded module
// holds it.
std::string GetModuleFileNameOf(const void* address);

}  // namespace platform
