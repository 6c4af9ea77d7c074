#pragma once
// The program's colours. Each entry of the button and badge maps is applied
// to a widget as a whole (all its colours at once).

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace vantrel {

struct ButtonColors {
    const char* bg;
    const char* fg;
    const char* active_bg;  // while pressed
};

struct BadgeColors {
    const char* bg;
    const char* fg;
};

// Sync Clock button.
namespace CLOCK_BUTTON_COLORS {
inline constexpr ButtonColors neutral{"#f0f0f0", "black", "#e2e2e2"};
inline constexpr ButtonColors green{"#1a7f37", "white", "#166430"};
inline constexpr ButtonColors orange{"#b8860b", "white", "#96700a"};
}  // namespace CLOCK_BUTTON_COLORS

// TX and Decoding badges of the radio bar.
namespace RADIO_BADGE_COLORS {
inline constexpr BadgeColors off{"#9e9e9e", "white"};
inline constexpr BadgeColors red{"#c62828", "white"};
inline constexpr BadgeColors green{"#1a7f37", "white"};
// Tx enabled, not transmitting at this moment (calling CQ looks like this).
inline constexpr BadgeColors orange{"#ef6c00", "black"};
}  // namespace RADIO_BADGE_COLORS

inline constexpr ButtonColors HALT_TX_COLORS{"#c62828", "white", "#a02020"};

// Radio bar background while a QSO is in progress.
inline constexpr const char* RADIO_BAR_ACTIVE_BG = "#ffb74d";
// Radio bar border while WSJT-X transmits.
inline constexpr const char* RADIO_BAR_TX_BORDER = "#c62828";

// Status texts and row tags.
inline constexpr const char* STATUS_GREEN = "#1a7f37";
inline constexpr const char* STATUS_AMBER = "#b8860b";
inline constexpr const char* STATUS_RED = "#c62828";
inline constexpr const char* STATUS_GRAY = "#bebebe";  // X11 "gray"

// Row tags of the Logged QSOs table: text colours.
inline constexpr const char* TAG_OK = STATUS_GREEN;
inline constexpr const char* TAG_FAIL = STATUS_RED;
inline constexpr const char* TAG_PENDING = STATUS_AMBER;

// Sets a label's text colour (status row, clock status): the given colour,
// or on a dark theme the shade of it that stays readable on the label's
// background (readable_text_color).
void set_text_color(QLabel* label, const QString& color);
// Applies one button palette entry (background, text, pressed background).
void apply_button_colors(QPushButton* button, const ButtonColors& colors);
// Applies one badge palette entry (background, text).
void apply_badge_colors(QLabel* badge, const BadgeColors& colors);
// Sets a plain widget's background colour (radio bar and its plain labels).
void set_background(QWidget* widget, const QColor& color);

}  // namespace vantrel
