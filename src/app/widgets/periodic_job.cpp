/*
 * Wraps single-shot QTimers so that a callback runs through guarded and at most one run is pending
 * per object. PeriodicJob runs what arm gave it once, and TickTimer restarts its own timer after
 * each tick.
 */
#include "app/widgets/periodic_job.h"

#include "core/support/guarded.h"

#include <algorithm>
#include <climits>

namespace vantrel {

PeriodicJob::PeriodicJob(QObject* parent) : QObject(parent) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::CoarseTimer);
    connect(&_timer, &QTimer::timeout, this, [this] {
        auto job = _job;  // the job may re-arm (and replace _job) while it runs
        if (job) guarded("periodic job", job);
    });
}

void PeriodicJob::arm(qint64 delay_ms, std::function<void()> job) {
    // Stopping first drops the earlier pending run before its job is replaced.
    _timer.stop();
    _job = std::move(job);
    _timer.start(static_cast<int>(std::clamp<qint64>(delay_ms, 0, INT_MAX)));
}

// Stops the pending run only; the stored job stays held until the next arm.
void PeriodicJob::cancel() { _timer.stop(); }

TickTimer::TickTimer(const char* name, int period_ms, std::function<void()> tick, QObject* parent)
    : QObject(parent), _name(name), _tick(std::move(tick)) {
    _timer.setSingleShot(true);
    _timer.setInterval(period_ms);
    connect(&_timer, &QTimer::timeout, this, [this] {
        guarded(_name, _tick);
        _timer.start();
    });
}

void TickTimer::start() { _timer.start(); }
void TickTimer::stop() { _timer.stop(); }

}  // namespace vantrel
