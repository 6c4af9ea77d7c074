// The flat tables under the DXCC look-up and the marks index: ids stay
// put and every string and key is found again across growth.
#include "core/dxcc/string_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

TEST(StringIds, DenseIdsSurviveGrowthAndReserve) {
    StringIds ids;
    EXPECT_EQ(ids.find("K1ABC"), StringIds::NONE);
    std::vector<std::string> strings;
    for (int i = 0; i < 20000; ++i) strings.push_back("C" + std::to_string(i * 7919));
    strings.push_back("");  // the empty string is a string like any other
    for (std::size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(ids.intern(strings[i]), i);
        if (i == 5000) ids.reserve(30000, 300000);  // re-slots what is there
    }
    EXPECT_EQ(ids.size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        ASSERT_EQ(ids.find(strings[i]), i) << strings[i];
        ASSERT_EQ(ids.intern(strings[i]), i);
        ASSERT_EQ(ids.text(static_cast<std::uint32_t>(i)), strings[i]);
    }
    EXPECT_EQ(ids.size(), strings.size());
    EXPECT_EQ(ids.find("C1"), StringIds::NONE);
    EXPECT_EQ(ids.find(std::string_view("C0\0", 3)), StringIds::NONE);
}

TEST(KeySet, FindsEveryKeyAcrossGrowth) {
    KeySet set;
    EXPECT_FALSE(set.contains(0));
    for (std::uint64_t k = 0; k < 50000; ++k) ASSERT_TRUE(set.insert(k * 0x9E3779B97F4A7C15ULL));
    set.reserve(10);  // never shrinks
    for (std::uint64_t k = 0; k < 50000; ++k) {
        ASSERT_TRUE(set.contains(k * 0x9E3779B97F4A7C15ULL));
        ASSERT_FALSE(set.insert(k * 0x9E3779B97F4A7C15ULL));
    }
    EXPECT_EQ(set.size(), 50000u);
    EXPECT_FALSE(set.contains(1));
}

}  // namespace
