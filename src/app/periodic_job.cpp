/*
 * Runs callbacks from single-shot Qt timers: one class fires a job once per arming, the other
 * restarts itself after each tick.
 */
#include "app/periodic_job.h"

#include "app/guarded.h"

#include <algorithm>
#include <climits>

namespace vantrel {

PeriodicJob::PeriodicJob(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto job = job_;  // the job may re-arm (and replace job_) while it runs
        if (job) guarded("periodic job", job);
    });
}

void PeriodicJob::arm(qint64 delay_ms, std::function<void()> job) {
    timer_.stop();
    job_ = std::move(job);
    // QTimer takes an int, so a negative delay becomes 0 and 3,000,000,000 ms is cut to
    // 2,147,483,647.
    timer_.start(static_cast<int>(std::clamp<qint64>(delay_ms, 0, INT_MAX)));
}

void PeriodicJob::cancel() { timer_.stop(); }

TickTimer::TickTimer(const char* name, int period_ms, std::function<void()> tick, QObject* parent)
    : QObject(parent), name_(name), tick_(std::move(tick)) {
    timer_.setSingleShot(true);
    timer_.setInterval(period_ms);
    connect(&timer_, &QTimer::timeout, this, [this] {
        guarded(name_, tick_);
        // The period counts from the tick's end: a 200 ms tick with a 1000 ms period repeats about
        // every 1200 ms.
        timer_.start();
    });
}

void TickTimer::start() { timer_.start(); }
void TickTimer::stop() { timer_.stop(); }

}  // namespace vantrel
