// The band's clock check: the median DT of the last minutes' decodes, and
// what it says beside the last NTP check.
#include "core/timesync/band_dt.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantrel;

namespace {

// All decodes and the summary share the time 1000, so none can age out and the result depends on
// the values alone. An empty list leaves the band empty and gives no summary.
std::optional<BandDtSummary> summary_of(const std::vector<double>& dts) {
    BandDt band;
    for (double dt : dts) band.add(dt, 1000);
    return band.summary(1000);
}

// Parentheses pick the count-and-value constructor; braces would ask for a two-element list
// instead.
std::vector<double> repeat(double dt, int n) { return std::vector<double>(std::size_t(n), dt); }

}  // namespace

TEST(BandDt, MedianOfEnoughDecodes) {
    struct Case {
        const char* what;
        std::vector<double> dts;
        std::optional<double> median;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one short of enough", repeat(0.4, BAND_DT_MIN_DECODES - 1), std::nullopt},
        {"just enough", repeat(0.4, BAND_DT_MIN_DECODES), 0.4},
        {"odd count: the middle one", [] {
             // Ten 0.1, ten 0.9 and one 0.5 make 21 values, so the 11th in sorted order is the
             // median. The 0.5 is added last, so a middle taken in order of arrival would give
             // 0.9.
             std::vector<double> v = repeat(0.1, 10);
             for (double d : repeat(0.9, 10)) v.push_back(d);
             v.push_back(0.5);
             return v;
         }(), 0.5},
        {"even count: between the middle two", [] {
             // With 20 values the median is the mean of the 10th and 11th: (-0.2 + 0.6) / 2 = 0.2,
             // a value no decode had.
             std::vector<double> v = repeat(-0.2, 10);
             for (double d : repeat(0.6, 10)) v.push_back(d);
             return v;
         }(), 0.2},
        {"a few wild stations do not move it", [] {
             // Sorted, the 24 values are -2.0, twenty times 0.3, then 2.4, 2.5 and 3.0. The 12th
             // and 13th are both 0.3, while a mean would come out near 0.5.
             std::vector<double> v = repeat(0.3, 20);
             for (double d : {2.5, 2.4, -2.0, 3.0}) v.push_back(d);
             return v;
         }(), 0.3},
    };
    for (const Case& c : cases) {
        const std::optional<BandDtSummary> s = summary_of(c.dts);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(s.has_value(), c.median.has_value()) << c.what;
        if (!s) continue;
        EXPECT_NEAR(s->median_s, *c.median, 1e-9) << c.what;
        EXPECT_EQ(s->decodes, int(c.dts.size())) << c.what;
    }
}

// Only the last minutes count: older decodes leave, and too few left give
// no median again.
TEST(BandDt, OlderDecodesLeave) {
    BandDt band;
    for (int i = 0; i < 30; ++i) band.add(1.0, 0);
    // At half the window both groups count: 25 values of 0.1 sort before 30 of 1.0, so the 28th of
    // 55 is 1.0.
    for (int i = 0; i < 25; ++i) band.add(0.1, BAND_DT_WINDOW_MS / 2);
    std::optional<BandDtSummary> s = band.summary(BAND_DT_WINDOW_MS / 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->decodes, 55);
    EXPECT_NEAR(s->median_s, 1.0, 1e-9);
    s = band.summary(BAND_DT_WINDOW_MS + 1);  // the first 30 are too old
    ASSERT_TRUE(s);
    EXPECT_EQ(s->decodes, 25);
    EXPECT_NEAR(s->median_s, 0.1, 1e-9);
    // The remaining 25 decodes are now one and a half windows old, so nothing is left to take a
    // median of.
    EXPECT_FALSE(band.summary(BAND_DT_WINDOW_MS * 2).has_value());
    band.add(std::nan(""), BAND_DT_WINDOW_MS * 2);  // not a number: not kept
    EXPECT_FALSE(band.summary(BAND_DT_WINDOW_MS * 2).has_value());
}

// A small median is fine whatever NTP says, as -0.5 beside 0.8 shows. For a large one the NTP
// offset decides: near zero blames the audio path, close to the median blames the clock. Opposite
// signs, as in 0.9 beside -1.0, or no NTP value leave it unexplained. The -0.02 row keeps a
// rounded zero from being printed as "-0.0".
TEST(BandDt, VerdictBesideNtpAndText) {
    struct Case {
        double median;
        std::optional<double> ntp;
        BandDtVerdict verdict;
        const char16_t* text;
    } cases[] = {
        {0.4, std::nullopt, BandDtVerdict::fine, u"band DT median +0.4 s, 63 decodes"},
        {-0.5, 0.8, BandDtVerdict::fine, u"band DT median -0.5 s, 63 decodes"},
        {-0.02, std::nullopt, BandDtVerdict::fine, u"band DT median +0.0 s, 63 decodes"},
        {0.8, 0.02, BandDtVerdict::audio_delay,
         u"band DT median +0.8 s, 63 decodes \u2014 the clock is right (NTP): sound card or USB delay"},
        {1.2, 1.1, BandDtVerdict::clock_off, u"band DT median +1.2 s, 63 decodes \u2014 the clock is off, NTP agrees"},
        {-0.9, -1.0, BandDtVerdict::clock_off, u"band DT median -0.9 s, 63 decodes \u2014 the clock is off, NTP agrees"},
        {0.9, -1.0, BandDtVerdict::unexplained,
         u"band DT median +0.9 s, 63 decodes \u2014 check the clock and the audio delay"},
        {0.9, std::nullopt, BandDtVerdict::unexplained,
         u"band DT median +0.9 s, 63 decodes \u2014 check the clock and the audio delay"},
    };
    for (const Case& c : cases) {
        const BandDtVerdict v = judge_band_dt(c.median, c.ntp);
        // The text is built from the computed verdict, so a wrong verdict usually fails both
        // checks.
        EXPECT_EQ(v, c.verdict) << c.median;
        EXPECT_EQ(band_dt_text(BandDtSummary{c.median, 63}, v), QString::fromUtf16(c.text)) << c.median;
    }
}
