/*
 * Collects timing offsets from decodes and turns them into a median, a verdict and a line of text.
 * Samples enter at the back of one deque and leave at the front, by age or when there are too
 * many. The summary expires old samples first, then works on a copy. Judging and wording are free
 * functions that keep no state, so a caller passes the median and then the verdict along.
 */
#include "core/timesync/band_dt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel {

namespace {

// Beyond this the NTP offset counts as the clock being wrong, and the
// median agrees with it within BAND_DT_AGREE_S.
constexpr double NTP_RIGHT_S = 0.1;
constexpr double BAND_DT_AGREE_S = 0.3;
// A flood of decodes keeps no more than this many.
constexpr std::size_t MAX_SAMPLES = 5000;

}  // namespace

void BandDt::add(double dt_s, qint64 at_ms) {
    // A NaN would break the ordering that nth_element relies on, and an infinity could end up as
    // the median.
    if (!std::isfinite(dt_s)) return;
    _samples.push_back({dt_s, at_ms});
    while (_samples.size() > MAX_SAMPLES) _samples.pop_front();
}

// Only the front is tested, so this relies on samples arriving in time order. A sample aged
// exactly BAND_DT_WINDOW_MS stays.
void BandDt::_expire(qint64 now_ms) {
    while (!_samples.empty() && now_ms - _samples.front().at_ms > BAND_DT_WINDOW_MS) _samples.pop_front();
}

std::optional<BandDtSummary> BandDt::summary(qint64 now_ms) {
    _expire(now_ms);
    if (int(_samples.size()) < BAND_DT_MIN_DECODES) return std::nullopt;
    // Selection reorders its input, so it runs on a copy and the deque keeps its arrival order.
    std::vector<double> v;
    v.reserve(_samples.size());
    for (const Sample& s : _samples) v.push_back(s.dt_s);
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    double median = v[mid];
    if (v.size() % 2 == 0) {
        // nth_element leaves nothing larger before mid, so the largest value there is the lower
        // middle one. With 20 samples, v[10] is averaged with the maximum of v[0] to v[9].
        const double below = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
        median = (median + below) / 2.0;
    }
    return BandDtSummary{median, int(v.size())};
}

BandDtVerdict judge_band_dt(double median_s, std::optional<double> ntp_offset_s) {
    if (std::fabs(median_s) <= BAND_DT_WARN_S) return BandDtVerdict::fine;
    if (!ntp_offset_s) return BandDtVerdict::unexplained;
    // This test comes before the agreement test. With a median of 0.7, an offset of 0.05 gives
    // audio_delay, 0.5 gives clock_off (0.2 apart) and 0.2 gives unexplained (0.5 apart).
    if (std::fabs(*ntp_offset_s) < NTP_RIGHT_S) return BandDtVerdict::audio_delay;
    if (std::fabs(median_s - *ntp_offset_s) <= BAND_DT_AGREE_S) return BandDtVerdict::clock_off;
    return BandDtVerdict::unexplained;
}

QString band_dt_text(const BandDtSummary& summary, BandDtVerdict verdict) {
    // One decimal, the sign always written ("+0.0" for a tiny negative too).
    double shown = std::round(summary.median_s * 10.0) / 10.0;
    if (shown == 0.0) shown = 0.0;
    const QString median = (shown < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                           QString::number(std::fabs(shown), 'f', 1);
    QString text = QStringLiteral("band DT median %1 s, %2 decodes").arg(median).arg(summary.decodes);
    switch (verdict) {
    case BandDtVerdict::fine: break;
    case BandDtVerdict::audio_delay:
        text += QStringLiteral(" \u2014 the clock is right (NTP): sound card or USB delay");
        break;
    case BandDtVerdict::clock_off: text += QStringLiteral(" \u2014 the clock is off, NTP agrees"); break;
    case BandDtVerdict::unexplained: text += QStringLiteral(" \u2014 check the clock and the audio delay"); break;
    }
    return text;
}

}  // namespace vantrel
