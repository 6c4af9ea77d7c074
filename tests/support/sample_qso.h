#pragma once
// A QSOLogged message as WSJT-X sends it, for the tests that feed logged
// QSOs to the application: by default a 20 m FT8 QSO with DL1ABC.

#include "core/wsjtx/messages.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace vantrel::test {

inline WsjtxMessage qso_message(const OptText& call = QStringLiteral("DL1ABC"), quint64 freq_hz = 14074000,
                                const OptText& mode = QStringLiteral("FT8"),
                                const QTime& on = QTime(12, 34, 15, 500)) {
    QsoLogged q;
    q.datetime_on = QDateTime(QDate(2024, 5, 1), on, Qt::UTC);
    q.datetime_off = q.datetime_on->addSecs(75);
    q.dx_call = call;
    q.dx_grid = QStringLiteral("JN47");
    q.tx_frequency_hz = freq_hz;
    q.mode = mode;
    q.report_sent = QStringLiteral("-12");
    q.report_received = QStringLiteral("-08");
    q.my_call = QStringLiteral("K1ABC");
    q.my_grid = QStringLiteral("FN31");
    WsjtxMessage m;
    m.schema = 2;
    m.type = MessageType::qso_logged;
    m.id = QStringLiteral("WSJT-X");
    m.body = q;
    return m;
}

}  // namespace vantrel::test
