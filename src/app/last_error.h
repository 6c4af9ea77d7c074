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

    const QString& text() const { return text_; }
    bool empty() const { return text_.isEmpty(); }
    // Emits changed when the text differs.
    void set(const QString& text) {
        if (text == text_) return;
        text_ = text;
        emit changed(text_);
    }

signals:
    void changed(const QString& text);

private:
    QString text_;
};

}  // namespace vantrel
