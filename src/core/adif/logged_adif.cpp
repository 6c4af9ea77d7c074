/*
 * Turns a LoggedADIF message into a QSOLogged one plus a filtered record, and decides which of a
 * QSO's two reports is stored. The ADIF text is parsed into a record whose fields fill the typed
 * message, while a fixed list of names limits what goes into the outgoing record. Either message
 * can then be given a key that evens out case, outer spaces and seconds. LoggedQsoPairs matches
 * reports by that key in a queue; its caller supplies the time and must ask take_due() for held
 * reports, as nothing here runs on a timer.
 */
#include "core/adif/logged_adif.h"

#include <QSet>

#include "core/adif/adif.h"
#include "core/adif/bands_countries.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

// "20261215" and "0154" or "015410" as a UTC date-time; invalid when either
// does not read.
QDateTime adif_date_time(const QString& date, const QString& time) {
    const QDate d = QDate::fromString(date, u"yyyyMMdd");
    QTime t;
    // Characters past the sixth are cut off. A time of five characters, or fewer than four, leaves
    // t invalid and so gives no result.
    if (time.size() >= 6) t = QTime::fromString(time.left(6), u"HHmmss");
    else if (time.size() == 4) t = QTime::fromString(time, u"HHmm");
    if (!d.isValid() || !t.isValid()) return {};
    return QDateTime(d, t, Qt::UTC);
}

// An ADIF frequency in MHz ("14.075500") in Hz; 0 when it does not read.
quint64 adif_freq_hz(const QString& mhz) {
    bool ok = false;
    const double v = mhz.trimmed().toDouble(&ok);
    // !(v > 0) also turns away NaN, and the upper bound keeps the product at 1e15 or less, well
    // inside the integer.
    if (!ok || !(v > 0) || v > 1e9) return 0;
    // Rounded, because a decimal such as 14.0755 has no exact double and cutting off could lose 1
    // Hz.
    return static_cast<quint64>(std::llround(v * 1e6));
}

OptText field(const LogbookRecord& r, QStringView name) {
    if (!r.contains(name)) return std::nullopt;
    return r.get(name);
}

// Falls back to the end time when there is no valid start. Seconds are dropped, so 01:54:10 and
// 01:54:50 both end in 0154; with neither time valid the result is empty.
QString start_minute(const QsoLogged& q) {
    QDateTime start;
    if (q.datetime_on && q.datetime_on->isValid()) start = q.datetime_on->toUTC();
    else if (q.datetime_off.isValid()) start = q.datetime_off.toUTC();
    return start.isValid() ? start.toString(u"yyyyMMddHHmm") : QString();
}

}  // namespace

QString comparable_mode(const QString& mode, const QString& submode) {
    const QString s = submode.trimmed();
    return (s.isEmpty() ? mode.trimmed() : s).toUpper();
}

// Absent values become empty strings, so two reports that both lack one can still match. A message
// of another type yields a key with just the instance.
LoggedQsoKey logged_qso_key(const WsjtxMessage& m) {
    LoggedQsoKey k;
    k.instance = m.id.value_or(QString());
    if (const QsoLogged* q = m.qso_logged()) {
        k.call = q->dx_call.value_or(QString()).trimmed().toUpper();
        k.start_minute = start_minute(*q);
        k.band = q->band.value_or(QString()).trimmed().toLower();
        // One argument is enough: qso_from_logged_adif() has already put a submode into mode.
        k.mode = comparable_mode(q->mode.value_or(QString()));
    }
    return k;
}

namespace {

// The fields of a QSO as WSJT-X (or a contest logger beside it) logs it.
// Anything else a sender put into a LoggedADIF (confirmations, qsl_*,
// lotw_*, eqsl_*, another program's app_* fields, ...) is not ours to
// upload: a datagram from the network must not mark a QSO confirmed.
const QSet<QString>& qso_fields() {
    static const QSet<QString> fields = {
        QStringLiteral("call"),        QStringLiteral("gridsquare"),      QStringLiteral("mode"),
        QStringLiteral("submode"),     QStringLiteral("rst_sent"),        QStringLiteral("rst_rcvd"),
        QStringLiteral("qso_date"),    QStringLiteral("time_on"),         QStringLiteral("qso_date_off"),
        QStringLiteral("time_off"),    QStringLiteral("band"),            QStringLiteral("band_rx"),
        QStringLiteral("freq"),        QStringLiteral("freq_rx"),         QStringLiteral("station_callsign"),
        QStringLiteral("operator"),    QStringLiteral("my_gridsquare"),   QStringLiteral("tx_pwr"),
        QStringLiteral("rx_pwr"),      QStringLiteral("comment"),         QStringLiteral("name"),
        QStringLiteral("prop_mode"),   QStringLiteral("sat_name"),        QStringLiteral("sat_mode"),
        QStringLiteral("stx"),         QStringLiteral("srx"),             QStringLiteral("stx_string"),
        QStringLiteral("srx_string"),  QStringLiteral("contest_id"),      QStringLiteral("class"),
        QStringLiteral("arrl_sect"),   QStringLiteral("state"),           QStringLiteral("ve_prov"),
        QStringLiteral("check"),       QStringLiteral("precedence"),      QStringLiteral("my_state"),
    };
    return fields;
}

// The record with only the fields of a QSO, in their order.
LogbookRecord qso_fields_of(const LogbookRecord& r) {
    LogbookRecord out;
    for (int i = 0, n = r.size(); i < n; ++i) {
        const QString key = r.key_at(i);
        if (qso_fields().contains(key.toLower())) out.set(key, r.value_at(i));
    }
    return out;
}

}  // namespace

std::optional<AdifQso> qso_from_logged_adif(const WsjtxMessage& msg) {
    const LoggedAdif* a = msg.logged_adif();
    if (!a || !a->adif) return std::nullopt;
    // Latin-1 as sent; the reader takes UTF-8 and counts lengths in code
    // points, which for Latin-1 text are its bytes.
    QString text = QString::fromLatin1(*a->adif);
    const qsizetype eoh = text.indexOf(u"<eoh>", 0, Qt::CaseInsensitive);
    if (eoh >= 0) text = text.mid(eoh + 5);
    const QByteArray utf8 = text.toUtf8();
    RecordList records = parse_adif_utf8(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (records.empty() || !records.front()) return std::nullopt;
    const LogbookRecord& r = *records.front();
    if (r.get(u"call").trimmed().isEmpty()) return std::nullopt;

    QsoLogged q;
    q.dx_call = field(r, u"call");
    q.dx_grid = field(r, u"gridsquare");
    q.tx_frequency_hz = adif_freq_hz(r.get(u"freq"));
    const QString submode = r.get(u"submode");
    q.mode = submode.isEmpty() ? field(r, u"mode") : OptText(submode);
    q.report_sent = field(r, u"rst_sent");
    q.report_received = field(r, u"rst_rcvd");
    q.tx_power = field(r, u"tx_pwr");
    q.comments = field(r, u"comment");
    q.name = field(r, u"name");
    const QDateTime on = adif_date_time(r.get(u"qso_date"), r.get(u"time_on"));
    QDateTime off = adif_date_time(r.get(u"qso_date_off"), r.get(u"time_off"));
    // An end time without a qso_date_off does not read either, so the end then equals the start.
    if (!off.isValid()) off = on;
    q.datetime_off = off;
    if (on.isValid()) q.datetime_on = on;
    q.operator_call = field(r, u"operator");
    q.my_call = field(r, u"station_callsign");
    q.my_grid = field(r, u"my_gridsquare");
    q.exchange_sent = field(r, u"stx_string");
    q.exchange_received = field(r, u"srx_string");
    q.adif_propagation_mode = field(r, u"prop_mode");
    // The frequency decides the band when it reads; the record's own band field is used only when
    // it does not.
    if (q.tx_frequency_hz != 0) {
        const auto hz = static_cast<std::int64_t>(
            std::min<quint64>(q.tx_frequency_hz, quint64(std::numeric_limits<std::int64_t>::max())));
        q.band = band_from_freq_hz(hz);
    } else {
        q.band = r.get(u"band").toLower();
    }

    AdifQso out;
    out.message.schema = msg.schema;
    out.message.type = MessageType::qso_logged;
    // The id becomes the instance part of the key, so it must be the sender's for the two reports
    // to match.
    out.message.id = msg.id;
    out.message.from_address = msg.from_address;
    out.message.from_port = msg.from_port;
    out.message.body = std::move(q);
    out.adif = build_adif_record_from_fields(qso_fields_of(r));
    return out;
}

// Drops from the front and stops at the first report that must stay. One that arrived at 100 goes
// once now is past 700.
void LoggedQsoPairs::_forget_old(double now) {
    // Oldest first; a held report stays until it is taken.
    while (!_reports.empty() && !_reports.front().held &&
           (_reports.front().time + MEMORY_S < now || _reports.size() > MAX_REMEMBERED))
        _reports.pop_front();
}

bool LoggedQsoPairs::take_qso_logged(const LoggedQsoKey& key, double now) {
    _forget_old(now);
    for (Report& r : _reports) {
        // A report that already has its QSOLogged is skipped, so a second QSO with the same key
        // gets a report of its own.
        if (r.has_qso_logged || !(r.key == key)) continue;
        r.has_qso_logged = true;
        if (r.held) {
            r.held.reset();  // the QSOLogged makes the row
            return true;
        }
        // Its LoggedADIF is no longer held, so take_due() has handed it out: held at 10, released
        // at 15, a QSOLogged at 16 gets false and makes no second row.
        return !r.stored_from_adif;
    }
    Report r;
    r.key = key;
    r.time = now;
    r.has_qso_logged = true;
    _reports.push_back(std::move(r));
    return true;
}

bool LoggedQsoPairs::hold_adif(const LoggedQsoKey& key, AdifQso qso, double now) {
    _forget_old(now);
    bool seen = false;
    // Two QSOLogged with the same key leave two reports: the first two LoggedADIFs pair with one
    // each, and a third finds both taken and is passed over.
    for (Report& r : _reports) {
        if (!(r.key == key)) continue;
        seen = true;
        if (r.has_adif) continue;
        r.has_adif = true;  // the pair of a stored QSOLogged
        return false;
    }
    if (seen) return false;  // a repeat of a report paired or held already
    Report r;
    r.key = key;
    r.time = now;
    r.has_adif = true;
    r.held = std::move(qso);
    _reports.push_back(std::move(r));
    return true;
}

std::vector<AdifQso> LoggedQsoPairs::take_due(double now) {
    std::vector<AdifQso> due;
    for (Report& r : _reports) {
        if (r.held && r.time + HOLD_S <= now) {
            due.push_back(std::move(*r.held));
            // Moving the value out leaves the optional engaged; without the reset the same QSO
            // would be handed out again. The report itself stays, marked so that a late QSOLogged
            // is refused.
            r.held.reset();
            r.stored_from_adif = true;
        }
    }
    _forget_old(now);
    return due;
}

std::vector<AdifQso> LoggedQsoPairs::take_all() {
    // At infinity every held report is due, and _forget_old() then finds all reports too old, so
    // the queue ends up empty.
    return take_due(std::numeric_limits<double>::infinity());
}

std::size_t LoggedQsoPairs::held() const {
    return std::size_t(std::count_if(_reports.begin(), _reports.end(), [](const Report& r) { return bool(r.held); }));
}

}  // namespace vantrel
