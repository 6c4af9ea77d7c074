#pragma once
// The main window: menu bar, toolbar, status row, the four tabs with their
// bars and tables, the WSJT-X Log view and the radio bar.
//
// The window only builds and lays out widgets; VantrelApp connects them to
// the components. Every widget with a field name below carries that name as
// its objectName, so tests find it with findChild<...>("btn_start").
// Texts, colours, sizes and padding of every widget are given here and
// nowhere else; components change them later as their feature needs.

#include "app/widgets/sortable_table.h"

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QFrame;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vantrel {

struct LiveValues;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Builds every widget, once. The live values and sort states are kept by
    // reference and must outlive the window (VantrelApp owns them).
    void build_ui(LiveValues& live, SortState& qso_sort, SortState& logbook_sort,
                  SortState& band_activity_sort);

    // One sortable table in `parent`, filling it. The table
    // keeps `sort_state` by reference; its heading shows the arrow at once.
    SortableTable* make_table_view(QWidget* parent, const QStringList& columns,
                              const QMap<QString, QString>& headings,
                              const QMap<QString, int>& widths, SortState& sort_state);

    // Called for the window manager's close request (and SIGINT/SIGTERM);
    // set by VantrelApp. Without it the window just closes.
    std::function<void()> on_close_request;

    // Radio bar colours. The bar's background goes to the bar and its five
    // plain labels together; the 3 px border around the bar is separate.
    void set_radio_bar_background(const QColor& color);
    void set_radio_bar_border(const QColor& color);
    QColor radio_bar_background() const;
    QColor radio_bar_border() const;

    // ---- menu bar: two commands, no drop-down menus
    QAction* act_settings = nullptr;    // "Settings..."
    QAction* act_export_csv = nullptr;  // "Export CSV..."

    // ---- toolbar
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_test_qrz = nullptr;
    QLabel* lbl_clock_status = nullptr;
    QLabel* lbl_band_dt = nullptr;  // the median DT of the band's decodes; "" until enough
    QPushButton* btn_sync_clock = nullptr;

    // ---- status row
    QLabel* lbl_wsjtx_status = nullptr;
    QLabel* lbl_qrz_status = nullptr;
    QLabel* lbl_uploads = nullptr;  // uploads waiting / paused, "" when none
    QLabel* lbl_last_error = nullptr;

    // ---- tabs: "Logged QSOs", "QRZ Logbook", "Band Activity", "WSJT-X Log"
    QTabWidget* tabs = nullptr;

    // Tab "Logged QSOs"
    // Above the table while no QRZ key is in use: what to do, with a button
    // that opens Settings at the key field.
    QFrame* key_missing_bar = nullptr;
    QPushButton* btn_enter_api_key = nullptr;
    SortableTable* qso_view = nullptr;

    // Tab "QRZ Logbook"
    QPushButton* btn_load_logbook = nullptr;
    QPushButton* btn_reload_logbook = nullptr;
    QLineEdit* logbook_search_edit = nullptr;  // bound to logbook_search
    QPushButton* btn_export_logbook_csv = nullptr;
    QLabel* lbl_logbook_info = nullptr;
    QLabel* lbl_logbook_book = nullptr;  // QRZ's figures of the book, confirmed QSOs
    SortableTable* qrz_logbook_view = nullptr;

    // Tab "Band Activity"
    QPushButton* btn_clear_band_activity = nullptr;
    QLabel* lbl_band_activity_count = nullptr;
    QCheckBox* chk_band_new_only = nullptr;  // "New only"
    SortableTable* band_activity_view = nullptr;

    // Tab "WSJT-X Log"
    QPushButton* btn_clear_wsjtx_log = nullptr;
    QLabel* lbl_wsjtx_log_count = nullptr;
    // Forwarding to other programs: targets, datagrams forwarded, dropped.
    QLabel* lbl_forward_status = nullptr;
    QPlainTextEdit* txt_wsjtx_log = nullptr;

    // ---- radio bar
    QFrame* radio_bar = nullptr;        // the 3 px border around the bar
    QFrame* radio_bar_inner = nullptr;  // the sunken bar itself
    QLabel* lbl_radio_freq = nullptr;
    QLabel* lbl_radio_mode = nullptr;
    QLabel* lbl_radio_message = nullptr;
    // The WSJT-X instance the bar shows; hidden while only one is heard.
    QComboBox* cmb_radio_instance = nullptr;
    QLabel* lbl_radio_mark = nullptr;     // the DX call's worked-before mark
    QLabel* lbl_radio_decoding = nullptr;
    QLabel* lbl_radio_tx = nullptr;
    QLabel* lbl_radio_halt = nullptr;  // "Tx halted", hidden but for a few seconds after a Halt Tx
    QPushButton* btn_halt_tx = nullptr;
    // The window's own default background, read when the bar is built.
    QColor radio_bar_neutral_bg() const { return _radio_bar_neutral_bg; }
    // "Freq:", lbl_radio_freq, "Mode:", lbl_radio_mode, lbl_radio_message.
    const QList<QLabel*>& radio_bar_plain_labels() const { return _radio_bar_plain_labels; }

    // Column ids of the three tables, in order.
    static const QStringList QSO_COLUMNS;
    static const QStringList LOGBOOK_COLUMNS;
    static const QStringList BAND_ACTIVITY_COLUMNS;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_toolbar(QWidget* parent);
    void _build_status_row(QWidget* parent);
    void _build_radio_bar(QWidget* parent);
    QWidget* _build_qsos_tab(SortState& sort);
    QWidget* _build_logbook_tab(LiveValues& live, SortState& sort);
    QWidget* _build_band_activity_tab(SortState& sort);
    QWidget* _build_wsjtx_log_tab();

    QColor _radio_bar_neutral_bg;
    QList<QLabel*> _radio_bar_plain_labels;
    bool _built = false;
};

}  // namespace vantrel
