/*
 * Builds the settings window, checks what was entered and passes it on to the saved settings and
 * the running program. Opening copies the live values into _draft and binds the widgets to that
 * copy, so edits stay there until a save. save_settings validates the draft, commits it, hands it
 * to _live, emits the signals and closes the window. _settings_win tells the other methods whether
 * a window is there to update, to focus or to put error boxes over. The credential store's signals
 * refresh the note under the key field while the window is open.
 */
#include "app/settings/settings_dialog.h"

#include "core/wsjtx/endpoint_text.h"
#include "core/wsjtx/listener.h"

#include "app/widgets/constants.h"
#include "core/support/guarded.h"
#include "app/settings/live_values.h"
#include "app/settings/qrz_key.h"
#include "app/settings/settings_store.h"
#include "core/support/numbers.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vantrel {

const QString SettingsDialog::NO_STORE_NOTE = QStringLiteral(
    "No credential store found: the key is kept in the settings file, readable only by you.");

namespace {

// Dialog layout, in pixels.
constexpr int OUTER_PAD_X = 10;  // around each group and the button row
constexpr int OUTER_PAD_Y = 6;
constexpr int INNER_PAD_X = 6;  // around each label, entry and check box
constexpr int INNER_PAD_Y = 4;
constexpr int BUTTON_PAD_X = 4;
// Also the gap between the key field and its Show button.
constexpr int NTP_LABEL_GAP = 4;

// The ranges of the number fields. An auto-refresh under half a minute
// would only load QRZ; a display limit of ten million is more than any log.
constexpr int PORT_MIN = 1;
constexpr int PORT_MAX = 65535;
constexpr double REFRESH_MIN = 0.5;
constexpr double REFRESH_MAX = 10080.0;  // a week
// Must stay within an int, which is what QSpinBox and its binding work with.
constexpr int LIMIT_MAX = 10'000'000;

// A line edit as wide as `chars` digits of its font, frame included.
void set_width_chars(QLineEdit* e, int chars, bool fixed) {
    // The width comes from the font and the style, not from the text, so a long value does not
    // widen the field. With a "0" of 8 pixels, 20 characters ask for 20 * 8 + 4 = 164 pixels, and
    // sizeFromContents adds what the style needs around them.
    const QFontMetrics fm(e->font());
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    const QSize text(fm.horizontalAdvance(QLatin1Char('0')) * chars + 4, fm.height());
    const int w = e->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, e).width();
    // A fixed field keeps this width; the others take it as their minimum and may grow with the
    // layout.
    if (fixed) {
        e->setFixedWidth(w);
    } else {
        e->setMinimumWidth(w);
    }
}

// The object name is more than a label: focus_api_key finds the key field by it, so a renamed
// entry must be renamed there too.
QLineEdit* make_entry(QWidget* parent, const char* name, LiveText& value, int chars, bool fixed) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    set_width_chars(e, chars, fixed);
    bind(e, value);
    return e;
}

// A spin box as wide as `chars` digits plus its arrows.
template <class Box>
Box* make_spin(QWidget* parent, const char* name, int chars) {
    auto* b = new Box(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // valueChanged then comes with each valid number while typing, so the draft already has the
    // new number when Save is pressed, even if the box never lost the focus.
    b->setKeyboardTracking(true);
    const QFontMetrics fm(b->font());
    b->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * chars + 40);
    return b;
}

QLabel* make_label(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QGridLayout* group_grid(QGroupBox* box) {
    auto* g = new QGridLayout(box);
    g->setContentsMargins(INNER_PAD_X, INNER_PAD_Y, INNER_PAD_X, INNER_PAD_Y);
    // Two neighbouring cells each bring their own padding, so the gap between them is twice the
    // padding at the border: 12 pixels across against 6.
    g->setHorizontalSpacing(2 * INNER_PAD_X);
    g->setVerticalSpacing(2 * INNER_PAD_Y);
    return g;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter in an entry must not press a button of the dialog.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// The name a mark's widgets carry: "new_dxcc", "worked_before".
QString mark_name(Mark mark) {
    // There is no default branch, so a compiler that warns about unhandled enum values points here
    // when a mark is added. Until it has a case, the new mark gets an empty name and its widgets
    // carry only the bare prefix.
    switch (mark) {
        case Mark::new_dxcc: return QStringLiteral("new_dxcc");
        case Mark::new_band: return QStringLiteral("new_band");
        case Mark::new_grid: return QStringLiteral("new_grid");
        case Mark::unconfirmed: return QStringLiteral("unconfirmed");
        case Mark::worked_before: return QStringLiteral("worked_before");
    }
    return QString();
}

// A colour button shows its colour: the button's face and its "#RRGGBB".
void show_colour(QPushButton* button, const QString& text) {
    const QColor colour(text);
    button->setText(text);
    // An empty or unreadable colour text is shown as it is, on a button with the style's normal
    // face.
    if (!colour.isValid()) {
        button->setStyleSheet(QString());
        return;
    }
    // Dark text on light colours and white text on dark ones. "#FFCCCC" has a lightness of (1.0 +
    // 0.8) / 2 = 0.9 and gets black; "#800000" has about 0.25 and gets white.
    const QColor ink = colour.lightnessF() > 0.55 ? QColor(Qt::black) : QColor(Qt::white);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; }").arg(colour.name(), ink.name()));
}

// Returns only once the operator has closed the box, so a caller that returns afterwards leaves
// the dialog open for correction.
void show_error(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox::critical(parent, title, message);
}

}  // namespace

SettingsDialog::SettingsDialog(SettingsStore& settings, LiveValues& live, QWidget* window, QList<QImage> icons)
    : _settings(settings), _live(live), _window(window), _icons(std::move(icons)) {
    // The store answers in the background, possibly while the dialog is open. Both signals lead to
    // the same refresh, which asks the store for its present state and ignores the text that
    // store_locked carries.
    connect(&_settings.credentials(), &CredentialStore::became_unavailable, this, [this] { _show_no_store_note(); });
    connect(&_settings.credentials(), &CredentialStore::store_locked, this, [this] { _show_no_store_note(); });
}

SettingsDialog::~SettingsDialog() {
    // The window's parent is the main window, so it would otherwise outlive this object. It is
    // deleted here in the body because the members, _draft among them, are destroyed only
    // afterwards.
    if (_settings_win) delete _settings_win.data();
}

QString SettingsDialog::_store_note_text() const {
    const CredentialStore& store = _settings.credentials();
    // An unreachable store is tested first, so its note wins over the locked one. An empty text
    // means there is nothing to tell.
    if (!store.available()) return NO_STORE_NOTE;
    if (store.locked()) return QString::fromUtf8(CredentialStore::LOCKED_TEXT);
    return QString();
}

void SettingsDialog::_show_no_store_note() {
    if (!_settings_win) return;
    // The label is found by the name open_settings_dialog gave it; the two names must stay the
    // same.
    if (auto* note = _settings_win->findChild<QLabel*>(QStringLiteral("lbl_api_key_storage"))) {
        const QString text = _store_note_text();
        note->setText(text);
        // The layout keeps the dialog at its preferred size, so hiding the empty label also takes
        // away its space.
        note->setVisible(!text.isEmpty());
    }
}

// Either raises the window that is already open, edits untouched, or builds a new one around a
// fresh draft. The draft must be complete before the first widget is made, because each bind reads
// its value at once.
void SettingsDialog::open_settings_dialog() {
    // Only one: raise the open dialog. A dialog closed a moment ago
    // waits for its deletion hidden; it counts as closed.
    if (_settings_win && !_settings_win->isVisible()) _settings_win = nullptr;
    if (_settings_win) {
        if (_settings_win->isMinimized()) _settings_win->showNormal();
        _settings_win->show();
        _settings_win->raise();
        _settings_win->activateWindow();
        return;
    }
    // A fresh copy of the live values to edit: what the program runs with,
    // which is what was saved.
    if (_settings_win) delete _settings_win.data();
    // Replacing the draft destroys the previous one. Bindings of a closed dialog that still waits
    // for its deletion end with it, since Qt drops a connection when either side is gone.
    _draft = std::make_unique<LiveValues>(_settings.saved());
    // LiveValues holds QObjects, which cannot be copied, so the copy is made in two steps: built
    // from the saved settings, then overwritten with the running values.
    _draft->take_settings(_live);
    LiveValues& live = *_draft;
    // Supplies the numbers the spin boxes show when a live text is not a number inside their
    // range.
    const Settings defaults;

    // A new window over the main window: transient, not modal.
    auto* dlg = new QDialog(_window);
    dlg->setObjectName(QStringLiteral("settings_win"));
    // Save, Cancel and the window's own close button all end in a close, and this attribute then
    // schedules the deletion. That is why a hidden window can still be found at the top of this
    // method.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("Settings"));
    dlg->setModal(false);
    dlg->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    if (!_icons.isEmpty()) {
        QIcon icon;
        // The images go into one icon, so the platform can take the size that suits the title bar
        // or the task list.
        for (const QImage& img : _icons) icon.addPixmap(QPixmap::fromImage(img));
        dlg->setWindowIcon(icon);
    }
    _settings_win = dlg;

    // One column, five rows: the four groups and the button row.
    auto* outer = new QGridLayout(dlg);
    outer->setContentsMargins(OUTER_PAD_X, OUTER_PAD_Y, OUTER_PAD_X, OUTER_PAD_Y);
    outer->setVerticalSpacing(2 * OUTER_PAD_Y);
    outer->setColumnStretch(0, 1);
    // Not resizable in either direction.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Group "WSJT-X Connection".
    auto* conn = new QGroupBox(QStringLiteral("WSJT-X Connection"), dlg);
    conn->setObjectName(QStringLiteral("grp_wsjtx_connection"));
    {
        QGridLayout* g = group_grid(conn);
        g->setColumnStretch(1, 1);
        g->addWidget(make_label(conn, QStringLiteral("UDP host:")), 0, 0);
        g->addWidget(make_entry(conn, "ent_host", live.host, 20, true), 0, 1, Qt::AlignLeft);
        g->addWidget(make_label(conn, QStringLiteral("UDP port:")), 1, 0);
        auto* port = make_spin<QSpinBox>(conn, "ent_port", 8);
        // The range has to be set before bind, which tests the text against it. With QSpinBox's
        // own range of 0 to 99, a port of 2238 would count as outside and the fallback would be
        // used.
        port->setRange(PORT_MIN, PORT_MAX);
        bind(port, live.port, defaults.wsjtx_port.value());
        g->addWidget(port, 1, 1, Qt::AlignLeft);
        g->addWidget(make_label(conn, QStringLiteral("Forward to:")), 2, 0);
        // Free text while it is typed; save_settings splits it at the commas and checks each
        // target.
        QLineEdit* forward = make_entry(conn, "ent_forward_targets", live.forward_targets, 36, false);
        forward->setPlaceholderText(QStringLiteral("none (e.g. 127.0.0.1:2238, 127.0.0.1:2239)"));
        forward->setToolTip(QStringLiteral("Other programs that want WSJT-X's datagrams too: IPv4 address and "
                                           "port of each, separated by commas. Every datagram from WSJT-X is "
                                           "passed on unchanged; their answers go back to WSJT-X."));
        g->addWidget(forward, 2, 1, Qt::AlignLeft);
    }
    outer->addWidget(conn, 0, 0);

    // Group "QRZ Logbook".
    auto* qrz = new QGroupBox(QStringLiteral("QRZ Logbook"), dlg);
    qrz->setObjectName(QStringLiteral("grp_qrz_logbook"));
    {
        QGridLayout* g = group_grid(qrz);
        g->setColumnStretch(1, 1);
        int row = 0;
        g->addWidget(make_label(qrz, QStringLiteral("API key:")), row, 0);
        QLineEdit* key = make_entry(qrz, "ent_api_key", live.api_key, 45, false);
        key->setEchoMode(QLineEdit::Password);
        key->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
        key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        key->setPlaceholderText(QStringLiteral("My Logbook \u2192 Settings \u2192 API Access Key on QRZ.com"));
        key->setToolTip(QString::fromUtf16(QRZ_KEY_WHERE));
        // Masked by default; Show lets the operator check what is there
        // before typing over it.
        auto* show_key = new QToolButton(qrz);
        show_key->setObjectName(QStringLiteral("btn_show_api_key"));
        show_key->setCheckable(true);
        show_key->setText(QStringLiteral("Show"));
        show_key->setToolTip(QStringLiteral("Show or hide the API key"));
        // Only the display changes, not the text, so the binding to the draft sees nothing of it.
        // The button starts unchecked, so the key is masked again each time the dialog is opened.
        connect(show_key, &QToolButton::toggled, key, [key, show_key](bool on) {
            key->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
            show_key->setText(on ? QStringLiteral("Hide") : QStringLiteral("Show"));
        });
        auto* key_row = new QHBoxLayout;
        key_row->setContentsMargins(0, 0, 0, 0);
        key_row->setSpacing(NTP_LABEL_GAP);
        key_row->addWidget(key, 1);
        key_row->addWidget(show_key);
        g->addLayout(key_row, row++, 1);
        // Without a credential store the key stays in the settings file; a
        // locked store keeps it for this run only: said beside the key field.
        const QString note_text = _store_note_text();
        // Created even when there is nothing to say, so that _show_no_store_note has a label to
        // fill if the store fails while the dialog is open.
        auto* note = new QLabel(note_text, qrz);
        note->setObjectName(QStringLiteral("lbl_api_key_storage"));
        note->setWordWrap(true);
        // Makes the long note wrap under the key field; without a limit it could widen the whole
        // dialog, whose size follows its contents.
        note->setMaximumWidth(key->minimumWidth());
        note->setVisible(!note_text.isEmpty());
        g->addWidget(note, row++, 1);
        g->addWidget(make_label(qrz, QStringLiteral("Auto-refresh (minutes):")), row, 0);
        auto* refresh = make_spin<QDoubleSpinBox>(qrz, "ent_logbook_refresh", 8);
        // One decimal allows steps of 0.1 minute, which is 6 seconds.
        refresh->setDecimals(1);
        refresh->setRange(REFRESH_MIN, REFRESH_MAX);
        bind(refresh, live.logbook_refresh, defaults.qrz_logbook_refresh_minutes.value().value);
        g->addWidget(refresh, row++, 1, Qt::AlignLeft);
        g->addWidget(make_label(qrz, QStringLiteral("Show last N QSOs (0 = show all):")), row, 0);
        auto* limit = make_spin<QSpinBox>(qrz, "ent_logbook_display_limit", 8);
        limit->setRange(0, LIMIT_MAX);
        // QSpinBox shows this text in place of its minimum, here 0. The value itself stays 0, so
        // the draft receives "0" and not the words.
        limit->setSpecialValueText(QStringLiteral("0 (all)"));
        bind(limit, live.logbook_display_limit, int(defaults.qrz_logbook_display_limit.value()));
        g->addWidget(limit, row++, 1, Qt::AlignLeft);
    }
    outer->addWidget(qrz, 1, 0);

    // Group "Behavior".
    auto* beh = new QGroupBox(QStringLiteral("Behavior"), dlg);
    beh->setObjectName(QStringLiteral("grp_behavior"));
    {
        QGridLayout* g = group_grid(beh);
        g->setColumnStretch(0, 1);
        auto* autosync = new QCheckBox(
            QStringLiteral("Automatically check/correct system clock (startup + every %1 min)")
                .arg(CLOCK_SYNC_INTERVAL_MIN),
            beh);
        autosync->setObjectName(QStringLiteral("chk_clock_autosync"));
        bind(autosync, live.clock_autosync_enabled);
        g->addWidget(autosync, 0, 0, Qt::AlignLeft);
        auto* notify = new QCheckBox(QStringLiteral("Show a notification popup when a QSO is logged"), beh);
        notify->setObjectName(QStringLiteral("chk_qso_notifications"));
        bind(notify, live.qso_notifications_enabled);
        g->addWidget(notify, 1, 0, Qt::AlignLeft);
        auto* retry = new QCheckBox(QStringLiteral("Retry failed uploads automatically"), beh);
        retry->setObjectName(QStringLiteral("chk_retry_uploads"));
        bind(retry, live.retry_uploads);
        g->addWidget(retry, 2, 0, Qt::AlignLeft);
        auto* ntp_row = new QHBoxLayout;
        ntp_row->setContentsMargins(0, 0, 0, 0);
        ntp_row->setSpacing(NTP_LABEL_GAP);
        ntp_row->addWidget(make_label(beh, QStringLiteral("NTP server:")));
        ntp_row->addWidget(make_entry(beh, "ent_ntp_server", live.ntp_server, 25, true));
        ntp_row->addStretch(1);
        g->addLayout(ntp_row, 3, 0);
    }
    outer->addWidget(beh, 2, 0);

    // Group "Marks": per mark, shown or not and its WSJT-X highlight colour.
    auto* marks = new QGroupBox(QStringLiteral("Marks"), dlg);
    marks->setObjectName(QStringLiteral("grp_marks"));
    {
        QGridLayout* g = group_grid(marks);
        g->setColumnStretch(0, 1);
        int row = 0;
        // The index i ties three things together: the mark in MARK_ORDER and its entries in
        // mark_shown and mark_colour. LiveValues fills its arrays in the same order.
        for (std::size_t i = 0; i < MARK_ORDER.size(); ++i) {
            const MarkStyle& style = mark_style(MARK_ORDER[i]);
            const QString name = mark_name(style.mark);
            auto* shown = new QCheckBox(
                QStringLiteral("%1  %2").arg(QString::fromLatin1(style.label), QString::fromUtf8(style.meaning)),
                marks);
            shown->setObjectName(QStringLiteral("chk_mark_") + name);
            bind(shown, live.mark_shown[i]);
            g->addWidget(shown, row, 0, Qt::AlignLeft);
            auto* colour = new QPushButton(marks);
            colour->setObjectName(QStringLiteral("btn_mark_colour_") + name);
            colour->setAutoDefault(false);
            colour->setToolTip(QStringLiteral("The colour WSJT-X highlights %1 stations in")
                                   .arg(QString::fromLatin1(style.label)));
            LiveText& value = live.mark_colour[i];
            // Painted once by hand, because changed comes only when the value later differs.
            show_colour(colour, value.value());
            connect(&value, &LiveText::changed, colour, [colour](const QString& text) { show_colour(colour, text); });
            // Not modal: the colour dialog answers through colorSelected.
            connect(colour, &QPushButton::clicked, colour, [colour, &value, label = style.label] {
                // Opens on the colour the draft holds at the click. As a child of the button, the
                // colour dialog is destroyed with the settings window if that goes first.
                auto* pick = new QColorDialog(QColor(value.value()), colour);
                pick->setObjectName(QStringLiteral("dlg_mark_colour"));
                pick->setWindowTitle(QStringLiteral("Highlight colour: %1").arg(QString::fromLatin1(label)));
                pick->setAttribute(Qt::WA_DeleteOnClose);
                // Cancelling the colour dialog emits no colorSelected, so the draft keeps its
                // colour. An accepted one is stored as upper-case "#RRGGBB", and the changed
                // signal repaints the button.
                connect(pick, &QColorDialog::colorSelected, &value,
                        [&value](const QColor& c) { value.set_value(c.name(QColor::HexRgb).toUpper()); });
                // Returns at once; the choice arrives later through the connection above.
                pick->open();
            });
            g->addWidget(colour, row++, 1);
        }
        auto* highlight = new QCheckBox(QStringLiteral("Highlight marked stations in WSJT-X"), marks);
        highlight->setObjectName(QStringLiteral("chk_wsjtx_highlights"));
        bind(highlight, live.wsjtx_highlights);
        g->addWidget(highlight, row++, 0, 1, 2, Qt::AlignLeft);
        // WSJT-X never answers a highlight: the operator learns here when it shows them.
        auto* note = new QLabel(
            QStringLiteral("WSJT-X shows them only with \"Accept UDP requests\" on (Settings \u2192 Reporting)"),
            marks);
        note->setObjectName(QStringLiteral("lbl_wsjtx_highlights_note"));
        note->setWordWrap(true);
        g->addWidget(note, row++, 0, 1, 2);
    }
    outer->addWidget(marks, 3, 0);

    // Button row: "Open settings folder" at the left; "Cancel", "Save" at the right.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(BUTTON_PAD_X, 0, BUTTON_PAD_X, 0);
    buttons->setSpacing(2 * BUTTON_PAD_X);
    QPushButton* open_folder = make_button(dlg, "btn_open_config_folder", QStringLiteral("Open settings folder"));
    QPushButton* close = make_button(dlg, "btn_cancel", QStringLiteral("Cancel"));
    close->setToolTip(QStringLiteral("Close without saving: the program keeps the saved settings"));
    QPushButton* save = make_button(dlg, "btn_save", QStringLiteral("Save"));
    save->setToolTip(QStringLiteral("Save the settings and close"));
    buttons->addWidget(open_folder);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(save);
    outer->addLayout(buttons, 4, 0);

    connect(open_folder, &QPushButton::clicked, this,
            [this] { guarded("_open_config_folder", [this] { open_config_folder(); }); });
    // Cancel throws the edits away with the dialog.
    connect(close, &QPushButton::clicked, dlg, &QWidget::close);
    connect(save, &QPushButton::clicked, this, [this] { guarded("_save_settings", [this] { save_settings(); }); });

    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void SettingsDialog::focus_api_key() {
    // Does nothing without a window, so open_settings_dialog has to be called first.
    if (!_settings_win) return;
    if (auto* key = _settings_win->findChild<QLineEdit*>(QStringLiteral("ent_api_key"))) {
        key->setFocus(Qt::OtherFocusReason);
        // With the whole text selected, a typed or pasted key replaces the old one and is not
        // added to it.
        key->selectAll();
    }
}

// Works in a fixed order: check every field, build the new settings, commit them, update the
// running values, tell the listeners, close. Each failed check returns before the commit, so saved
// settings, file and running values stay as they were.
void SettingsDialog::save_settings() {
    // The open dialog's edits; without a dialog, the live values as they are.
    LiveValues& live = _draft && _settings_win ? *_draft : _live;
    QWidget* box_parent = _settings_win ? static_cast<QWidget*>(_settings_win.data()) : _window;

    // The three numbers, in this order; the first failure stops the save.
    const std::optional<long long> port = parse_whole(live.port.value());
    // The text is checked and not the spin box: a value from the settings file is kept as it was
    // written, so it can be something like "abc" or 70000 that the box could not hold.
    if (!port || *port < 1 || *port > 65535) {
        show_error(box_parent, QStringLiteral("Invalid port"),
                   QStringLiteral("The UDP port must be a number between 1 and 65535."));
        return;
    }
    const std::optional<double> refresh = parse_decimal(live.logbook_refresh.value());
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // together with 0 and negative numbers.
    if (!refresh || !(*refresh > 0.0)) {
        show_error(box_parent, QStringLiteral("Invalid value"),
                   QStringLiteral("The QRZ logbook auto-refresh interval must be a number greater than 0."));
        return;
    }
    const std::optional<long long> limit = parse_whole(live.logbook_display_limit.value());
    // 0 is accepted because it stands for showing all QSOs.
    if (!limit || *limit < 0) {
        show_error(box_parent, QStringLiteral("Invalid value"),
                   QStringLiteral("The QRZ logbook display limit must be 0 or a positive whole number."));
        return;
    }

    QStringList forward_targets;
    for (const QString& item : live.forward_targets.value().split(u',', Qt::SkipEmptyParts)) {
        if (item.trimmed().isEmpty()) continue;
        const std::optional<UdpEndpoint> target = parse_forward_target(item);
        if (!target) {
            show_error(box_parent, QStringLiteral("Invalid forward target"),
                       QStringLiteral("\"%1\" is not an IPv4 address with a port, like 127.0.0.1:2238.")
                           .arg(item.trimmed()));
            return;
        }
        // Duplicates are compared in this form, made from the parsed address, and it is also the
        // form that is saved.
        const QString text = target->to_string();
        const std::optional<long long> own_port = parse_whole(live.port.value());
        if (own_port && target->port == *own_port &&
            (target->host() == QLatin1String("127.0.0.1") || target->host() == live.host.value().trimmed())) {
            show_error(box_parent, QStringLiteral("Invalid forward target"),
                       QStringLiteral("%1 is this program's own WSJT-X port: forwarding there would loop.").arg(text));
            return;
        }
        if (!forward_targets.contains(text)) forward_targets.append(text);
        // Counted after duplicates are dropped, so repeating a target does not use up the limit.
        if (forward_targets.size() > WsjtxListener::MAX_FORWARD_TARGETS) {
            show_error(box_parent, QStringLiteral("Invalid forward target"),
                       QStringLiteral("At most %1 forward targets.").arg(WsjtxListener::MAX_FORWARD_TARGETS));
            return;
        }
    }

    // A copy of the saved settings with the fields' values: the eight
    // settings, the retry choice and the marks. The live values are left as typed.
    Settings next = _settings.saved();
    // Stands in for a host or NTP server left blank, so clearing either field brings its default
    // back. Settings this dialog has no field for keep their saved values, as next began as a
    // copy.
    const Settings defaults;
    const QString host = live.host.value().trimmed();
    const QString ntp = live.ntp_server.value().trimmed();
    next.qrz_api_key = live.api_key.value().trimmed();
    next.wsjtx_host = host.isEmpty() ? defaults.wsjtx_host.value() : host;
    next.wsjtx_port = static_cast<int>(*port);
    next.qrz_logbook_refresh_minutes = FileNumber{*refresh, false};  // a floating-point number: 60 is 60.0
    next.clock_autosync_enabled = live.clock_autosync_enabled.value();
    next.qso_notifications_enabled = live.qso_notifications_enabled.value();
    next.qrz_retry_uploads = live.retry_uploads.value();
    next.qrz_logbook_display_limit = qint64(*limit);
    next.ntp_server = ntp.isEmpty() ? defaults.ntp_server.value() : ntp;
    QStringList shown;
    // Starts from the default colours, so a mark whose text is not a valid colour is saved with
    // its default and not with the colour saved before.
    QMap<QString, QString> colours = defaults.highlight_colours.value();
    for (std::size_t i = 0; i < MARK_ORDER.size(); ++i) {
        const QString label = QString::fromLatin1(mark_style(MARK_ORDER[i]).label);
        // Labels are stored, not positions; the LiveValues constructor looks for the same labels
        // when it reads the list back.
        if (live.mark_shown[i].value()) shown.append(label);
        const QColor colour(live.mark_colour[i].value());
        // Brings each valid spelling to one form: "red" becomes "#FF0000".
        if (colour.isValid()) colours[label] = colour.name(QColor::HexRgb).toUpper();
    }
    next.marks_shown = shown;
    next.highlight_colours = colours;
    next.wsjtx_highlights = live.wsjtx_highlights.value();
    // Absent from the file while there are none, as before the setting was known.
    if (!(forward_targets.isEmpty() && next.wsjtx_forward_targets.value().isEmpty()))
        next.wsjtx_forward_targets = forward_targets;

    // The saved settings and the file. A failure propagates: the rest is
    // skipped and the dialog stays open, the values saved in memory.
    _settings.commit(next);

    // The program runs with what was saved from now on.
    const bool key_changed = _live.api_key.value().trimmed() != live.api_key.value().trimmed();
    // key_changed has to be worked out before this line, since afterwards both sides hold the same
    // key. Without a dialog, live is _live itself: there is nothing to copy and key_changed is
    // false.
    if (&live != &_live) _live.take_settings(live);

    // Those who read the saved settings take them (the auto-refresh from
    // now with the new interval, the logbook's limit and search, the
    // waiting uploads).
    emit saved();
    // Sent after the live values were updated, so a listener that asks for the live key now gets
    // the new one.
    if (key_changed) emit api_key_saved();
    // Tested again because a slot of the signals above may have closed the window. The deletion
    // that follows a close is deferred, so the Save button whose click is still running stays
    // valid until control returns to the event loop.
    if (_settings_win) _settings_win->close();
}

// Creates the folder if needed and then opens it in the file manager. Failures collect in error,
// so a single message box at the end reports whichever step failed, and the opener is not started
// after an earlier failure.
void SettingsDialog::open_config_folder() {
    const QString dir = CONFIG_DIR();
    QString error;
    const std::filesystem::path path = native_path(dir);
    std::error_code ec;
    // Also false when the path exists but is a file; the second is_directory test below turns that
    // case into an error if create_directories did not report one.
    if (!std::filesystem::is_directory(path, ec)) {
        ec.clear();
        std::filesystem::create_directories(path, ec);
        if (!ec && !std::filesystem::is_directory(path)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            error = QString::fromLocal8Bit(ec.message().c_str());
        } else {
            // Reached only for a folder that was missing before: the owner gets full access and
            // everyone else none. The permissions of an existing folder are left alone.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
        }
    }
    // The platform's opener (the shell's "open" on Windows, `open` on macOS,
    // xdg-open elsewhere), started without waiting for it.
    if (error.isEmpty() && !QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        error = QStringLiteral("No file manager could be started for the folder.");
    if (!error.isEmpty()) {
        // The folder can be opened without the dialog, so the main window is the parent when there
        // is none.
        QWidget* parent = _settings_win ? static_cast<QWidget*>(_settings_win.data()) : _window;
        show_error(parent, QStringLiteral("Error"),
                   QStringLiteral("Could not open the settings folder:\n%1\n\n%2")
                       .arg(QDir::toNativeSeparators(dir), error));
    }
}

}  // namespace vantrel
