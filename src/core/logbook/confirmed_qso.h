#pragma once
// A QSO that QRZ has just taken, as the Logged QSOs table shows it: what the
// logbook view needs to add it to the QRZ Logbook table at once.

#include <QString>

namespace vantrel {

struct ConfirmedQso {
    QString call;
    QString date;  // YYYY-MM-DD
    QString time;  // HH:MM:SS
    QString band;
    QString mode;
    QString rst_sent;
    QString rst_rcvd;
    QString grid;  // the DX station's locator, as logged ("" when none)
};

}  // namespace vantrel
