#include <gtest/gtest.h>
TEST(debug_placeholder, builds) {}
