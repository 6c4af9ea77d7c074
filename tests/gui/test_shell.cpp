#include <gtest/gtest.h>
TEST(Shell, Placeholder) {}
