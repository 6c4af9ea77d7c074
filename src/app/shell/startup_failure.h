#pragma once
// A failure that ends the program before its window opens (the data folder
// cannot be made or written, the store cannot be opened): said in a message
// box, which a program started from the desktop or the Start menu needs
// (its standard error goes nowhere there), and on standard error.

#include <QString>

namespace vantrel {

// The box's text: what failed and the data folder's path, in the system's
// own form (C:\Users\josé\.vantrel on Windows).
QString startup_failure_text(const QString& failure, const QString& data_dir);

// Whether a box on this platform is seen by someone: not on Qt's offscreen
// and minimal platforms (tests, a start without a desktop), where an
// unanswerable box would only keep the program from ending.
bool startup_box_is_seen(const QString& platform_name);

// Writes the text to standard error and, where someone sees it (or a test
// build is told to, app/shell/test_hooks.h), shows it in a modal error box until
// it is closed. Needs the QApplication.
void report_startup_failure(const QString& failure, const QString& data_dir);

}  // namespace vantrel
