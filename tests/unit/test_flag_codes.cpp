// The flag table against the installed country file: every entity of the
// file has a flag code or is flagless on purpose, and the table names no
// entity the file lacks; the codes have the shape of flag-icons codes.
#include "core/dxcc/dxcc.h"
#include "core/dxcc/flag_codes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>

using namespace vantrel;

namespace {

TEST(FlagCodes, TableIsSortedWellFormedAndApartFromTheFlaglessList) {
    const QRegularExpression shape(QStringLiteral("^[a-z]{2}(-[a-z]{2,3})?$"));
    int previous = 0;
    for (const EntityFlag& f : ENTITY_FLAGS) {
        SCOPED_TRACE(f.adif);
        EXPECT_GT(f.adif, previous);  // ascending, each number once
        previous = f.adif;
        EXPECT_TRUE(shape.match(QString::fromLatin1(f.code)).hasMatch()) << f.code;
        EXPECT_FALSE(is_flagless(f.adif));
        EXPECT_EQ(flag_code(f.adif), QString::fromLatin1(f.code));
    }
    EXPECT_TRUE(std::is_sorted(FLAGLESS_ENTITIES.begin(), FLAGLESS_ENTITIES.end()));
    for (int adif : FLAGLESS_ENTITIES) {
        EXPECT_TRUE(is_flagless(adif));
        EXPECT_EQ(flag_code(adif), QString()) << adif;
    }
    EXPECT_EQ(flag_code(0), QString());
    EXPECT_EQ(flag_code(100000), QString());
}

struct FlagCase {
    int adif;
    const char* code;
};

class FlagOf : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagOf, Entity) { EXPECT_EQ(flag_code(GetParam().adif), QString::fromLatin1(GetParam().code)); }

INSTANTIATE_TEST_SUITE_P(
    Entities, FlagOf,
    ::testing::Values(FlagCase{223, "gb-eng"}, FlagCase{279, "gb-sct"}, FlagCase{294, "gb-wls"},
                      FlagCase{265, "gb-nir"}, FlagCase{106, "gg"}, FlagCase{122, "je"}, FlagCase{114, "im"},
                      FlagCase{230, "de"}, FlagCase{291, "us"}, FlagCase{110, "us"}, FlagCase{6, "us"},
                      FlagCase{248, "it"}, FlagCase{225, "it"}, FlagCase{206, "at"}, FlagCase{390, "tr"},
                      FlagCase{259, "sj"}, FlagCase{13, "aq"}, FlagCase{289, "un"}, FlagCase{522, "xk"},
                      FlagCase{205, "sh-ac"}, FlagCase{274, "sh-ta"}, FlagCase{29, "ic"},
                      FlagCase{246, ""}, FlagCase{247, ""}));

TEST(FlagCodes, EveryEntityOfTheInstalledFileIsCovered) {
    QString error;
    const std::optional<DxccTable> table = DxccTable::read_file(QString::fromLatin1(SYSTEM_CTY_FILE), &error);
    ASSERT_TRUE(table) << error.toStdString() << " (install the package hamradio-files)";
    const std::vector<int> numbers = table->entity_numbers();
    ASSERT_GT(numbers.size(), 330u);
    for (int adif : numbers) {
        const std::optional<DxccEntity> e = table->entity(adif);
        ASSERT_TRUE(e);
        EXPECT_TRUE(!flag_code(adif).isEmpty() || is_flagless(adif))
            << adif << " " << e->name.toStdString() << " has no flag code and is not listed as flagless";
    }
    // A number the file does not know is a typo in the table.
    const std::set<int> in_file(numbers.begin(), numbers.end());
    for (const EntityFlag& f : ENTITY_FLAGS) EXPECT_TRUE(in_file.count(f.adif)) << f.adif << " " << f.code;
    for (int adif : FLAGLESS_ENTITIES) EXPECT_TRUE(in_file.count(adif)) << adif;
}

}  // namespace
