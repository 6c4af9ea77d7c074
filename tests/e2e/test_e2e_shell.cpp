#include <gtest/gtest.h>
TEST(E2eShell, Placeholder) {}
