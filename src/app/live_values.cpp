/*
 * Holds the settings that can change while the program runs and keeps them in step with their
 * widgets. LiveValues reads the starting values from the settings map through setting_as_text and
 * setting_as_bool; bind then connects a value and a widget in both directions. The loop between
 * them ends because the setters emit changed only when the value differs. Nothing here writes a
 * change back to the settings map.
 */
#include "app/live_values.h"

#include "app/constants.h"

#include <QCheckBox>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel {

void LiveText::set_value(const QString& v) {
    if (v == value_) return;
    value_ = v;
    emit changed(value_);
}

void LiveBool::set_value(bool v) {
    if (v == value_) return;
    value_ = v;
    emit changed(value_);
}

void bind(QLineEdit* edit, LiveText& value) {
    // The widget is filled before the connections exist, so the value wins over whatever the
    // widget held.
    edit->setText(value.value());
    QObject::connect(edit, &QLineEdit::textChanged, &value,
                     [&value](const QString& t) { value.set_value(t); });
    QObject::connect(&value, &LiveText::changed, edit, [edit](const QString& t) {
        // Calling setText with the same text would still move the cursor to the end and clear the
        // undo history while the user types.
        if (edit->text() != t) edit->setText(t);
    });
}

void bind(QCheckBox* box, LiveBool& value) {
    box->setChecked(value.value());
    QObject::connect(box, &QCheckBox::toggled, &value, [&value](bool b) { value.set_value(b); });
    QObject::connect(&value, &LiveBool::changed, box, [box](bool b) {
        if (box->isChecked() != b) box->setChecked(b);
    });
}

namespace {

QString shortest_double(double d) {
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The fewest significant digits that read back as the same number, then
    // plain notation for decimal exponents -4 to 15 (60.0, 0.5, 0.0001) and
    // exponent notation beyond (1e+16, 1e-05).
    char buf[64];
    // For 1234.5 the loop stops at prec 5 with "1.2345e+03"; the exponent 3 then leaves 5 - 1 - 3
    // = 1 decimal, giving "1234.5". For 60.0 it stops at prec 1, the decimals are clamped to 0,
    // and "60" gets its ".0" at the end.
    int prec = 1;
    for (; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    const char* e = std::strchr(buf, 'e');
    const int exp10 = e ? std::atoi(e + 1) : 0;
    if (exp10 >= -4 && exp10 < 16) {
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, prec - 1 - exp10), d);
    }
    QString s = QString::fromLatin1(buf);
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
        s += QStringLiteral(".0");
    return s;
}

QString json_as_text(const Settings& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.is_number_integer() || v.is_number_unsigned()) return QString::fromStdString(v.dump());
    if (v.is_number_float()) return shortest_double(v.get<double>());
    if (v.is_null()) return QStringLiteral("None");
    return QString::fromStdString(v.dump());
}

}  // namespace

// The fallback covers only a missing key or a map that is not an object; a key present with null
// gives "None".
QString setting_as_text(const Settings& cfg, const char* key, const QString& fallback) {
    if (!cfg.is_object()) return fallback;
    auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    return json_as_text(*it);
}

bool setting_as_bool(const Settings& cfg, const char* key, bool fallback) {
    if (!cfg.is_object()) return fallback;
    auto it = cfg.find(key);
    if (it == cfg.end()) return fallback;
    const Settings& v = *it;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    // A string counts as true when it is not empty, so the text "false" gives true.
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();  // list or object
}

// The fallbacks apply to keys missing from the settings. Numbers such as the port are kept as text
// and are not checked here, and the search text always starts empty because it is not read from
// the settings.
LiveValues::LiveValues(const Settings& cfg)
    : var_api_key(setting_as_text(cfg, "qrz_api_key", QString())),
      var_host(setting_as_text(cfg, "wsjtx_host", QStringLiteral("127.0.0.1"))),
      var_port(setting_as_text(cfg, "wsjtx_port", QStringLiteral("2237"))),
      var_logbook_refresh(
          setting_as_text(cfg, "qrz_logbook_refresh_minutes", QString::number(DEFAULT_LOGBOOK_REFRESH_MIN))),
      var_clock_autosync_enabled(setting_as_bool(cfg, "clock_autosync_enabled", false)),
      var_qso_notifications_enabled(setting_as_bool(cfg, "qso_notifications_enabled", true)),
      var_retry_uploads(setting_as_bool(cfg, "qrz_retry_uploads", true)),
      var_logbook_display_limit(setting_as_text(cfg, "qrz_logbook_display_limit", QStringLiteral("100"))),
      var_ntp_server(setting_as_text(cfg, "ntp_server", QString::fromLatin1(NTP_SERVER))),
      var_logbook_search(QString()) {}

}  // namespace vantrel
