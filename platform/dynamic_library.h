// platform/dynamic_library.h - loading a shared library at run time and
// finding its exported functions by name.
// Contract: a DynamicLibrary holds at most one loaded library and frees it
// when destroyed or loaded again. Symbols found stay valid until then.
#pragma once
#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Loads the library (a path, or a name the loader searches for); false
  // with LastError() telling why.
  bool Load(const std::string& path);
  bool IsLoaded() const { return m_handle != nullptr; }
  // The exported symbol, or nullptr (LastError() tells why).
  void* Symbol(const std::string& name);
  // Typed form: Function<int (*)(int)>("name").
  template <typename F>
  F Function(const std::string& name) {
    return reinterpret_cast<F>(Symbol(name));
  }
  void Free();
  const std::string& LastError() const { return m_error; }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

// true when the library can be loaded; it is freed again at once.
bool CanLoadLibrary(const std::string& path);

}  // namespace platform
