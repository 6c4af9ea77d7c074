#pragma once
// The size the main window opens with: the designed size, within the room
// that the screen leaves it (its available geometry: less the task bar and
// panels) less the window's frame, so that the whole window with its title
// bar is on the screen also on a small screen or at large scaling (a
// 1366x768 screen at 150 % leaves about 1366x720 minus the task bar).

#include <QSize>
#include <algorithm>

namespace vantrel {

// Room for a frame and title bar that the window system adds around the
// window, before it is shown and its real frame is known.
inline constexpr QSize FRAME_ALLOWANCE{16, 40};

inline QSize first_window_size(QSize designed, QSize available, QSize frame = FRAME_ALLOWANCE) {
    if (available.isEmpty()) return designed;
    return QSize(std::max(1, std::min(designed.width(), available.width() - frame.width())),
                 std::max(1, std::min(designed.height(), available.height() - frame.height())));
}

}  // namespace vantrel
