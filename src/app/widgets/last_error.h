#pragma once
// The last error of the session: the text the status row shows in red.
// Written by whoever meets a failure (a failing event handler, a silent
// receiver start, a retry that could not read the store); "" until then.

#include <QObject>
#include <QString>

namespace vantrel {

class LastError : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return _text; }
    bool empty() const { return _text.isEmpty(); }
    // Emits changed when the text differs.
    void set(const QString& text) {
        if (text == _text) return;
        _text = text;
        emit changed(_text);
    }

signals:
    void changed(const QString& text);

private:
    QString _text;
};

}  // namespace vantrel
