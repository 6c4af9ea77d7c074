/*
 * Holds the rows of a table in a model and shows them in a view that sorts on heading clicks. Rows
 * are addressed by a RowId that stays the same while sorting and inserting move them; a lazily
 * rebuilt index turns it into the present position. The view reaches rows through the model, and a
 * click updates the caller's SortState, sorts the model and then emits a signal. Colours, flags
 * and tooltips come from the model's data roles or, for flags being painted, from flag_image
 * through the delegate.
 */
#include "app/widgets/sortable_table.h"

#include <QGuiApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QItemSelectionModel>
#include <QMetaType>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>
#include <numeric>

#include "app/widgets/flag_badges.h"
#include "app/widgets/text_contrast.h"

namespace vantrel {

// ---------------------------------------------------------------- sort state

SortState sort_state_for_columns(const SortState& saved, const QStringList& columns, const SortState& fallback) {
    // The saved state is taken or dropped as a whole: when its column is gone, its direction goes
    // with it.
    return columns.contains(saved.col) ? saved : fallback;
}

// ---------------------------------------------------------------- rows

QColor row_tag_color(RowTag tag) {
    switch (tag) {
        case RowTag::Ok: return QColor(0x1a, 0x7f, 0x37);
        case RowTag::Fail: return QColor(0xc6, 0x28, 0x28);
        case RowTag::Pending: return QColor(0xb8, 0x86, 0x0b);
        case RowTag::None: break;
    }
    // RowTag::None ends here with an invalid colour, which data() turns into "no colour of its
    // own".
    return QColor();
}

QColor row_tag_color(RowTag tag, const QColor& background) {
    return readable_text_color(row_tag_color(tag), background);
}

// ---------------------------------------------------------------- model

SortableTableModel::SortableTableModel(QList<TableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), _columns(std::move(columns)) {
    // These positions are looked up once, and -1 marks an absent column. Without `country` no flag
    // is drawn, and without `time` a sort by date uses the date text alone.
    _country_col = column_index(u"country");
    _date_col = column_index(u"date");
    _time_col = column_index(u"time");
}

QStringList SortableTableModel::column_ids() const {
    QStringList ids;
    ids.reserve(_columns.size());
    for (const auto& c : _columns) ids << c.id;
    return ids;
}

// A linear search; with duplicate ids the first column wins, and -1 means there is no such column.
int SortableTableModel::column_index(QStringView id) const {
    for (int i = 0; i < _columns.size(); ++i)
        if (_columns[i].id == id) return i;
    return -1;
}

QMap<QString, QString> SortableTableModel::heading_texts() const {
    QMap<QString, QString> m;
    for (const auto& c : _columns)
        if (!c.heading.isEmpty()) m.insert(c.id, c.heading);
    return m;
}

// The arrow is part of the heading text. A column with id `date`, no heading and a descending sort
// reads as `date` followed by a space and the down arrow.
QString SortableTableModel::heading_display(int column) const {
    if (column < 0 || column >= _columns.size()) return QString();
    const TableColumn& c = _columns[column];
    QString text = c.heading.isEmpty() ? c.id : c.heading;
    if (c.id == _indicator_col) text += _indicator_desc ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
    return text;
}

// The model keeps only the pointer and does not own the cache, so the cache must live as long as
// it is set here. Null goes back to the shared cache.
void SortableTableModel::set_flag_cache(FlagCache* cache) {
    _flags = cache;
    if (!_rows.empty() && _country_col >= 0)
        emit dataChanged(index(0, _country_col), index(row_count() - 1, _country_col), {FLAG_ROLE});
}

FlagCache* SortableTableModel::flag_cache() const { return _flags ? _flags : &FlagCache::shared(); }

void SortableTableModel::set_cell_formatter(CellFormatter formatter) {
    // Display texts of rows without stored cells depend on the formatter, so the whole table is
    // announced as changed, for the display role only.
    _formatter = std::move(formatter);
    if (!_rows.empty() && !_columns.isEmpty())
        emit dataChanged(index(0, 0), index(row_count() - 1, int(_columns.size()) - 1), {Qt::DisplayRole});
}

// Stored cells come first. The formatter is asked only for a row with no stored cells at all; a
// row that stores some but too few cells shows empty text in the rest.
QString SortableTableModel::_text_of(const TableRow& r, int c) const {
    if (c < r.cells.size()) return r.cells[c];
    if (r.cells.isEmpty() && _formatter && c >= 0 && c < _columns.size()) return _formatter(r, c);
    return QString();
}

RowId SortableTableModel::insert_row(int position, TableRow row) {
    // A position out of range becomes the nearest end: -3 inserts at the top, 99 in a table of 5
    // rows appends.
    position = std::clamp(position, 0, row_count());
    const RowId id = _next_id++;
    beginInsertRows(QModelIndex(), position, position);
    _rows.insert(_rows.begin() + position, Row{id, std::move(row)});
    // The new row is already in _rows here, so this test is true for an append. An append moves no
    // other row and can extend a valid index; any other insertion shifts the rows below, so the
    // index is marked for rebuilding.
    if (!_index_dirty && position == row_count() - 1)
        _index.insert(id, position);
    else
        _index_dirty = true;
    endInsertRows();
    return id;
}

RowId SortableTableModel::append_row(TableRow row) { return insert_row(row_count(), std::move(row)); }

// Gives the new rows consecutive ids and returns the first, so the caller can work out the others.
// With _next_id at 41, three rows get 41, 42 and 43 and the result is 41; an empty list gives
// NO_ROW.
RowId SortableTableModel::replace_rows(std::vector<TableRow> rows) {
    beginResetModel();
    _rows.clear();
    _rows.reserve(rows.size());
    const RowId first = rows.empty() ? NO_ROW : _next_id;
    for (auto& r : rows) _rows.push_back(Row{_next_id++, std::move(r)});
    _index.clear();
    _index_dirty = true;
    endResetModel();
    return first;
}

bool SortableTableModel::remove_row(RowId id) {
    const int r = row_of(id);
    if (r < 0) return false;
    beginRemoveRows(QModelIndex(), r, r);
    _rows.erase(_rows.begin() + r);
    _index.remove(id);
    // After the erase, r equals the row count only if the last row went. Of 5 rows, removing row 4
    // leaves 4 and the index still holds; removing row 1 shifts the rows below it.
    if (r != row_count()) _index_dirty = true;
    endRemoveRows();
    return true;
}

// _next_id is not reset, so an id kept from before the clear does not match a later row. The empty
// index is exact for an empty table and needs no rebuild.
void SortableTableModel::clear() {
    beginResetModel();
    _rows.clear();
    _index.clear();
    _index_dirty = false;
    endResetModel();
}

void SortableTableModel::_rebuild_index() const {
    _index.clear();
    _index.reserve(qsizetype(_rows.size()));
    for (int i = 0; i < int(_rows.size()); ++i) _index.insert(_rows[size_t(i)].id, i);
    _index_dirty = false;
}

int SortableTableModel::row_of(RowId id) const {
    if (id == NO_ROW) return -1;
    // The rebuild waits for the first lookup, so a run of insertions at the top costs one pass
    // over the rows instead of one per insertion.
    if (_index_dirty) _rebuild_index();
    return _index.value(id, -1);
}

// The pointer goes into the row vector: use it at once, before anything inserts, removes or sorts
// rows.
SortableTableModel::Row* SortableTableModel::_find(RowId id) {
    const int r = row_of(id);
    return r < 0 ? nullptr : &_rows[size_t(r)];
}

RowId SortableTableModel::row_id_at(int row) const {
    if (row < 0 || row >= row_count()) return NO_ROW;
    return _rows[size_t(row)].id;
}

// Null for an unknown id. The pointer holds only until the rows are next inserted, removed,
// replaced or sorted.
const TableRow* SortableTableModel::row(RowId id) const {
    const int r = row_of(id);
    return r < 0 ? nullptr : &_rows[size_t(r)].data;
}

// Unlike row(), this has no "not found" answer: a position out of range throws std::out_of_range.
const TableRow& SortableTableModel::row_at(int row) const { return _rows.at(size_t(row)).data; }

QString SortableTableModel::cell(RowId id, QStringView column) const {
    return cell(id, column_index(column));
}

QString SortableTableModel::cell(RowId id, int c) const {
    const TableRow* r = row(id);
    if (!r || c < 0) return QString();
    return _text_of(*r, c);
}

std::vector<RowId> SortableTableModel::row_ids() const {
    std::vector<RowId> ids;
    ids.reserve(_rows.size());
    for (const auto& r : _rows) ids.push_back(r.id);
    return ids;
}

// Ids grow with each insertion, so the smallest one belongs to the row that was added first,
// wherever sorting has put it.
RowId SortableTableModel::oldest_row() const {
    RowId oldest = NO_ROW;
    for (const auto& r : _rows)
        if (oldest == NO_ROW || r.id < oldest) oldest = r.id;
    return oldest;
}

void SortableTableModel::_emit_row_changed(int row) {
    if (_columns.isEmpty()) return;
    // No role list is given, which tells views that everything about the cells may have changed,
    // colours and tooltips included.
    emit dataChanged(index(row, 0), index(row, int(_columns.size()) - 1));
}

bool SortableTableModel::set_cells(RowId id, QStringList cells) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.cells = std::move(cells);
    _emit_row_changed(row_of(id));
    return true;
}

bool SortableTableModel::set_cell(RowId id, QStringView column, const QString& text) {
    return set_cell(id, column_index(column), text);
}

bool SortableTableModel::set_cell(RowId id, int c, const QString& text) {
    Row* r = _find(id);
    if (!r || c < 0 || c >= int(_columns.size())) return false;
    QStringList& cells = r->data.cells;
    if (cells.isEmpty() && _formatter) {  // the row keeps its other texts
        // The texts of all columns are stored before one is changed, because _text_of stops asking
        // the formatter once a row has any cell. From here on this row no longer follows the
        // formatter.
        for (int i = 0; i < int(_columns.size()); ++i) cells.append(_formatter(r->data, i));
    }
    while (cells.size() <= c) cells.append(QString());
    cells[c] = text;
    const QModelIndex i = index(row_of(id), c);
    emit dataChanged(i, i);
    return true;
}

bool SortableTableModel::set_tag(RowId id, RowTag tag) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.tag = tag;
    _emit_row_changed(row_of(id));
    return true;
}

bool SortableTableModel::set_accents(RowId id, std::vector<CellAccent> accents) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.accents = std::move(accents);
    _emit_row_changed(row_of(id));
    return true;
}

// No value means no badge at all, while an empty string is a code like any other and asks the
// cache for its placeholder.
bool SortableTableModel::set_flag(RowId id, std::optional<QString> flag) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.flag = std::move(flag);
    if (_country_col >= 0) {
        const QModelIndex i = index(row_of(id), _country_col);
        emit dataChanged(i, i, {FLAG_ROLE});
    }
    return true;
}

// The key is not shown, so no change is announced. The row keeps its place until the next
// sort_rows, even if the table is sorted by key.
bool SortableTableModel::set_key(RowId id, qint64 key) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.key = key;
    return true;
}

bool SortableTableModel::set_user(RowId id, std::shared_ptr<void> user) {
    Row* r = _find(id);
    if (!r) return false;
    r->data.user = std::move(user);
    return true;
}

QString SortableTableModel::text_at(int row, int column) const {
    if (row < 0 || row >= row_count()) return QString();
    return _text_of(_rows[size_t(row)].data, column);
}

// Works out one key per row, sorts small entries of key and old position, and moves the rows only
// once the final order is known. With an unknown column the rows stay as they are and only the
// heading indicator is updated.
void SortableTableModel::sort_rows(const QString& column, bool desc) {
    const int c = column_index(column);
    const size_t n = _rows.size();
    if (c >= 0 && n > 1) {
        struct Entry {
            SortKey key;
            int row;
        };
        std::vector<Entry> entries(n);
        // Sorting by date takes the time column into the key as well, so rows of the same day come
        // out in order of time.
        const bool pair = c == _date_col && _time_col >= 0;
        for (size_t i = 0; i < n; ++i) {
            const TableRow& r = _rows[i].data;
            if (c == _key_sort_col) {
                // The key column skips the text and compares the row's own number; a double holds
                // whole numbers exactly up to 2^53.
                entries[i].key.number = double(r.key);
            } else {
                entries[i].key = pair ? make_pair_sort_key(_text_of(r, _date_col), _text_of(r, _time_col))
                                      : make_sort_key(_text_of(r, c));
            }
            entries[i].row = int(i);
        }
        // Both directions stable against the present order: descending puts
        // larger keys first and keeps equal keys as they are.
        if (desc)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return b.key < a.key; });
        else
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.key < b.key; });
        // order maps new position to old row. With keys 30, 10, 20 sorted ascending it is {1, 2,
        // 0}: old row 1 comes first.
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = entries[i].row;
        entries = {};

        // Rows already in order are left alone, which spares the views a layout change.
        bool moved = false;
        for (size_t i = 0; i < n && !moved; ++i) moved = order[i] != int(i);
        if (moved) {
            // This must come before the rows move: on this signal, selection models and views save
            // what they hold as persistent indexes, which are remapped below.
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            // The reverse map, old row to new position. For the order {1, 2, 0} it is {2, 0, 1}:
            // old row 0 ends up at position 2.
            std::vector<int> new_row_of(n);
            std::vector<Row> sorted;
            sorted.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                new_row_of[size_t(order[i])] = int(i);
                sorted.push_back(std::move(_rows[size_t(order[i])]));
            }
            _rows = std::move(sorted);
            // Set before layoutChanged, so that a slot looking up an id already finds the new
            // position.
            _index_dirty = true;
            // These indexes still carry the old row numbers. Without the remapping, the selection
            // and current row would stay at their positions and land on other rows.
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex& i : from)
                to.append(index(new_row_of[size_t(i.row())], i.column()));
            changePersistentIndexList(from, to);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }
    // Done even when no row moved, since the column or direction may still be new.
    set_header_indicator(column, desc);
}

void SortableTableModel::set_header_indicator(const QString& column, bool desc) {
    if (_indicator_col == column && _indicator_desc == desc) return;
    _indicator_col = column;
    _indicator_desc = desc;
    // The arrow leaves one heading and appears in another, so the whole header is announced rather
    // than one section.
    if (!_columns.isEmpty()) emit headerDataChanged(Qt::Horizontal, 0, int(_columns.size()) - 1);
}

int SortableTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : row_count();
}

int SortableTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_columns.size());
}

QVariant SortableTableModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= row_count() || idx.column() >= _columns.size()) return {};
    const Row& r = _rows[size_t(idx.row())];
    switch (role) {
        case Qt::DisplayRole:
            return _text_of(r.data, idx.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::ForegroundRole: {
            // An accent on this cell goes before the row's tag colour; of several accents for one
            // column, the first with a valid foreground is used.
            for (const CellAccent& a : r.data.accents)
                if (a.column == idx.column() && a.foreground.isValid()) return a.foreground;
            // The tag colour is adjusted to the current Base colour at each request, so it follows
            // a change of the application palette.
            const QColor c = row_tag_color(r.data.tag, QGuiApplication::palette().color(QPalette::Base));
            return c.isValid() ? QVariant(c) : QVariant();
        }
        case Qt::BackgroundRole:
            for (const CellAccent& a : r.data.accents)
                if (a.column == idx.column() && a.background.isValid()) return a.background;
            return {};
        case Qt::ToolTipRole:
            for (const CellAccent& a : r.data.accents)
                if (a.column == idx.column() && !a.tooltip.isEmpty()) return a.tooltip;
            return {};
        case FLAG_ROLE: {
            // Ratio 0 asks for the application's device pixel ratio, as a data role cannot tell
            // which screen is painted on. The delegate calls flag_image directly with the real
            // ratio.
            const QPixmap pm = flag_image(idx, 0);
            return pm.isNull() ? QVariant() : QVariant(pm);
        }
        case ROW_ID_ROLE:
            return QVariant::fromValue<quint64>(r.id);
        default:
            return {};
    }
}

QPixmap SortableTableModel::flag_image(const QModelIndex& idx, qreal ratio) const {
    if (!idx.isValid() || idx.row() >= row_count() || idx.column() != _country_col) return QPixmap();
    const TableRow& r = _rows[size_t(idx.row())].data;
    if (!r.flag) return QPixmap();
    return flag_cache()->image(*r.flag, ratio);
}

QVariant SortableTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return heading_display(section);
    return {};
}

// ---------------------------------------------------------------- view

SortableTable::SortableTable(const QStringList& columns, const QMap<QString, QString>& headings,
                             const QMap<QString, int>& widths, SortState& sort_state,
                             QWidget* parent, FlagCache* flags)
    : QTableView(parent), _sort(&sort_state) {
    // Registering the type under its full name lets RowId arguments travel through queued signal
    // connections.
    qRegisterMetaType<vantrel::RowId>("vantrel::RowId");
    QList<TableColumn> cols;
    // A column without an entry gets an empty heading, so its id is shown instead, and a width of
    // 100 pixels.
    for (const QString& id : columns) cols.append(TableColumn{id, headings.value(id), widths.value(id, 100)});
    _model = new SortableTableModel(cols, this);
    if (flags) _model->set_flag_cache(flags);
    setModel(_model);
    SortableTableModel* model = _model;
    setItemDelegate(new FlagDelegate(
        _model->column_index(u"country"),
        [model](const QModelIndex& index, qreal ratio) { return model->flag_image(index, ratio); }, this));

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setShowGrid(false);
    setWordWrap(false);
    // A cut text ends in "…"; its tooltip shows it whole.
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Compact rows, one line of text each (fixed: no per-row measuring).
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    QHeaderView* h = horizontalHeader();
    h->setSectionsClickable(true);
    // Qt's own indicator stays off because the model already writes the arrow into the heading
    // text.
    h->setSortIndicatorShown(false);
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    // The configured width is a minimum: a column starts wider if its heading with the arrow needs
    // more room.
    for (int i = 0; i < cols.size(); ++i) setColumnWidth(i, std::max(cols[i].width, _heading_width(i)));
    // Rows that arrive widen their columns to show their texts.
    connect(_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _fit_rows(first, last); });
    // A refill measures its first rows, unless their texts are worked out
    // when asked for (a big logbook: its long values are fitted beforehand).
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        if (_model->row_count() > 0 && !_model->row_at(0).cells.isEmpty())
            _fit_rows(0, std::min(_model->row_count(), FIT_ROWS_ON_FILL) - 1);
    });

    connect(h, &QHeaderView::sectionClicked, this, [this](int section) {
        const auto& cs = _model->columns();
        if (section >= 0 && section < cs.size()) on_header_click(cs[section].id);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click below the last row is passed on too, with NO_ROW, so receivers must be ready for
        // that id.
        emit row_context_menu(row_id_at(pos), viewport()->mapToGlobal(pos));
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const RowId id = _model->row_id_at(index.row());
        if (id != NO_ROW) emit row_double_clicked(id);
    });

    // Only the arrow is set here; the model has no rows yet. Rows added later are not sorted until
    // apply_sort or a heading click.
    update_header_indicator(_sort->col, _sort->desc);
}

void SortableTable::apply_sort() { apply_sort(_sort->col, _sort->desc); }

// Sorts without touching the caller's SortState, so a later apply_sort() without arguments goes
// back to the stored order.
void SortableTable::apply_sort(const QString& column, bool desc) { _model->sort_rows(column, desc); }

void SortableTable::update_header_indicator(const QString& column, bool desc) {
    _model->set_header_indicator(column, desc);
}

// A second click on the same heading reverses the direction, and another heading starts ascending.
// From `date` ascending, clicking `date` gives descending, then clicking `time` gives `time`
// ascending. The change is written into the caller's object, which must outlive the table.
void SortableTable::on_header_click(const QString& column) {
    SortState& s = *_sort;
    if (s.col == column) {
        s.desc = !s.desc;
    } else {
        s.col = column;
        s.desc = false;
    }
    // Sorting comes before the signal, so receivers see the new state and the new row order.
    apply_sort(s.col, s.desc);
    // Directly connected slots run inside this emit. Their exceptions are caught here because they
    // must not pass through Qt's event handling.
    try {
        emit header_clicked(column);
    } catch (const std::exception& e) {
        std::cerr << "heading click: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "heading click: unknown error" << std::endl;
    }
}

std::vector<RowId> SortableTable::selected_row_ids() const {
    std::vector<int> rows;
    if (selectionModel())
        for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
    // The selection model does not promise any order, so positions are sorted first and the ids
    // come out from top to bottom.
    std::sort(rows.begin(), rows.end());
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    for (int r : rows) ids.push_back(_model->row_id_at(r));
    return ids;
}

// Replaces the present selection with the whole row and makes it current, so the keyboard goes on
// from there. An unknown id leaves the selection alone.
void SortableTable::select_row(RowId id) {
    const int r = _model->row_of(id);
    if (r < 0 || !selectionModel()) return;
    const QModelIndex i = _model->index(r, 0);
    selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

RowId SortableTable::row_id_at(const QPoint& viewport_pos) const {
    const QModelIndex i = indexAt(viewport_pos);
    return i.isValid() ? _model->row_id_at(i.row()) : NO_ROW;
}

void SortableTable::scroll_to_row(RowId id) {
    const int r = _model->row_of(id);
    if (r >= 0) scrollTo(_model->index(r, 0));
}

int SortableTable::text_width(const QString& text) const {
    // The style's margins inside a cell, on both sides, and a little air.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a style margin of 2, margin is 3, and a text 50 pixels wide needs 50 + 6 + 8 = 64.
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 8;
}

int SortableTable::_heading_width(int column) const {
    // Room for the heading with its arrow.
    const QString heading = _model->headerData(column, Qt::Horizontal).toString();
    // Room for the arrow is kept even while the column is not sorted, so a later click does not
    // cut the heading. An arrow already there is not counted twice.
    const QString with_arrow = heading.endsWith(u'\u25B2') || heading.endsWith(u'\u25BC')
                                   ? heading
                                   : heading + QStringLiteral(" \u25BC");
    return QFontMetrics(horizontalHeader()->font()).horizontalAdvance(with_arrow) + 16;
}

void SortableTable::set_stretch_column(const QString& column) {
    const int c = _model->column_index(column);
    if (c < 0) return;
    _stretch_col = c;
    QHeaderView* h = horizontalHeader();
    // Otherwise the last column would share the spare width with the chosen one.
    h->setStretchLastSection(false);
    h->setSectionResizeMode(c, QHeaderView::Stretch);
}

// Only widens: the present width is the starting point. Unlike _fit_rows it has no upper limit,
// and it leaves the stretch column alone, as the header sets that width.
void SortableTable::fit_column(const QString& column, const QStringList& texts) {
    const int c = _model->column_index(column);
    if (c < 0 || c == _stretch_col) return;
    int want = columnWidth(c);
    for (const QString& t : texts) want = std::max(want, text_width(t));
    setColumnWidth(c, want);
}

// Widens columns to the widest text among the given rows, up to MAX_FIT_WIDTH. It never narrows a
// column, so widths set by the user or by earlier rows are kept.
void SortableTable::_fit_rows(int first, int last) {
    if (first < 0 || last < first) return;
    const int columns = _model->columnCount();
    const QFontMetrics fm = fontMetrics();
    for (int c = 0; c < columns; ++c) {
        if (c == _stretch_col) continue;
        const int now = columnWidth(c);
        // A column already at the limit cannot grow, so its texts need not be measured.
        if (now >= MAX_FIT_WIDTH) continue;
        int widest = 0;
        for (int r = first; r <= last && r < _model->row_count(); ++r)
            widest = std::max(widest, fm.horizontalAdvance(_model->text_at(r, c)));
        if (widest == 0) continue;
        // The width of an empty text is just the padding. With padding 14 and a widest text of
        // 100, the column wants 114, unless the limit is lower.
        const int want = std::min(MAX_FIT_WIDTH, text_width(QString()) + widest);
        if (want > now) setColumnWidth(c, want);
    }
}

// Gives the delegate the view's own style option and the cell's rectangle, so the answer rests on
// the present column width. The result is empty for a text that fits, an unknown row or a column
// out of range.
QString SortableTable::cell_tooltip(RowId id, int column) const {
    const int r = _model->row_of(id);
    if (r < 0 || column < 0 || column >= _model->columnCount()) return QString();
    const QModelIndex index = _model->index(r, column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    auto* delegate = qobject_cast<FlagDelegate*>(itemDelegate());
    return delegate ? delegate->cut_text(option, index) : QString();
}

}  // namespace vantrel
