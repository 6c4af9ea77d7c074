#pragma once
// The Sync Clock button's check-and-correct cycle, the automatic clock check
// every 10 minutes, and the clock status label.

#include "app/palette.h"
#include "core/events.h"

#include <QObject>

namespace vantrel {

class VantrelApp;

class ClockControl : public QObject {
    Q_OBJECT
public:
    explicit ClockControl(VantrelApp& app);

    // "Sync Clock" button.
    void _sync_clock_clicked();
    // Measures the offset in a worker (autostart, 10-minute tick).
    void _start_clock_check();
    // Periodic job: the automatic clock check.
    void _schedule_clock_autosync();
    // Results of the workers.
    void _on_clock_offset(const ClockOffsetEvent& ev);
    void _on_clock_sync_result(const ClockSyncResultEvent& ev);
    // One entry of CLOCK_BUTTON_COLORS on the Sync Clock button.
    void _set_clock_button_style(const ButtonColors& colors);

    VantrelApp& app;
};

}  // namespace vantrel
