/*
 * Builds a made-up QRZ logbook as ADIF text from a seeded random generator and hands it out in
 * three shapes: the text itself, parsed records, and the body of a FETCH answer. The text builder
 * feeds the other two, so the same count and seed describe the same records in each shape. All
 * values are drawn from one generator in the order of the code, so adding, removing or moving a
 * draw changes the values that follow it.
 */
#include "logbook_gen.h"

#include "core/adif/adif.h"

#include <array>
#include <cstdint>
#include <random>

namespace vantrel::bench {

namespace {

// The length is taken from the encoded value, not from its characters: José has 4 characters but 5
// bytes, so its length is written as 5.
void field(QString& out, const char* name, const QString& value) {
    // Lengths in UTF-8 bytes, as QRZ sends them.
    out += u'<';
    out += QLatin1String(name);
    out += u':';
    out += QString::number(value.toUtf8().size());
    out += u'>';
    out += value;
    out += u'\n';
}

// The sizes of these tables are repeated as literals in the pick calls of generate_logbook_adif.
// Change both together: a pick above the size would read past the end.
const std::array<const char*, 24> PREFIXES = {"DL", "K", "W", "N", "G", "F", "I", "EA", "JA", "VK",
                                              "VE", "PY", "LU", "UA", "SP", "OK", "HA", "YO", "ON",
                                              "PA", "OH", "SM", "LA", "ZL"};
const std::array<const char*, 8> MODES = {"FT8", "FT4", "CW", "SSB", "RTTY", "JT65", "PSK31", "FM"};
// The number is the band's base frequency in kHz; the generator turns it into MHz.
const std::array<std::pair<const char*, int>, 8> BANDS = {{{"160m", 1840},
                                                            {"80m", 3573},
                                                            {"40m", 7074},
                                                            {"30m", 10136},
                                                            {"20m", 14074},
                                                            {"17m", 18100},
                                                            {"15m", 21074},
                                                            {"10m", 28074}}};
const std::array<const char*, 12> NAMES = {"John Smith", "Hans Mueller", "Maria Garcia",
                                           "Jose Maria Pere", "Taro Yamada", "Anna Kowalska",
                                           "Pierre Dubois", "Giulia Rossi", "Olaf Hansen",
                                           "Ivan Petrov", "Peter Jones", "Lars Nilsson"};
// Kept apart from NAMES because these need fromUtf8: read as Latin-1, each accented letter would
// turn into two wrong characters.
const std::array<const char*, 6> ACCENTED = {"Jürgen Müller", "José María Pérez", "François Lefèvre",
                                             "Søren Ørsted", "Łukasz Wróbel", "Zoë Brontë"};
const std::array<const char*, 10> COUNTRIES = {"Germany", "United States", "England", "France",
                                               "Italy", "Spain", "Japan", "Australia", "Canada",
                                               "Brazil"};

}  // namespace

QString generate_logbook_adif(int records, unsigned seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must be above 0, as it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto letters = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'A' + pick(26));
        return s;
    };
    // Two letters from A to R and two digits, as in JO31.
    auto grid = [&] {
        return QString(QChar(u'A' + pick(18))) + QChar(u'A' + pick(18)) + QString::number(pick(10)) +
               QString::number(pick(10));
    };
    auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };

    QString out;
    // An estimate of the length per record that spares regrowing the string; a longer text still
    // fits, as the string grows when needed.
    out.reserve(static_cast<qsizetype>(records) * 820 + 200);
    out += "QRZLogbook download\n<ADIF_VER:5>3.1.4\n<PROGRAMID:10>QRZLogbook\n<eoh>\n";
    for (int r = 0; r < records; ++r) {
        const QString call = QLatin1String(PREFIXES[static_cast<std::size_t>(pick(24))]) +
                             QString::number(pick(10)) + letters(1 + pick(3));
        const auto& band = BANDS[static_cast<std::size_t>(pick(8))];
        // Years run from 2010 to 2024, and days stop at 28 so that each month has them.
        const QString date = QString::number(2010 + pick(15)) + two(1 + pick(12)) + two(1 + pick(28));
        const QString time = two(pick(24)) + two(pick(60)) + two(pick(60));
        // About one record in twenty gets an accented name, so that byte lengths and character
        // counts differ in part of the data.
        const QString name = pick(20) == 0 ? QString::fromUtf8(ACCENTED[static_cast<std::size_t>(pick(6))])
                                           : QLatin1String(NAMES[static_cast<std::size_t>(pick(12))]);
        // 7074 becomes 7, a point, 074 and three random digits, such as 7.074512. Without the
        // padding, 074 would shrink to 74 and move the frequency to 7.74.
        const QString freq = QString::number(band.second / 1000) + "." +
                             QString::number(band.second % 1000).rightJustified(3, u'0') +
                             QString::number(pick(1000)).rightJustified(3, u'0');
        // Record r draws its id from a block of seven of its own: offsets 0 to 6 for r = 0, 7 to
        // 13 for r = 1. The ids are therefore unique and ascending, with steps of 1 to 13. The int
        // sum holds up to about 163 million records.
        field(out, "app_qrzlog_logid", QString::number(1000000000 + r * 7 + pick(7)));
        field(out, "app_qrzlog_status", "C");
        field(out, "band", QLatin1String(band.first));
        field(out, "call", call);
        field(out, "cont", "EU");
        field(out, "country", QLatin1String(COUNTRIES[static_cast<std::size_t>(pick(10))]));
        field(out, "cqz", QString::number(1 + pick(40)));
        field(out, "distance", QString::number(pick(20000)));
        field(out, "dxcc", QString::number(1 + pick(500)));
        field(out, "eqsl_qsl_rcvd", "N");
        field(out, "eqsl_qsl_sent", "N");
        field(out, "freq", freq);
        field(out, "gridsquare", grid());
        field(out, "ituz", QString::number(1 + pick(75)));
        // Degrees are drawn from 10 to 89, so the fixed 0 before them always makes three digits.
        field(out, "lat", QString("N0%1 %2.%3").arg(10 + pick(80)).arg(two(pick(60))).arg(pick(1000)));
        field(out, "lon", QString("E0%1 %2.%3").arg(10 + pick(80)).arg(two(pick(60))).arg(pick(1000)));
        field(out, "lotw_qsl_rcvd", pick(2) ? "Y" : "N");
        field(out, "lotw_qsl_sent", "Y");
        field(out, "mode", QLatin1String(MODES[static_cast<std::size_t>(pick(8))]));
        field(out, "my_city", "Boston");
        field(out, "my_country", "United States");
        field(out, "my_cq_zone", "5");
        field(out, "my_gridsquare", "FN42");
        field(out, "my_itu_zone", "8");
        field(out, "my_name", "Operator Name");
        field(out, "name", name);
        field(out, "qrzcom_qso_upload_date", date);
        field(out, "qrzcom_qso_upload_status", "Y");
        field(out, "qsl_rcvd", "N");
        field(out, "qsl_sent", pick(3) ? "N" : "Y");
        field(out, "qso_date", date);
        field(out, "qso_date_off", date);
        field(out, "rst_rcvd", QString::number(-24 + pick(30)));
        field(out, "rst_sent", QString::number(-24 + pick(30)));
        field(out, "station_callsign", "K1ABC");
        field(out, "time_off", time);
        field(out, "time_on", time);
        field(out, "tx_pwr", QString::number(5 + pick(100)));
        // About every fourth record carries the characters that HTML escaping changes. The angle
        // brackets also look like a tag, so a reader must go by the stated length of 26.
        if (pick(4) == 0) field(out, "comment", "tnx QSO & 73 <good signal>");
        out += "<eor>\n\n";
    }
    return out;
}

RecordList generate_logbook_records(int records, unsigned seed) {
    // Kept in a named variable because the view passed to the parser does not own its bytes; they
    // must live until the parser returns.
    const QByteArray utf8 = generate_logbook_adif(records, seed).toUtf8();
    return parse_adif_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Lengths inside the text still count the unescaped bytes: the 26-byte comment grows to 36 here. A
// reader has to unescape before it applies them.
QString html_escape(const QString& adif) { return adif.toHtmlEscaped(); }

QByteArray generate_fetch_answer(int records, unsigned seed) {
    const QString adif = generate_logbook_adif(records, seed);
    // ADIF comes last, and its escaped value is itself full of & signs, since every escaped
    // bracket starts with one. Cutting the body at each & would break the value apart.
    QByteArray body = "RESULT=OK&COUNT=" + QByteArray::number(records) + "&ADIF=";
    body += html_escape(adif).toUtf8();
    return body;
}

}  // namespace vantrel::bench
