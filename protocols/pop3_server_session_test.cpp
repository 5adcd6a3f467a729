#include <gtest/gtest.h>
TEST(Pop3, Placeholder) {}
