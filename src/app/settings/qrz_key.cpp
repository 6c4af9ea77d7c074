/*
 * Picks the key for each kind of QRZ request, the saved one for uploads and the trimmed live one
 * for the rest, and shows the warning for a missing key.
 */
#include "app/settings/qrz_key.h"

#include <QMessageBox>

#include "app/settings/live_values.h"
#include "app/settings/settings_store.h"

namespace vantrel {

QrzKey::QrzKey(const SettingsStore& settings, const LiveText& api_key)
    : _settings(settings), _api_key(api_key) {}

QString QrzKey::for_uploads() const { return _settings.saved().qrz_api_key.value(); }

QString QrzKey::for_requests() const { return _api_key.value().trimmed(); }

std::function<QString()> QrzKey::uploads() const {
    // Captures this, not the key: each call reads the current key, and the QrzKey must outlive the
    // returned function.
    return [this] { return for_uploads(); };
}

std::function<QString()> QrzKey::requests() const {
    return [this] { return for_requests(); };
}

void warn_no_api_key(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("No API key"), QStringLiteral("Please enter a QRZ API key first."),
                    QMessageBox::Ok, parent);
    box.setInformativeText(QString::fromUtf16(QRZ_KEY_HOWTO) + u' ' + QString::fromUtf16(QRZ_KEY_WHERE));
    box.exec();
}

}  // namespace vantrel
