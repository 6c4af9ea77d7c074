/*
 * Carries one setting's value between the widgets that edit it and the code that reads it. A bound
 * widget writes into its live value; set_value stores a differing value and emits changed, which
 * updates the other widgets bound to it. LiveValues fills these values from saved settings through
 * entry_text, and take_settings later copies one set over another. An equal value stops at
 * set_value, and that ends the widget-to-value-to-widget round.
 */
#include "app/settings/live_values.h"

#include "core/support/numbers.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <cmath>

namespace vantrel {

void LiveText::set_value(const QString& v) {
    // Without this test a two-way binding would answer itself: the edit sets the value, changed
    // sets the edit, and so on.
    if (v == _value) return;
    _value = v;
    emit changed(_value);
}

void LiveBool::set_value(bool v) {
    if (v == _value) return;
    _value = v;
    emit changed(_value);
}

void bind(QLineEdit* edit, LiveText& value) {
    edit->setText(value.value());
    QObject::connect(edit, &QLineEdit::textChanged, &value,
                     [&value](const QString& t) { value.set_value(t); });
    QObject::connect(&value, &LiveText::changed, edit, [edit](const QString& t) {
        // setText moves the cursor to the end, so it is skipped when the edit itself was the
        // source of the change; otherwise typing in the middle of a text would lose its place.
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

void bind(QSpinBox* box, LiveText& value, int fallback) {
    auto show = [box, fallback](const QString& text) {
        const std::optional<long long> n = parse_whole(text);
        // The range is tested on the long long, before the cast, so a number too big for an int
        // gives the fallback and not a wrapped value.
        const int v = n && *n >= box->minimum() && *n <= box->maximum() ? int(*n) : fallback;
        if (box->value() != v) box->setValue(v);
    };
    show(value.value());
    QObject::connect(box, &QSpinBox::valueChanged, &value, [&value](int v) { value.set_value(QString::number(v)); });
    QObject::connect(&value, &LiveText::changed, box, show);
}

void bind(QDoubleSpinBox* box, LiveText& value, double fallback) {
    auto show = [box, fallback](const QString& text) {
        const std::optional<double> n = parse_decimal(text);
        const double v = n && std::isfinite(*n) && *n >= box->minimum() && *n <= box->maximum() ? *n : fallback;
        // With one decimal, "2.34" sets the box to 2.3; valueChanged writes "2.3" back, changed
        // runs show again, and the equal value ends the round.
        if (box->value() != v) box->setValue(v);
    };
    show(value.value());
    QObject::connect(box, &QDoubleSpinBox::valueChanged, &value, [&value](double v) {
        // The box rounds to its decimals; the text is that number's shortest form.
        value.set_value(shortest_decimal_text(v));
    });
    QObject::connect(&value, &LiveText::changed, box, show);
}

// changed goes out field by field, so a slot run for the first field still reads the old values of
// the later ones. A new setting needs a line here as well as in the constructor.
void LiveValues::take_settings(const LiveValues& o) {
    api_key.set_value(o.api_key.value());
    host.set_value(o.host.value());
    port.set_value(o.port.value());
    logbook_refresh.set_value(o.logbook_refresh.value());
    clock_autosync_enabled.set_value(o.clock_autosync_enabled.value());
    qso_notifications_enabled.set_value(o.qso_notifications_enabled.value());
    retry_uploads.set_value(o.retry_uploads.value());
    logbook_display_limit.set_value(o.logbook_display_limit.value());
    ntp_server.set_value(o.ntp_server.value());
    for (std::size_t i = 0; i < MARK_ORDER.size(); ++i) {
        mark_shown[i].set_value(o.mark_shown[i].value());
        mark_colour[i].set_value(o.mark_colour[i].value());
    }
    wsjtx_highlights.set_value(o.wsjtx_highlights.value());
    forward_targets.set_value(o.forward_targets.value());
}

namespace {

template <class T, class Format>
QString shown(const Setting<T>& setting, Format format) {
    if (setting.file_text()) return *setting.file_text();
    return format(setting.value());
}

}  // namespace

QString entry_text(const Setting<QString>& setting) {
    return shown(setting, [](const QString& text) { return text; });
}

QString entry_text(const Setting<int>& setting) {
    return shown(setting, [](int n) { return QString::number(n); });
}

QString entry_text(const Setting<qint64>& setting) {
    return shown(setting, [](qint64 n) { return QString::number(n); });
}

QString entry_text(const Setting<FileNumber>& setting) {
    return shown(setting, [](const FileNumber& n) {
        // {60, whole} gives "60", while 60 held as a floating-point number gives "60.0".
        return n.whole ? QString::number(qint64(n.value)) : shortest_decimal_text(n.value);
    });
}

LiveValues::LiveValues(const Settings& saved)
    : api_key(entry_text(saved.qrz_api_key)),
      host(entry_text(saved.wsjtx_host)),
      port(entry_text(saved.wsjtx_port)),
      logbook_refresh(entry_text(saved.qrz_logbook_refresh_minutes)),
      clock_autosync_enabled(saved.clock_autosync_enabled.value()),
      qso_notifications_enabled(saved.qso_notifications_enabled.value()),
      retry_uploads(saved.qrz_retry_uploads.value()),
      logbook_display_limit(entry_text(saved.qrz_logbook_display_limit)),
      ntp_server(entry_text(saved.ntp_server)),
      logbook_search(QString()),
      wsjtx_highlights(saved.wsjtx_highlights.value()),
      forward_targets(saved.wsjtx_forward_targets.value().join(QStringLiteral(", "))) {
    // The array elements start empty and are filled here, before anything can be connected to
    // them. A mark without a saved colour gets an empty text.
    for (std::size_t i = 0; i < MARK_ORDER.size(); ++i) {
        const QString label = QString::fromLatin1(mark_style(MARK_ORDER[i]).label);
        mark_shown[i].set_value(saved.marks_shown.value().contains(label));
        mark_colour[i].set_value(saved.highlight_colours.value().value(label));
    }
}

}  // namespace vantrel
