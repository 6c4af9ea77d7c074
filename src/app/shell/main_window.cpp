#include "app/shell/main_window.h"
#include "core/support/table_columns.h"

#include "app/widgets/eliding_label.h"
#include "app/settings/live_values.h"
#include "app/settings/qrz_key.h"
#include "app/widgets/palette.h"
#include "app/widgets/text_contrast.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantrel {

const QStringList MainWindow::QSO_COLUMNS = QSO_COLUMN_IDS;
const QStringList MainWindow::LOGBOOK_COLUMNS = LOGBOOK_COLUMN_IDS;
const QStringList MainWindow::BAND_ACTIVITY_COLUMNS = BAND_ACTIVITY_COLUMN_IDS;

namespace {

// Country names a table shows every day that are longer than most, with the
// flag's indent: the Country column fits them from the start.
const QStringList COMMON_LONG_COUNTRIES = [] {
    QStringList names;
    for (const char* n : {"United States", "Fed. Rep. of Germany", "European Russia", "Asiatic Russia", "Dem. Rep. of the Congo",
                          "Republic of Korea", "Bosnia-Herzegovina", "Canary Islands"})
        names << COUNTRY_INDENT + QString::fromLatin1(n);
    return names;
}();

// A label whose padding (inside its own margins) stands in for the padding
// around it; used where the label's background is its parent's.
QLabel* padded_label(const QString& text, QWidget* parent, int left, int right, int vertical = 0) {
    auto* l = new QLabel(text, parent);
    l->setContentsMargins(left, vertical, right, vertical);
    return l;
}

// The same for a label whose text varies: it shrinks with the window and
// cuts its text (full text in the tooltip) rather than widening the window.
QLabel* padded_eliding_label(const QString& text, QWidget* parent, int left, int right, int vertical = 0) {
    auto* l = new ElidingLabel(text, parent);
    l->setContentsMargins(left, vertical, right, vertical);
    return l;
}

// Width of n characters of the label's font, as a character-wide field.
int char_width(const QWidget* w, int n) {
    return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * n;
}

QHBoxLayout* bar_layout(QWidget* w) {
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    return h;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) { setObjectName("root"); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (on_close_request) {
        // The close request is handled by the application: it stops the
        // receiver, closes the store and ends the event loop.
        event->accept();
        auto handler = on_close_request;
        handler();
    } else {
        QMainWindow::closeEvent(event);
    }
}

void MainWindow::build_ui(LiveValues& live, SortState& qso_sort, SortState& logbook_sort,
                          SortState& band_activity_sort) {
    if (_built) return;
    _built = true;

    // Menu bar: two commands directly on the bar.
    act_settings = menuBar()->addAction(tr("Settings..."));
    act_settings->setObjectName("act_settings");
    act_export_csv = menuBar()->addAction(tr("Export CSV..."));
    act_export_csv->setObjectName("act_export_csv");

    auto* central = new QWidget(this);
    central->setObjectName("central");
    setCentralWidget(central);
    auto* grid = new QVBoxLayout(central);
    // Rows: toolbar, status row, tabs (takes the extra height), radio bar;
    // 6 px at the sides, 4 px above and below every row, none above the bar.
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setSpacing(0);

    auto* toolbar = new QWidget(central);
    toolbar->setObjectName("toolbar");
    _build_toolbar(toolbar);
    grid->addWidget(toolbar);
    grid->addSpacing(8);

    auto* status_row = new QWidget(central);
    status_row->setObjectName("status_row");
    _build_status_row(status_row);
    grid->addWidget(status_row);
    grid->addSpacing(8);

    tabs = new QTabWidget(central);
    tabs->setObjectName("notebook");
    grid->addWidget(tabs, 1);
    grid->addSpacing(4);

    _build_radio_bar(central);
    grid->addWidget(radio_bar);

    tabs->addTab(_build_qsos_tab(qso_sort), tr("Logged QSOs"));
    tabs->addTab(_build_logbook_tab(live, logbook_sort), tr("QRZ Logbook"));
    tabs->addTab(_build_band_activity_tab(band_activity_sort), tr("Band Activity"));
    tabs->addTab(_build_wsjtx_log_tab(), tr("WSJT-X Log"));

    // Labels show texts from outside (QRZ reasons, WSJT-X texts, command
    // output, callsigns): always as plain text, never as rich text.
    for (QLabel* l : findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
}

void MainWindow::_build_toolbar(QWidget* bar) {
    auto* h = bar_layout(bar);
    // Every widget of both groups has 4 px of padding left and right.
    h->setSpacing(8);
    h->setContentsMargins(4, 0, 4, 0);

    btn_start = new QPushButton(tr("Start WSJT-X receiver"), bar);
    btn_start->setObjectName("btn_start");
    btn_stop = new QPushButton(tr("Stop"), bar);
    btn_stop->setObjectName("btn_stop");
    btn_stop->setEnabled(false);
    btn_test_qrz = new QPushButton(tr("Test QRZ connection"), bar);
    btn_test_qrz->setObjectName("btn_test_qrz");
    h->addWidget(btn_start);
    h->addWidget(btn_stop);
    h->addWidget(btn_test_qrz);
    h->addStretch(1);

    lbl_clock_status = new ElidingLabel(QString(), bar);
    lbl_clock_status->setObjectName("lbl_clock_status");
    set_text_color(lbl_clock_status, STATUS_GRAY);
    btn_sync_clock = new QPushButton(tr("Sync Clock"), bar);
    btn_sync_clock->setObjectName("btn_sync_clock");
    // The clock control re-applies these through set_clock_button_style.
    apply_button_colors(btn_sync_clock, CLOCK_BUTTON_COLORS::neutral);
    lbl_band_dt = new ElidingLabel(QString(), bar);
    lbl_band_dt->setObjectName("lbl_band_dt");
    lbl_band_dt->setContentsMargins(0, 0, 12, 0);
    set_text_color(lbl_band_dt, STATUS_GRAY);
    // It takes the room the buttons and the clock status leave (cut with
    // "…", the whole text as its tooltip), never the clock status's own.
    lbl_band_dt->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl_band_dt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(lbl_band_dt, 100);
    h->addWidget(lbl_clock_status);
    h->addWidget(btn_sync_clock);
}

void MainWindow::_build_status_row(QWidget* row) {
    auto* h = bar_layout(row);
    auto add_pair = [&](const QString& caption, QLabel*& field, const char* name, const QString& text,
                        int right) {
        h->addWidget(new QLabel(caption, row));
        field = padded_eliding_label(text, row, 2, right);
        field->setObjectName(name);
        set_text_color(field, STATUS_GRAY);
        h->addWidget(field);
    };
    add_pair(tr("WSJT-X:"), lbl_wsjtx_status, "lbl_wsjtx_status", tr("stopped"), 20);
    add_pair(tr("QRZ:"), lbl_qrz_status, "lbl_qrz_status", tr("unknown"), 20);
    // The upload queue's line: empty while nothing waits, its room kept so
    // that "Last error:" stays where it is when the line appears.
    lbl_uploads = padded_eliding_label(QString(), row, 2, 20);
    lbl_uploads->setObjectName("lbl_uploads");
    set_text_color(lbl_uploads, STATUS_AMBER);
    h->addWidget(lbl_uploads);
    add_pair(tr("Last error:"), lbl_last_error, "lbl_last_error", tr("none"), 2);
    // The labels keep their places while a text changes length (the link's
    // age ticks every second): each field is at least as wide as its longest
    // usual text.
    auto reserve_width = [](QLabel* field, const QString& widest) {
        const QString shown = field->text();
        field->setText(widest);
        field->setMinimumWidth(field->sizeHint().width());
        field->setText(shown);
    };
    reserve_width(lbl_wsjtx_status, QStringLiteral("disconnected (no data for 88888s)"));
    reserve_width(lbl_qrz_status, QStringLiteral("OK (connection successful)"));
    reserve_width(lbl_uploads, QStringLiteral("888 uploads waiting \u00b7 next try in 88 min"));
    lbl_last_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The last error takes what the two statuses leave, so a long error is
    // the one that is cut, not the short status texts before it.
    lbl_last_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->setStretchFactor(lbl_last_error, 1);
    // But never pushed out of the window: a long status (several WSJT-X
    // instances) is cut instead, its whole text as the tooltip.
    reserve_width(lbl_last_error, QStringLiteral("QRZ: no answer"));
}

void MainWindow::_build_radio_bar(QWidget* parent) {
    _radio_bar_neutral_bg = palette().color(QPalette::Window);

    // The outer frame is the 3 px highlight border; the inner one is the
    // sunken bar with border width 1.
    radio_bar = new QFrame(parent);
    radio_bar->setObjectName("radio_bar");
    auto* outer = new QVBoxLayout(radio_bar);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(0);
    set_background(radio_bar, _radio_bar_neutral_bg);

    radio_bar_inner = new QFrame(radio_bar);
    radio_bar_inner->setObjectName("radio_bar_inner");
    radio_bar_inner->setFrameShape(QFrame::Panel);
    radio_bar_inner->setFrameShadow(QFrame::Sunken);
    radio_bar_inner->setLineWidth(1);
    set_background(radio_bar_inner, _radio_bar_neutral_bg);
    outer->addWidget(radio_bar_inner);

    QWidget* bar = radio_bar_inner;
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(1, 4, 1, 4);  // the frame line plus 3 px of vertical padding
    h->setSpacing(0);

    auto plain_label = [&](const QString& text, int left, int right, bool varies) {
        QLabel* l = varies ? padded_eliding_label(text, bar, left, right) : padded_label(text, bar, left, right);
        set_background(l, _radio_bar_neutral_bg);
        _radio_bar_plain_labels.append(l);
        return l;
    };
    QLabel* freq_caption = plain_label(tr("Freq:"), 6, 2, false);
    freq_caption->setObjectName("lbl_radio_freq_caption");
    lbl_radio_freq = plain_label(QStringLiteral("--"), 0, 16, true);
    lbl_radio_freq->setObjectName("lbl_radio_freq");
    QLabel* mode_caption = plain_label(tr("Mode:"), 0, 2, false);
    mode_caption->setObjectName("lbl_radio_mode_caption");
    lbl_radio_mode = plain_label(QStringLiteral("--"), 0, 16, true);
    lbl_radio_mode->setObjectName("lbl_radio_mode");

    btn_halt_tx = new QPushButton(tr("Halt Tx"), bar);
    btn_halt_tx->setObjectName("btn_halt_tx");
    apply_button_colors(btn_halt_tx, HALT_TX_COLORS);

    auto badge = [&](const QString& text, int chars, const char* name) {
        auto* l = new QLabel(text, bar);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(char_width(l, chars) + 4);
        l->setContentsMargins(0, 1, 0, 1);
        apply_badge_colors(l, RADIO_BADGE_COLORS::off);
        return l;
    };
    lbl_radio_tx = badge(tr("TX"), 6, "lbl_radio_tx");
    lbl_radio_decoding = badge(tr("Decoding"), 9, "lbl_radio_decoding");
    // Shown for a few seconds once WSJT-X has obeyed a Halt Tx.
    // ("Tx was not enabled" when it was off already.)
    lbl_radio_halt = badge(tr("Tx halted"), 19, "lbl_radio_halt");
    apply_badge_colors(lbl_radio_halt, RADIO_BADGE_COLORS::green);
    lbl_radio_halt->hide();

    // The worked-before mark of the station WSJT-X is working; hidden without one.
    lbl_radio_mark = badge(QString(), 10, "lbl_radio_mark");
    lbl_radio_mark->hide();
    // Both keep their room while hidden, so the message does not move when
    // one of them comes or goes.
    for (QLabel* l : {lbl_radio_halt, lbl_radio_mark}) {
        QSizePolicy p = l->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        l->setSizePolicy(p);
    }

    // Which WSJT-X the bar shows, while more than one is running.
    cmb_radio_instance = new QComboBox(bar);
    cmb_radio_instance->setObjectName("cmb_radio_instance");
    cmb_radio_instance->setToolTip(tr("The WSJT-X instance the bar shows and Halt Tx goes to"));
    // A long id (a long --rig-name) is cut, never widening the bar.
    cmb_radio_instance->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_radio_instance->setMinimumContentsLength(16);
    cmb_radio_instance->hide();

    lbl_radio_message = plain_label(QString(), 8, 8, true);
    lbl_radio_message->setObjectName("lbl_radio_message");
    lbl_radio_message->setAlignment(Qt::AlignCenter);
    lbl_radio_message->setMinimumWidth(0);
    lbl_radio_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Left to right: Freq: | freq | Mode: | mode | message | [Tx halted] | Decoding | TX | Halt Tx
    // (the message label's own right padding stands before "Tx halted").
    h->addWidget(cmb_radio_instance, 0, Qt::AlignVCenter);
    h->addWidget(freq_caption, 0, Qt::AlignVCenter);
    h->addWidget(lbl_radio_freq, 0, Qt::AlignVCenter);
    h->addWidget(mode_caption, 0, Qt::AlignVCenter);
    h->addWidget(lbl_radio_mode, 0, Qt::AlignVCenter);
    h->addWidget(lbl_radio_mark, 0, Qt::AlignVCenter);
    h->addWidget(lbl_radio_message, 1);
    h->addWidget(lbl_radio_halt, 0, Qt::AlignVCenter);
    h->addSpacing(8);
    h->addWidget(lbl_radio_decoding, 0, Qt::AlignVCenter);
    h->addSpacing(8);
    h->addWidget(lbl_radio_tx, 0, Qt::AlignVCenter);
    h->addSpacing(8);
    h->addWidget(btn_halt_tx, 0, Qt::AlignVCenter);
    h->addSpacing(6);
}

void MainWindow::set_radio_bar_background(const QColor& color) {
    set_background(radio_bar_inner, color);
    // The theme's text colour, unless it is unreadable on this background
    // (a dark theme's light text on the amber of a QSO in progress).
    const QColor text = readable_text_color(palette().color(QPalette::WindowText), color);
    for (QLabel* l : _radio_bar_plain_labels) {
        set_background(l, color);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, text);
        l->setPalette(p);
    }
}

void MainWindow::set_radio_bar_border(const QColor& color) { set_background(radio_bar, color); }

QColor MainWindow::radio_bar_background() const {
    return radio_bar_inner->palette().color(QPalette::Window);
}

QColor MainWindow::radio_bar_border() const { return radio_bar->palette().color(QPalette::Window); }

SortableTable* MainWindow::make_table_view(QWidget* parent, const QStringList& columns,
                                      const QMap<QString, QString>& headings,
                                      const QMap<QString, int>& widths, SortState& sort_state) {
    auto* table = new SortableTable(columns, headings, widths, sort_state, parent);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The long values met every day show whole from the start.
    table->fit_column(QStringLiteral("country"), COMMON_LONG_COUNTRIES);
    table->fit_column(QStringLiteral("date"), {QStringLiteral("2026-12-31")});
    table->fit_column(QStringLiteral("time"), {QStringLiteral("23:59:59")});
    table->fit_column(QStringLiteral("call"), {QStringLiteral("VP2E/KK4ABC")});
    table->fit_column(QStringLiteral("status"), {QStringLiteral("OK (LOGID 1234567890, not found on QRZ)")});
    table->fit_column(QStringLiteral("band"), {QStringLiteral("2190m")});
    table->fit_column(QStringLiteral("grid"), {QStringLiteral("JO62QM")});
    if (parent->layout()) parent->layout()->addWidget(table);
    return table;
}

QWidget* MainWindow::_build_qsos_tab(SortState& sort) {
    auto* tab = new QWidget(tabs);
    tab->setObjectName("tab_qsos");
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    key_missing_bar = new QFrame(tab);
    key_missing_bar->setObjectName("key_missing_bar");
    key_missing_bar->setFrameShape(QFrame::StyledPanel);
    key_missing_bar->setStyleSheet(
        QStringLiteral("QFrame#key_missing_bar { background-color: #fff4d6; border: 1px solid #b8860b; }"
                       "QFrame#key_missing_bar QLabel { color: #3a2a00; }"));
    {
        auto* h = new QHBoxLayout(key_missing_bar);
        h->setContentsMargins(8, 4, 8, 4);
        auto* text = new QLabel(tr("No QRZ Logbook API key yet: logged QSOs are kept here and sent to QRZ once "
                                   "you save your key.") +
                                    u' ' + QString::fromUtf16(QRZ_KEY_WHERE),
                                key_missing_bar);
        text->setObjectName("lbl_key_missing");
        text->setWordWrap(true);
        btn_enter_api_key = new QPushButton(tr("Enter API key..."), key_missing_bar);
        btn_enter_api_key->setObjectName("btn_enter_api_key");
        h->addWidget(text, 1);
        h->addWidget(btn_enter_api_key);
    }
    key_missing_bar->hide();
    v->addWidget(key_missing_bar);
    qso_view = make_table_view(tab, QSO_COLUMNS,
                           {{"date", tr("Date")},
                            {"time", tr("UTC")},
                            {"call", tr("Callsign")},
                            {"country", tr("Country")},
                            {"band", tr("Band")},
                            {"mode", tr("Mode")},
                            {"rst_s", tr("RST-S")},
                            {"rst_r", tr("RST-R")},
                            {"status", tr("QRZ status")},
                            {"detail", tr("Detail")}},
                           {{"date", 90},
                            {"time", 70},
                            {"call", 90},
                            {"country", 130},
                            {"band", 60},
                            {"mode", 60},
                            {"rst_s", 55},
                            {"rst_r", 55},
                            {"status", 90},
                            {"detail", 200}},
                           sort);
    qso_view->setObjectName("tree_qsos");
    qso_view->set_stretch_column(QStringLiteral("detail"));
    return tab;
}

QWidget* MainWindow::_build_logbook_tab(LiveValues& live, SortState& sort) {
    auto* tab = new QWidget(tabs);
    tab->setObjectName("tab_logbook");
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QWidget(tab);
    bar->setObjectName("logbook_bar");
    auto* h = bar_layout(bar);
    h->setContentsMargins(0, 4, 0, 4);
    h->addSpacing(4);
    btn_load_logbook = new QPushButton(tr("Load QRZ logbook"), bar);
    btn_load_logbook->setObjectName("btn_load_logbook");
    h->addWidget(btn_load_logbook);
    h->addSpacing(4);
    btn_reload_logbook = new QPushButton(tr("Reload whole logbook"), bar);
    btn_reload_logbook->setObjectName("btn_reload_logbook");
    btn_reload_logbook->setToolTip(tr("Fetch every QSO of the QRZ logbook again (picks up QSOs deleted on QRZ)"));
    h->addWidget(btn_reload_logbook);
    h->addSpacing(4 + 12);
    h->addWidget(new QLabel(tr("Search:"), bar));
    h->addSpacing(2);
    logbook_search_edit = new QLineEdit(bar);
    logbook_search_edit->setObjectName("ent_logbook_search");
    logbook_search_edit->setFixedWidth(char_width(logbook_search_edit, 20) + 8);
    bind(logbook_search_edit, live.logbook_search);
    h->addWidget(logbook_search_edit);
    h->addSpacing(12);
    btn_export_logbook_csv = new QPushButton(tr("Export CSV..."), bar);
    btn_export_logbook_csv->setObjectName("btn_export_logbook_csv");
    h->addWidget(btn_export_logbook_csv);
    h->addSpacing(4 + 8);
    lbl_logbook_info = new ElidingLabel(QString(), bar);
    lbl_logbook_info->setObjectName("lbl_logbook_info");
    h->addWidget(lbl_logbook_info);
    h->addSpacing(8);
    h->addStretch(1);
    v->addWidget(bar);

    // QRZ's figures of the book and the confirmed count: a line of their
    // own under the bar, so that neither cuts the summary line short.
    auto* figures = new QWidget(tab);
    figures->setObjectName("logbook_figures_bar");
    auto* f = bar_layout(figures);
    f->setContentsMargins(0, 0, 0, 4);
    f->addSpacing(8);
    lbl_logbook_book = new ElidingLabel(QString(), figures);
    lbl_logbook_book->setObjectName("lbl_logbook_book");
    f->addWidget(lbl_logbook_book, 1);
    f->addSpacing(8);
    v->addWidget(figures);

    qrz_logbook_view = make_table_view(tab, LOGBOOK_COLUMNS,
                              {{"date", tr("Date")},
                               {"time", tr("UTC")},
                               {"call", tr("Callsign")},
                               {"country", tr("Country")},
                               {"name", tr("Name")},
                               {"band", tr("Band")},
                               {"mode", tr("Mode")},
                               {"rst_s", tr("RST-S")},
                               {"rst_r", tr("RST-R")},
                               {"grid", tr("Grid")},
                               {"confirmed", tr("Confirmed")}},
                              {{"date", 90},
                               {"time", 70},
                               {"call", 90},
                               {"country", 130},
                               {"name", 100},
                               {"band", 60},
                               {"mode", 60},
                               {"rst_s", 55},
                               {"rst_r", 55},
                               {"grid", 80},
                               {"confirmed", 90}},
                              sort);
    qrz_logbook_view->setObjectName("tree_logbook");
    qrz_logbook_view->set_stretch_column(QStringLiteral("name"));
    return tab;
}

QWidget* MainWindow::_build_band_activity_tab(SortState& sort) {
    auto* tab = new QWidget(tabs);
    tab->setObjectName("tab_band_activity");
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QWidget(tab);
    bar->setObjectName("band_activity_bar");
    auto* h = bar_layout(bar);
    h->setContentsMargins(4, 4, 0, 4);
    btn_clear_band_activity = new QPushButton(tr("Clear"), bar);
    btn_clear_band_activity->setObjectName("btn_clear_band_activity");
    h->addWidget(btn_clear_band_activity);
    h->addSpacing(4 + 8);
    lbl_band_activity_count = new QLabel(tr("0 heard"), bar);
    lbl_band_activity_count->setObjectName("lbl_band_activity_count");
    h->addWidget(lbl_band_activity_count);
    h->addSpacing(8);
    chk_band_new_only = new QCheckBox(tr("New only"), bar);
    chk_band_new_only->setObjectName("chk_band_new_only");
    chk_band_new_only->setToolTip(tr("Show only decodes of stations with a mark"));
    h->addWidget(chk_band_new_only);
    h->addStretch(1);
    v->addWidget(bar);

    band_activity_view = make_table_view(tab, BAND_ACTIVITY_COLUMNS,
                                    {{"time", tr("UTC")},
                                     {"snr", tr("SNR")},
                                     {"delta", QStringLiteral("\u0394f (Hz)")},
                                     {"call", tr("Callsign")},
                                     {"mark", tr("New")},
                                     {"country", tr("Country")},
                                     {"band", tr("Band")},
                                     {"mode", tr("Mode")},
                                     {"message", tr("Message")},
                                     {"instance", tr("WSJT-X")}},
                                    {{"time", 80},
                                     {"snr", 50},
                                     {"delta", 70},
                                     {"call", 90},
                                     {"mark", 80},
                                     {"country", 130},
                                     {"band", 60},
                                     {"mode", 60},
                                     {"message", 220},
                                     {"instance", 130}},
                                    sort);
    band_activity_view->setObjectName("tree_band_activity");
    band_activity_view->set_stretch_column(QStringLiteral("message"));
    // Only while more than one WSJT-X is heard.
    band_activity_view->setColumnHidden(int(BandActivityColumn::instance), true);
    return tab;
}

QWidget* MainWindow::_build_wsjtx_log_tab() {
    auto* tab = new QWidget(tabs);
    tab->setObjectName("tab_wsjtx_log");
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QWidget(tab);
    bar->setObjectName("wsjtx_log_bar");
    auto* h = bar_layout(bar);
    h->setContentsMargins(4, 4, 0, 4);
    btn_clear_wsjtx_log = new QPushButton(tr("Clear log"), bar);
    btn_clear_wsjtx_log->setObjectName("btn_clear_wsjtx_log");
    h->addWidget(btn_clear_wsjtx_log);
    h->addSpacing(4 + 8);
    lbl_wsjtx_log_count = new QLabel(tr("0 messages"), bar);
    lbl_wsjtx_log_count->setObjectName("lbl_wsjtx_log_count");
    h->addWidget(lbl_wsjtx_log_count);
    h->addSpacing(8);
    // What forwarding to other programs did; hidden without targets.
    lbl_forward_status = new ElidingLabel(QString(), bar);
    lbl_forward_status->setObjectName("lbl_forward_status");
    lbl_forward_status->setTextFormat(Qt::PlainText);
    lbl_forward_status->hide();
    h->addWidget(lbl_forward_status, 1);
    v->addWidget(bar);

    // The view with its vertical scrollbar at the right and its horizontal
    // one at the bottom, both always shown; no line wrapping, read-only.
    txt_wsjtx_log = new QPlainTextEdit(tab);
    txt_wsjtx_log->setObjectName("txt_wsjtx_log");
    txt_wsjtx_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt_wsjtx_log->setReadOnly(true);
    QFont courier(QStringLiteral("Courier"), 9);
    courier.setStyleHint(QFont::TypeWriter);
    txt_wsjtx_log->setFont(courier);
    txt_wsjtx_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txt_wsjtx_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->addWidget(txt_wsjtx_log, 1);
    return tab;
}

}  // namespace vantrel
