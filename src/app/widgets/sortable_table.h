#pragma once
// The sortable tables of the main window: Logged QSOs, QRZ Logbook and
// Band Activity.
//
// SortableTableModel holds the rows in display order and re-sorts them in
// place (std::stable_sort, both directions stable against the present
// order). SortableTable is the view: fixed column widths, left-aligned
// cells, row tags as text colours, the flag in the `country` cell, arrows on
// the active heading, and the heading-click rule.
//
// Rows are addressed by RowId: a handle given when the row is added, kept
// through sorting, insertions and removals, never reused by the same model.
// Ids grow with every insertion, so the smallest id is the oldest row.
//
// Typical use (the application keeps the SortState fields):
//
//   auto* t = new SortableTable({"time","snr",...}, headings, widths,
//                               band_activity_sort, parent);
//   t->setObjectName("tree_band_activity");
//   connect(t, &SortableTable::header_clicked, app, &VantrelApp::save_sorts);
//   TableRow r; r.cells = {...}; r.flag = code.isEmpty() ? std::nullopt
//                                                        : std::optional(code);
//   t->table_model()->insert_row(0, std::move(r));
//   t->apply_sort();
//
// GUI thread only.

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/flag_badges.h"  // FlagCache, COUNTRY_INDENT
#include "core/support/sort_key.h"
#include "core/settings/settings.h"

namespace vantrel {

// ---------------------------------------------------------------- sort state

// SortState (core/settings/settings.h): a table's sort order, the column id and the
// direction. The application keeps one per table (`qso_sort`,
// `logbook_sort`, `band_activity_sort`) and hands it to the table by
// reference; heading clicks change it in place.

// A saved sort state for a table with `columns`: the state when it names
// one of them, else `fallback`.
SortState sort_state_for_columns(const SortState& saved, const QStringList& columns, const SortState& fallback);

// ---------------------------------------------------------------- rows

using RowId = quint64;
inline constexpr RowId NO_ROW = 0;  // never a valid id

// Row text colour.
enum class RowTag { None, Ok, Fail, Pending };
// #1a7f37, #c62828, #b8860b; an invalid colour for None.
QColor row_tag_color(RowTag tag);
// The shade of the tag's colour that is readable on `background`: the
// colour itself on a light theme (readable_text_color). The table draws rows
// in it over the application palette's base colour.
QColor row_tag_color(RowTag tag, const QColor& background);

// A cell drawn in colours of its own (a worked-before mark, a message to
// the operator), with a tooltip. Invalid colours keep the row's.
struct CellAccent {
    int column = -1;
    QColor background;
    QColor foreground;
    QString tooltip;
};

struct TableRow {
    // One text per column, in column order; missing trailing cells read "".
    // A row without any cell takes its texts from the model's cell
    // formatter when the model has one (see set_cell_formatter).
    QStringList cells;
    RowTag tag = RowTag::None;
    // The flag: nullopt = no flag at all; "" = the placeholder (country not
    // found); "DE" = that country's flag (placeholder when it has no file).
    std::optional<QString> flag;
    // Free for the caller: a key (e.g. a database id) and/or a shared object
    // (e.g. the logbook's RecordPtr; read back with user_as<LogbookRecord>).
    qint64 key = 0;
    std::shared_ptr<void> user;
    std::vector<CellAccent> accents;
};

struct TableColumn {
    QString id;
    QString heading;  // empty: the id is shown
    int width = 100;  // pixels
};

// ---------------------------------------------------------------- model

class SortableTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Extra data roles.
    static constexpr int FLAG_ROLE = Qt::UserRole + 1;    // QPixmap, only in the `country` column
    static constexpr int ROW_ID_ROLE = Qt::UserRole + 2;  // RowId (quint64)

    explicit SortableTableModel(QList<TableColumn> columns, QObject* parent = nullptr);

    // Columns.
    const QList<TableColumn>& columns() const { return _columns; }
    QStringList column_ids() const;
    int column_index(QStringView id) const;  // -1 when not a column
    // Heading texts without arrows (`heading_texts`).
    QMap<QString, QString> heading_texts() const;
    // The heading as shown: text (or id) plus " ▲"/" ▼" on the active column.
    QString heading_display(int column) const;

    // The flag of a `country` cell at a device pixel ratio (0: the
    // application's; FLAG_ROLE gives that one); null when the cell has none.
    QPixmap flag_image(const QModelIndex& index, qreal device_pixel_ratio) const;

    // Flags come from this cache (not owned); default FlagCache::shared().
    void set_flag_cache(FlagCache* cache);
    FlagCache* flag_cache() const;

    // The texts of the rows that hold no cells, worked out when asked for
    // (painting, cell(), sorting) instead of kept per row: a table of many
    // rows made from records it can read back (TableRow::user) holds only
    // the records. The function must answer the same text for the same row
    // until the row is replaced or changed.
    using CellFormatter = std::function<QString(const TableRow& row, int column)>;
    void set_cell_formatter(CellFormatter formatter);
    // The column that sorts by each row's `key` as a number instead of its
    // text (a time of day shown, the full date-time kept in the key); -1: none.
    void set_key_sort_column(int column) { _key_sort_col = column; }

    // Rows. Positions are display rows; out-of-range positions are clamped.
    RowId insert_row(int position, TableRow row);
    RowId append_row(TableRow row);
    // Replaces every row at once (one model reset, no per-row signals).
    // The new rows get the ids first, first+1, ... in the given order;
    // returns first (NO_ROW when `rows` is empty).
    RowId replace_rows(std::vector<TableRow> rows);
    bool remove_row(RowId id);  // false when unknown
    void clear();

    // Changes by id; false when the id is unknown (or the column).
    bool set_cells(RowId id, QStringList cells);
    bool set_cell(RowId id, QStringView column, const QString& text);
    bool set_cell(RowId id, int column, const QString& text);  // by position (table_columns.h)
    bool set_tag(RowId id, RowTag tag);
    bool set_flag(RowId id, std::optional<QString> flag);
    bool set_key(RowId id, qint64 key);
    bool set_user(RowId id, std::shared_ptr<void> user);
    bool set_accents(RowId id, std::vector<CellAccent> accents);

    // Lookup.
    int row_count() const { return int(_rows.size()); }
    int row_of(RowId id) const;          // display row, -1 when unknown
    RowId row_id_at(int row) const;      // NO_ROW when out of range
    bool contains(RowId id) const { return row_of(id) >= 0; }
    const TableRow* row(RowId id) const;  // nullptr when unknown; valid until the next change
    const TableRow& row_at(int row) const;  // 0 <= row < row_count()
    QString cell(RowId id, QStringView column) const;  // "" when unknown
    QString cell(RowId id, int column) const;           // by position
    QString text_at(int row, int column) const;         // display row, 0 <= row < row_count()
    std::vector<RowId> row_ids() const;  // display order
    RowId oldest_row() const;            // smallest id, NO_ROW when empty
    template <class T>
    std::shared_ptr<T> user_as(RowId id) const {
        const TableRow* r = row(id);
        return r ? std::static_pointer_cast<T>(r->user) : nullptr;
    }

    // Sorting (the view's apply_sort without the view): re-orders all rows
    // stably by `column` and sets the arrows. The column `date` sorts by
    // (date, time) when the table also has `time`. A column that is not in
    // the table leaves the order as it is.
    void sort_rows(const QString& column, bool desc);
    // The arrows: the active column and its
    // direction; a column that is not in the table shows no arrow.
    void set_header_indicator(const QString& column, bool desc);
    const QString& indicator_column() const { return _indicator_col; }
    bool indicator_desc() const { return _indicator_desc; }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row {
        RowId id;
        TableRow data;
    };
    void _rebuild_index() const;
    QString _text_of(const TableRow& row, int column) const;
    Row* _find(RowId id);
    void _emit_row_changed(int row);

    QList<TableColumn> _columns;
    int _country_col = -1;
    int _date_col = -1;
    int _time_col = -1;
    int _key_sort_col = -1;
    std::vector<Row> _rows;
    RowId _next_id = 1;
    mutable QHash<RowId, int> _index;  // id -> display row
    mutable bool _index_dirty = false;
    FlagCache* _flags = nullptr;
    CellFormatter _formatter;
    QString _indicator_col;
    bool _indicator_desc = false;
};

// ---------------------------------------------------------------- view

class SortableTable : public QTableView {
    Q_OBJECT
public:
    // Columns in order, heading texts and widths (pixels) by
    // column id (a missing width gives 100, a missing heading the id). The
    // sort state is kept by reference and must outlive the table; the
    // initial arrows follow it. The flag goes into the `country` column.
    SortableTable(const QStringList& columns, const QMap<QString, QString>& headings,
                  const QMap<QString, int>& widths, SortState& sort_state,
                  QWidget* parent = nullptr, FlagCache* flags = nullptr);

    SortableTableModel* table_model() const { return _model; }
    SortState& sort_state() const { return *_sort; }

    // Sorts by the table's sort state (call after every insertion and
    // fill), or by an explicit column and direction.
    void apply_sort();
    void apply_sort(const QString& column, bool desc);
    // The heading's arrow on `column` in that direction.
    void update_header_indicator(const QString& column, bool desc);
    // A heading click: same column flips `desc`, another column starts
    // ascending; re-sorts; then emits header_clicked. Heading clicks of the
    // view call this.
    void on_header_click(const QString& column);

    // Selection helpers (display order).
    std::vector<RowId> selected_row_ids() const;
    void select_row(RowId id);   // selects only this row and makes it current
    RowId row_id_at(const QPoint& viewport_pos) const;  // NO_ROW when none
    void scroll_to_row(RowId id);

    // The tooltip of a cell: its whole text when the column is too narrow
    // for it (the cell cuts it, ending in "…"), else "". Hovering such a
    // cell shows it.
    QString cell_tooltip(RowId id, int column) const;

    // Column widths. The stretch column takes the width the others leave
    // (never less than its own width); the others are as wide as their
    // heading and their texts: at least `texts`' widest for the column
    // (the common long values), and growing up to MAX_FIT_WIDTH as rows
    // with wider texts arrive.
    void set_stretch_column(const QString& column);
    void fit_column(const QString& column, const QStringList& texts);
    // The width a cell needs to show `text` whole.
    int text_width(const QString& text) const;
    static constexpr int MAX_FIT_WIDTH = 360;
    // Rows measured when the whole table is refilled (more would slow a
    // fill of a big logbook; the common long values are fitted beforehand).
    static constexpr int FIT_ROWS_ON_FILL = 200;

signals:
    // After every heading click, once the table is re-sorted and the sort
    // state changed. The application saves `qso_sort` and `logbook_sort`
    // here, for a click on any of the three tables (the Band Activity order
    // itself is never stored). A handler that throws is caught and the
    // error written to standard error.
    void header_clicked(const QString& column);
    // Right click: the row under the cursor (NO_ROW over empty space) and
    // the global position for the menu. The selection is left unchanged.
    void row_context_menu(vantrel::RowId id, const QPoint& global_pos);
    // Double click on a row.
    void row_double_clicked(vantrel::RowId id);

private:
    void _fit_rows(int first, int last);
    int _heading_width(int column) const;
    SortableTableModel* _model;
    SortState* _sort;
    int _stretch_col = -1;
};

}  // namespace vantrel
