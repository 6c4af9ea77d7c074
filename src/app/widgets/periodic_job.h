#pragma once
// One pending timer of a periodic job. Arming cancels the pending timer
// first, so a job always runs as a single chain, however often it is re-armed
// (for example by the settings dialog's Save).

#include <QObject>
#include <QTimer>
#include <functional>

namespace vantrel {

class PeriodicJob : public QObject {
    Q_OBJECT
public:
    explicit PeriodicJob(QObject* parent = nullptr);

    // Cancels the pending timer, then runs `job` once after `delay_ms`
    // (clamped to 0..INT_MAX). The job re-arms itself by calling arm again.
    // A failure of the job is written to standard error.
    void arm(qint64 delay_ms, std::function<void()> job);
    void cancel();
    bool is_armed() const { return _timer.isActive(); }
    int interval_ms() const { return _timer.interval(); }

private:
    QTimer _timer;
    std::function<void()> _job;
};

// Runs `tick` every `period_ms` as a re-armed single shot. The next run is
// armed after the tick returns, also when it failed (the failure is written
// to standard error), so a failing tick does not silence the timer.
class TickTimer : public QObject {
    Q_OBJECT
public:
    TickTimer(const char* name, int period_ms, std::function<void()> tick, QObject* parent = nullptr);
    void start();
    void stop();
    bool is_armed() const { return _timer.isActive(); }

private:
    const char* _name;
    QTimer _timer;
    std::function<void()> _tick;
};

}  // namespace vantrel
