#pragma once
// The application side of the WSJT-X receiver: the Start and Stop buttons,
// the silent start at autostart, and the once-a-second status tick that
// shows the link state and the last error in the status row.

#include <QObject>

namespace vantrel {

class VantrelApp;

class ReceiverControl : public QObject {
    Q_OBJECT
public:
    explicit ReceiverControl(VantrelApp& app);

    // "Start WSJT-X receiver" button.
    void _start_listening();
    // "Stop" button.
    void _stop_listening();
    // Starts the receiver on the live host and port. With show_errors a
    // failure opens an error box; without it the failure becomes the last
    // error. Returns true when the receiver runs.
    bool _do_start_listening(bool show_errors);
    // Once a second: the WSJT-X and last-error texts of the status row.
    void _tick_status();

    VantrelApp& app;
};

}  // namespace vantrel
