#pragma once
// The band's own clock check: every FT8/FT4 decode carries DT, the time
// offset of the other station's signal as WSJT-X measured it against this
// PC. The median DT of the last minutes' decodes shows how far this PC's
// audio timing is from the band's, whatever NTP says. Nothing is corrected
// from it; it is shown and judged against the last NTP check.

#include <QString>
#include <QtGlobal>
#include <deque>
#include <optional>

namespace vantrel {

// Decodes older than this leave the median.
inline constexpr qint64 BAND_DT_WINDOW_MS = 5 * 60 * 1000;
// Fewer decodes than this give no median.
inline constexpr int BAND_DT_MIN_DECODES = 20;
// A median beyond this (either way) is worth a warning.
inline constexpr double BAND_DT_WARN_S = 0.5;

struct BandDtSummary {
    double median_s = 0.0;
    int decodes = 0;
};

class BandDt {
public:
    // One FT8/FT4 decode's DT, heard at `at_ms` (any steady clock).
    void add(double dt_s, qint64 at_ms);
    void clear() { _samples.clear(); }
    // The median of the decodes heard within BAND_DT_WINDOW_MS before
    // `now_ms`; nullopt with fewer than BAND_DT_MIN_DECODES.
    std::optional<BandDtSummary> summary(qint64 now_ms);

private:
    struct Sample {
        double dt_s;
        qint64 at_ms;
    };
    void _expire(qint64 now_ms);
    std::deque<Sample> _samples;  // in arrival order
};

// What the median says, beside the last NTP check.
enum class BandDtVerdict {
    fine,           // within BAND_DT_WARN_S
    audio_delay,    // off, while NTP says the clock is right
    clock_off,      // off, and NTP's offset agrees: the clock is wrong
    unexplained,    // off, and NTP is not known or tells another story
};

// `ntp_offset_s`: the last NTP check's offset (local clock minus true time,
// as the clock check measures it); nullopt when none succeeded yet. A clock
// that runs ahead makes every signal look late, so a positive offset shows
// as a positive DT.
BandDtVerdict judge_band_dt(double median_s, std::optional<double> ntp_offset_s);

// "band DT median +0.4 s, 63 decodes", and what is wrong when the verdict is
// not fine.
QString band_dt_text(const BandDtSummary& summary, BandDtVerdict verdict);

}  // namespace vantrel
