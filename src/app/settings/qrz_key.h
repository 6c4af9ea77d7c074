#pragma once
// The QRZ API key: the one place that says which key each request sends.
//
// The connection test (and the gates of the autostart's and the 5-minute
// re-test), the logbook fetch and the QSL update send the live key, trimmed;
// a QSO upload and its retries send the saved key, taken when the upload is
// sent. The settings dialog hands its key to the live values only when Save
// went through, so a key typed and cancelled is used by nothing; the live
// key differs from the saved one only while the credential store's answer
// at start-up has not filled the field yet.

#include <QString>
#include <functional>

class QWidget;

namespace vantrel {

// Where the operator finds the key, said wherever the program asks for one.
inline constexpr char16_t QRZ_KEY_WHERE[] =
    u"QRZ.com shows your key under My Logbook \u2192 Settings \u2192 API Access Key.";
// What to do about a missing key: the Settings dialog's field.
inline constexpr char16_t QRZ_KEY_HOWTO[] = u"Enter it in Settings... on the menu bar, field \u201cAPI key\u201d.";

class LiveText;
class SettingsStore;

// The warning box "No API key": "Please enter a QRZ API key first.", with
// where to enter it and where QRZ shows it below. Modal over `parent`.
void warn_no_api_key(QWidget* parent);

class QrzKey {
public:
    // `settings` holds the saved key, `api_key` the field's; both must
    // outlive this object.
    QrzKey(const SettingsStore& settings, const LiveText& api_key);

    // The saved key ("" when none): what uploads send.
    QString for_uploads() const;
    // The key in the field, trimmed ("" when blank): what the connection
    // test, the logbook fetch and the QSL update send.
    QString for_requests() const;

    // The same as functions, for the components that take one.
    std::function<QString()> uploads() const;
    std::function<QString()> requests() const;

private:
    const SettingsStore& _settings;
    const LiveText& _api_key;
};

}  // namespace vantrel
