#pragma once
// Timing, size and layout constants of the application.

#include <QString>

namespace vantrel {

// The WSJT-X receiver's queue is drained at least this often, besides at once
// when a message arrives.
inline constexpr int POLL_MS = 200;
// One drain works at most this long, then lets the event loop run (paint,
// clicks, signals) and goes on at once.
inline constexpr int DRAIN_SLICE_MS = 25;
// At most one "datagrams dropped" line in the WSJT-X Log this often.
inline constexpr int DROP_REPORT_MS = 1000;
inline constexpr int STATUS_TICK_MS = 1000;
inline constexpr int AUTOSTART_MS = 100;
// How long closing may spend storing the QSOs not stored yet.
inline constexpr int CLOSE_STORE_LIMIT_MS = 2000;
// A receiver whose thread ended with an error is started again after this.
inline constexpr int RECEIVER_RESTART_MS = 3000;
inline constexpr int WSJTX_TIMEOUT_S = 30;
inline constexpr int WSJTX_DISCONNECTED_S = 60;
// How long one of several WSJT-X instances stays in the status row as
// "closed" after its Close.
inline constexpr int CLOSED_SHOWN_S = 5;

// Whether WSJT-X can hear a request, and if not, why.
enum class WsjtxLink {
    up,           // a receiver runs and WSJT-X was heard lately
    no_receiver,  // no receiver runs
    waiting,      // the receiver runs, nothing heard yet
    closed,       // WSJT-X sent Close, nothing since
    silent,       // nothing heard for more than WSJTX_DISCONNECTED_S
};
// After a Halt Tx click, how long WSJT-X's Status messages are watched for
// Tx switched off before the request counts as ignored.
inline constexpr int HALT_TX_CONFIRM_MS = 2000;
// How long "Tx halted" stays on the radio bar.
inline constexpr int HALT_TX_NOTE_MS = 5000;
inline constexpr int CLOCK_SYNC_THRESHOLD_MS = 100;
inline constexpr int CLOCK_SYNC_INTERVAL_MIN = 10;
inline constexpr int QRZ_TEST_INTERVAL_MIN = 5;
inline constexpr int MAX_WSJTX_LOG_LINES = 2000;
inline constexpr int MAX_BAND_ACTIVITY_ROWS = 500;

// The Band Activity table's sort state (not saved; the saved ones and their
// defaults are in core/settings/settings.h).
inline constexpr const char* BAND_ACTIVITY_SORT_DEFAULT_COL = "time";
inline constexpr bool BAND_ACTIVITY_SORT_DEFAULT_DESC = true;

// COUNTRY_INDENT is in app/widgets/flag_badges.h, SortState in core/settings/settings.h.

inline const QString WINDOW_TITLE_FORMAT = QStringLiteral("Vantrel - WSJT-X to QRZ (%1)");
inline constexpr int WINDOW_WIDTH = 1050;
inline constexpr int WINDOW_HEIGHT = 650;

}  // namespace vantrel
