/*
 * Reads the figures of a QRZ logbook out of a STATUS answer, stores them as compact JSON and words
 * them for the window. One table, keys(), joins each answer key to its JSON name and its field,
 * and the reading, storing and emptiness checks loop over it. Data runs from from_response through
 * the fields to to_meta_text, and from_meta_text brings it back at a later time. Values stay text
 * throughout; dates and counts are checked or reshaped when they are shown, not when they are
 * read.
 */
#include "core/qrz/book_status.h"

#include "core/support/outside_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <array>
#include <utility>

namespace vantrel {

namespace {

using Member = QString QrzBookStatus::*;

// The answer's keys, the JSON names they are kept under and their fields.
struct Key {
    QStringView answer_key;
    QStringView meta_name;
    Member member;
};
// A new field needs a row here and a larger array size. Without the row it is neither read nor
// stored, and empty() does not see it.
const std::array<Key, 8>& keys() {
    static const std::array<Key, 8> k = {{
        {u"CALLSIGN", u"callsign", &QrzBookStatus::callsign},
        {u"BOOK_NAME", u"book_name", &QrzBookStatus::book_name},
        {u"OWNER", u"owner", &QrzBookStatus::owner},
        {u"COUNT", u"count", &QrzBookStatus::count},
        {u"CONFIRMED", u"confirmed", &QrzBookStatus::confirmed},
        {u"DXCC_COUNT", u"dxcc_count", &QrzBookStatus::dxcc_count},
        {u"START_DATE", u"start_date", &QrzBookStatus::start_date},
        {u"END_DATE", u"end_date", &QrzBookStatus::end_date},
    }};
    return k;
}

// One form-encoded component: "+" is a space, then %XX sequences.
QString form_decode(QString text) {
    // This must come before the percent decoding, so that an encoded plus survives: "A%2BB+C"
    // becomes "A%2BB C" and then "A+B C".
    text.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The pairs of DATA. The service encodes the whole "KEY=value&..." text so
// that its "&" and "=" do not split the answer; a DATA whose "=" are still
// encoded is decoded once before it is split.
QrzResponse data_pairs(QString data) {
    QrzResponse out;
    data = data.trimmed();
    // The test for a plain "=" keeps text that can already be split from being decoded twice.
    // "COUNT%3D12%26OWNER%3DW1OWN" has none and becomes "COUNT=12&OWNER=W1OWN".
    if (!data.contains(u'=') && data.contains(QStringLiteral("%3D"), Qt::CaseInsensitive))
        data = QUrl::fromPercentEncoding(data.toUtf8());
    for (const QString& part : data.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        // Skips a part with no "=" (-1) or with an empty key (0). The first "=" splits, so "A=b=c"
        // keeps "b=c" as its value.
        if (eq <= 0) continue;
        // Keys are decoded after the split, so an encoded "&" or "=" inside a value cannot break
        // the pairs. Upper case matches the spelling in keys().
        out.insert(form_decode(part.first(eq)).trimmed().toUpper(), form_decode(part.sliced(eq + 1)));
    }
    return out;
}

// A date as YYYY-MM-DD when given as 8 digits (YYYYMMDD), else unchanged.
QString date_text(const QString& d) {
    static const QRegularExpression DIGITS8(QStringLiteral("^\\d{8}$"));
    if (!DIGITS8.match(d).hasMatch()) return d;
    // "20200131" becomes "2020-01-31". The digits are not checked against a calendar.
    return d.left(4) + u'-' + d.mid(4, 2) + u'-' + d.mid(6, 2);
}

}  // namespace

bool QrzBookStatus::empty() const {
    // from_meta_text relies on this to turn an object without usable fields into nullopt.
    for (const Key& k : keys())
        if (!(this->*k.member).isEmpty()) return false;
    return true;
}

QString QrzBookStatus::date_range_text() const {
    const QString from = date_text(start_date), to = date_text(end_date);
    if (!from.isEmpty() && !to.isEmpty()) return QStringLiteral("%1 to %2").arg(from, to);
    if (!from.isEmpty()) return QStringLiteral("from %1").arg(from);
    if (!to.isEmpty()) return QStringLiteral("until %1").arg(to);
    return QString();
}

QrzBookStatus QrzBookStatus::from_response(const QrzResponse& response) {
    const QrzResponse data = data_pairs(response.value(QStringLiteral("DATA")));
    QrzBookStatus out;
    for (const Key& k : keys()) {
        const QString name = k.answer_key.toString();
        // A key present in DATA wins even when its value is empty; the top level is asked only
        // when DATA lacks the key.
        const auto in_data = data.constFind(name);
        out.*k.member = (in_data != data.constEnd() ? *in_data : response.value(name)).trimmed();
    }
    return out;
}

QString QrzBookStatus::to_meta_text() const {
    QJsonObject o;
    // With no field set the result is "{}", which from_meta_text answers with nullopt.
    for (const Key& k : keys())
        if (!(this->*k.member).isEmpty()) o.insert(k.meta_name.toString(), this->*k.member);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<QrzBookStatus> QrzBookStatus::from_meta_text(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    QrzBookStatus out;
    // A missing name or a value that is not a JSON string gives an empty field rather than a
    // failure; other names in the object are ignored.
    for (const Key& k : keys()) out.*k.member = o.value(k.meta_name.toString()).toString();
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// QRZ's texts as the window shows them: one line, a sane length.
constexpr int MAX_SHOWN_CALL = 20;
constexpr int MAX_SHOWN_BOOK_NAME = 80;

// A count QRZ gave: plain digits (at most nine), else nothing is shown.
QString count_text(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 9) return QString();
    // Compares with the ASCII digits, since QChar::isDigit would also take digits of other
    // scripts. "1,200" is refused because of its comma.
    for (QChar c : t)
        if (c < u'0' || c > u'9') return QString();
    return t;
}

}  // namespace

QString book_status_text(const QrzBookStatus& s) {
    QString head = QStringLiteral("QRZ logbook");
    const QString callsign = shown_outside_text(s.callsign, MAX_SHOWN_CALL);
    if (!callsign.isEmpty()) head += u' ' + callsign;
    // The name, like the owner below, is left out when it merely repeats the callsign. The
    // comparison uses the stored text, not the shortened one.
    if (!s.book_name.isEmpty() && s.book_name != s.callsign)
        head += QStringLiteral(" \u201c%1\u201d").arg(shown_outside_text(s.book_name, MAX_SHOWN_BOOK_NAME));
    if (!s.owner.isEmpty() && s.owner != s.callsign)
        head += QStringLiteral(" (owner %1)").arg(shown_outside_text(s.owner, MAX_SHOWN_CALL));
    QStringList figures;
    if (const QString n = count_text(s.count); !n.isEmpty()) figures << QStringLiteral("%1 QSOs").arg(n);
    if (const QString n = count_text(s.confirmed); !n.isEmpty()) figures << QStringLiteral("%1 confirmed").arg(n);
    if (const QString n = count_text(s.dxcc_count); !n.isEmpty()) figures << QStringLiteral("%1 DXCC").arg(n);
    const QString range = s.date_range_text();
    if (!range.isEmpty()) figures << range;
    // Returning here avoids a dangling ": " after the head when no figure can be shown.
    if (figures.isEmpty()) return head;
    return head + QStringLiteral(": ") + figures.join(QStringLiteral(", "));
}

QString explain_qrz_refusal(const QString& reason, const std::optional<QrzBookStatus>& book) {
    // The patterns allow any run of white space and any letter case, so small changes in the
    // wording of the refusal still match.
    static const QRegularExpression WRONG_STATION(QStringLiteral(R"(wrong\s+station_callsign\s+for\s+this\s+logbook)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression OUTSIDE_RANGE(QStringLiteral(R"(outside\s+(?:the\s+)?date\s+range)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString plain;
    if (WRONG_STATION.match(reason).hasMatch()) {
        // An unknown book and a book without a callsign both lead to the general wording.
        const QString callsign = book ? book->callsign : QString();
        plain = callsign.isEmpty()
                    ? QStringLiteral("the QSO's station callsign is not the one this logbook is for")
                    : QStringLiteral("the QSO's station callsign is not %1, the callsign this logbook is for").arg(callsign);
        plain += QStringLiteral(". On QRZ each callsign, /P and other suffixes included, has its own logbook and "
                                "its own API key: log this QSO with the key of that callsign's logbook");
    } else if (OUTSIDE_RANGE.match(reason).hasMatch()) {
        const QString range = book ? book->date_range_text() : QString();
        plain = range.isEmpty()
                    ? QStringLiteral("the QSO's date is outside the range of dates this logbook takes")
                    : QStringLiteral("the QSO's date is outside this logbook's date range (%1)").arg(range);
        plain += QStringLiteral(". The date range is set in the logbook's settings on QRZ");
    }
    // Neither pattern matched, so the reason goes back without the dash and explanation.
    if (plain.isEmpty()) return reason;
    return reason + QStringLiteral(" \u2014 ") + plain;
}

}  // namespace vantrel
