#pragma once
// The application side of the WSJT-X receiver: the Start and Stop buttons,
// the silent start at autostart, and the once-a-second status tick that
// shows the link state and the last error in the status row.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vantrel {

class VantrelApp;

// The port text of the settings read as a whole decimal number, optionally
// signed, with white space around it: std::nullopt when it is not one.
// `shown` is the number in plain decimal form ("+02237" -> "2237"), also when
// it is too large for `value`; `value` is -1 then (any number outside
// 0-65535 fails at bind time like any other bind error).
struct PortText {
    long long value;
    QString shown;
};
std::optional<PortText> parse_port_text(const QString& text);

// Whole seconds shown for an age: rounded to the nearest whole number, a
// half going to the even neighbour (0.5 -> 0, 2.5 -> 2, 60.5 -> 60).
long long round_half_even(double seconds);

class ReceiverControl : public QObject {
    Q_OBJECT
public:
    explicit ReceiverControl(VantrelApp& app);

    // "Start WSJT-X receiver" button: a start that shows its errors in boxes.
    void _start_listening();
    // "Stop" button: stops the receiver, resets the buttons, the WSJT-X status
    // and the radio bar.
    void _stop_listening();
    // Starts a new receiver on the live host and port values. With
    // show_errors a failure opens an error box; without it (autostart) a
    // bind failure becomes the application's last error and a bad port text
    // is ignored. Returns true when the receiver runs.
    bool _do_start_listening(bool show_errors);
    // Once a second: the WSJT-X and last-error texts of the status row.
    void _tick_status();

    // The wall clock the status tick measures the link's age with, in
    // seconds since 1970-01-01 (fractional); tests may replace it.
    std::function<double()> now_seconds;

    VantrelApp& app;
};

}  // namespace vantrel
