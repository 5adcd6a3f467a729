/*
 * Checks loading, lookup by name, handing over and freeing against the real system loader, so the
 * outcomes depend on the machine's libraries.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DynamicLibraryTest, FindsAnExportedFunctionByName) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Load("libm.so.6")) << library.LastError();
  auto cosine = library.Function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr) << library.LastError();
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // A failed lookup leaves the library loaded, which the move below relies on.
  EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);
  EXPECT_FALSE(library.LastError().empty());
  // The source must give up its handle, or both destructors would free it.
  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  moved.Free();
  EXPECT_FALSE(moved.IsLoaded());
  EXPECT_EQ(moved.Symbol("cos"), nullptr);
}

TEST(DynamicLibraryTest, MissingLibraryFailsWithAReason) {
  DynamicLibrary library;
  EXPECT_FALSE(library.Load("libcorvane_no_such_library.so"));
  EXPECT_FALSE(library.LastError().empty());
  EXPECT_FALSE(CanLoadLibrary("Wtsapi32.dll"));
}

}  // namespace
}  // namespace platform
