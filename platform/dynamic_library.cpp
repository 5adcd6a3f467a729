// platform/dynamic_library.cpp - dlopen, dlsym and dlclose.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

std::string LoaderError(const std::string& what) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : what;
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Free(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Free();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool DynamicLibrary::Load(const std::string& path) {
  Free();
  m_error.clear();
  // Decision: symbols are bound at once (RTLD_NOW) so a library with a
  // missing dependency fails here, not at its first call; they stay local so
  // two plug-ins may export the same names.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    m_error = LoaderError("cannot load " + path);
    return false;
  }
  return true;
}

void* DynamicLibrary::Symbol(const std::string& name) {
  if (m_handle == nullptr) {
    m_error = "no library loaded";
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(m_handle, name.c_str());
  if (symbol == nullptr) m_error = LoaderError("no symbol " + name);
  return symbol;
}

void DynamicLibrary::Free() {
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
}

bool CanLoadLibrary(const std::string& path) {
  DynamicLibrary library;
  return library.Load(path);
}

}  // namespace platform
