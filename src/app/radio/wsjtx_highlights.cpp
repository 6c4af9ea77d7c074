/*
 * Turns the marks of decoded stations into WSJT-X highlight requests and remembers in _alive which
 * highlights are showing. on_station() is the way in: it drops hidden marks, picks the strongest
 * one left and sends a request when that mark is new or changed for the station.
 * set_marks_shown(), age_out() and clear_all() take highlights away through _clear(), which sends
 * invalid colours and forgets the entry. set_colours() repaints whatever _alive holds.
 */
#include "app/radio/wsjtx_highlights.h"

#include "core/support/guarded.h"
#include "core/wsjtx/codec.h"

#include <QColor>
#include <QDateTime>
#include <cmath>

namespace vantrel {

namespace {

// AGE_OUT_MS is 180 s, so with a tick every 15 s a highlight goes about 180 to 195 s after its
// last decode.
constexpr int TICK_MS = 15000;

WsjtxColor from_text(const char* text) {
    const QColor c{QLatin1String(text)};
    return WsjtxColor::rgb(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

}  // namespace

WsjtxColor highlight_background(Mark mark) { return from_text(mark_style(mark).light.background); }
WsjtxColor highlight_foreground(Mark mark) { return from_text(mark_style(mark).light.foreground); }

WsjtxHighlights::WsjtxHighlights(Send send, IdOf id_of)
    : now_ms([] { return QDateTime::currentMSecsSinceEpoch(); }), _send(std::move(send)), _id_of(std::move(id_of)) {
    for (Mark m : MARK_ORDER) _shown.set(m);
    _tick.setInterval(TICK_MS);
    connect(&_tick, &QTimer::timeout, this, [this] { guarded("highlight age-out", [this] { age_out(); }); });
    _tick.start();
}

WsjtxHighlights::~WsjtxHighlights() = default;

// The call is read back as everything after the first newline, see _clear() and set_colours().
// Instances without an id share an empty prefix, so the same call from two of them is one entry.
QString WsjtxHighlights::_key_of(const WsjtxPeer& instance, const QString& call) {
    return instance.id.value_or(QString()) + QChar(u'\n') + call;
}

void WsjtxHighlights::set_enabled(bool on) {
    if (!on) clear_all();
    _enabled = on;
}

void WsjtxHighlights::set_marks_shown(Marks marks) {
    // A mark newly shown, or a weaker mark of a station cleared here, appears only when
    // on_station() next gets that station.
    _shown = marks;
    // Highlights of marks no longer shown go.
    for (auto it = _alive.begin(); it != _alive.end();) {
        if (!_shown.has(it->mark)) {
            const QString key = it.key();
            ++it;
            _clear(key);
        } else {
            ++it;
        }
    }
}

void WsjtxHighlights::on_station(const WsjtxPeer& instance, const QString& call, Marks marks) {
    if (!_enabled || call.isEmpty() || instance.port == 0) return;
    Marks shown;
    // Filtering comes before the choice, so a hidden strong mark does not mask a weaker one that
    // is shown.
    for (Mark m : MARK_ORDER)
        if (marks.has(m) && _shown.has(m)) shown.set(m);
    const QString key = _key_of(instance, call);
    const std::optional<Mark> mark = strongest_mark(shown);
    auto it = _alive.find(key);
    if (!mark) {
        // No longer marked (just worked): its highlight goes.
        if (it != _alive.end()) _clear(key);
        return;
    }
    if (it != _alive.end()) {
        it->seen_ms = now_ms();
        // The key holds the id but not the address or port, so the newest ones are kept for later
        // requests.
        it->instance = instance;
        if (it->mark == *mark) return;  // shown already in these colours
    } else if (_alive.size() >= MAX_ALIVE) {
        // Room for it: the station decoded longest ago goes.
        auto oldest = _alive.begin();
        for (auto i = _alive.begin(); i != _alive.end(); ++i)
            if (i->seen_ms < oldest->seen_ms) oldest = i;
        _clear(oldest.key());
    }
    _send_highlight(instance, call, *mark);
    _alive.insert(key, Alive{instance, *mark, now_ms()});
}

void WsjtxHighlights::set_colours(const std::map<Mark, QColor>& backgrounds) {
    std::map<Mark, QColor> next;
    // Invalid colours are dropped before the comparison, so they count the same as missing ones
    // and cause no needless repaint.
    for (const auto& [mark, colour] : backgrounds)
        if (colour.isValid()) next.emplace(mark, colour);
    if (next == _backgrounds) return;
    _backgrounds = std::move(next);
    for (auto it = _alive.cbegin(); it != _alive.cend(); ++it)
        _send_highlight(it->instance, it.key().section(QChar(u'\n'), 1), it->mark);
}

void WsjtxHighlights::_send_highlight(const WsjtxPeer& instance, const QString& call, Mark mark) {
    _send(instance, build_highlight_callsign(_id_of(instance), SCHEMA, call, _background_of(mark), _foreground_of(mark),
                                             false));
}

WsjtxColor WsjtxHighlights::_background_of(Mark mark) const {
    const auto it = _backgrounds.find(mark);
    if (it == _backgrounds.end()) return highlight_background(mark);
    const QColor& c = it->second;
    return WsjtxColor::rgb(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

WsjtxColor WsjtxHighlights::_foreground_of(Mark mark) const {
    const auto it = _backgrounds.find(mark);
    if (it == _backgrounds.end()) return highlight_foreground(mark);
    // Relative luminance (sRGB): black on light backgrounds, white on dark.
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor& c = it->second;
    // Black wins from l of about 0.179: pure red has l = 0.2126, and 0.2626 squared is 0.069,
    // above 0.0525, so black; pure blue has l = 0.0722, giving 0.015, so white.
    const double l = 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
    // Contrast with black (l + 0.05) / 0.05 against white 1.05 / (l + 0.05).
    return (l + 0.05) * (l + 0.05) >= 0.05 * 1.05 ? WsjtxColor::rgb(0, 0, 0) : WsjtxColor::rgb(255, 255, 255);
}

void WsjtxHighlights::_clear(const QString& key) {
    const auto it = _alive.constFind(key);
    if (it == _alive.constEnd()) return;
    const QString call = key.section(QChar(u'\n'), 1);
    // Sent while the iterator still refers to the entry; a failed send does not keep the entry.
    _send(it->instance, build_highlight_callsign(_id_of(it->instance), SCHEMA, call, WsjtxColor::invalid(),
                                                 WsjtxColor::invalid(), false));
    _alive.remove(key);
}

void WsjtxHighlights::age_out() {
    const qint64 now = now_ms();
    // Keys are collected first because _clear() removes entries from the table being walked.
    QStringList old;
    for (auto it = _alive.cbegin(); it != _alive.cend(); ++it)
        if (now - it->seen_ms >= AGE_OUT_MS) old.append(it.key());
    for (const QString& key : old) _clear(key);
}

void WsjtxHighlights::clear_all() {
    const QStringList keys = _alive.keys();
    for (const QString& key : keys) _clear(key);
}

}  // namespace vantrel
