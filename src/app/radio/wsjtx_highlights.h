#pragma once
// Vantrel's marks in WSJT-X's own Band Activity: a HighlightCallsign
// request for each marked station decoded, in the colours of its strongest
// mark. WSJT-X answers none of them and shows them only with its "Accept
// UDP requests" on. At most MAX_ALIVE highlights are kept; a station not
// decoded for AGE_OUT_MS is cleared (an invalid colour clears it), and all
// are cleared when the highlights are switched off or Vantrel stops.
// GUI thread only.

#include "core/dxcc/worked_marks.h"
#include "core/wsjtx/messages.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>

namespace vantrel {

class WsjtxHighlights : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_ALIVE = 100;
    static constexpr qint64 AGE_OUT_MS = 3 * 60 * 1000;

    // `send` sends a datagram to an instance; `id_of` the id requests to it carry.
    using Send = std::function<bool(const WsjtxPeer& instance, const QByteArray& datagram)>;
    using IdOf = std::function<QString(const WsjtxPeer& instance)>;
    WsjtxHighlights(Send send, IdOf id_of);
    ~WsjtxHighlights() override;

    // Off: every highlight alive is cleared, and none sent until on again.
    void set_enabled(bool on);
    bool enabled() const { return _enabled; }
    // The marks that are highlighted (default: all of them).
    void set_marks_shown(Marks marks);
    // The background of each mark (a mark missing, or an invalid colour:
    // highlight_background); the text is black or white, whichever reads
    // better on it. Highlights alive are sent again in their new colours.
    void set_colours(const std::map<Mark, QColor>& backgrounds);
    // A station decoded by an instance, with its marks.
    void on_station(const WsjtxPeer& instance, const QString& call, Marks marks);
    // Clears the stations not decoded for AGE_OUT_MS (also every 15 s by itself).
    void age_out();
    // Clears every highlight alive.
    void clear_all();
    int alive() const { return int(_alive.size()); }

    // The wall clock in ms; tests move it.
    std::function<qint64()> now_ms;

private:
    struct Alive {
        WsjtxPeer instance;
        Mark mark = Mark::worked_before;
        qint64 seen_ms = 0;
    };
    void _clear(const QString& key);
    void _send_highlight(const WsjtxPeer& instance, const QString& call, Mark mark);
    WsjtxColor _background_of(Mark mark) const;
    WsjtxColor _foreground_of(Mark mark) const;
    static QString _key_of(const WsjtxPeer& instance, const QString& call);

    Send _send;
    IdOf _id_of;
    bool _enabled = true;
    Marks _shown;
    std::map<Mark, QColor> _backgrounds;
    QHash<QString, Alive> _alive;  // by instance id and call
    QTimer _tick;
};

// The colours WSJT-X shows a mark in (its Band Activity is light).
WsjtxColor highlight_background(Mark mark);
WsjtxColor highlight_foreground(Mark mark);

}  // namespace vantrel
