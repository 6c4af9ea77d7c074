#include "app/sortable_table.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaType>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>
#include <numeric>

#include "app/flag_badges.h"
#include "app/text_contrast.h"

namespace vantrel {

// ---------------------------------------------------------------- sort state

SortState sort_state_for_columns(const SortState& saved, const QStringList& columns, const SortState& fallback) {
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
    return QColor();
}

QColor row_tag_color(RowTag tag, const QColor& background) {
    return readable_text_color(row_tag_color(tag), background);
}

// ---------------------------------------------------------------- model

SortableTableModel::SortableTableModel(QList<TableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
    country_col_ = column_index(u"country");
    date_col_ = column_index(u"date");
    time_col_ = column_index(u"time");
}

QStringList SortableTableModel::column_ids() const {
    QStringList ids;
    ids.reserve(columns_.size());
    for (const auto& c : columns_) ids << c.id;
    return ids;
}

int SortableTableModel::column_index(QStringView id) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].id == id) return i;
    return -1;
}

QMap<QString, QString> SortableTableModel::heading_texts() const {
    QMap<QString, QString> m;
    for (const auto& c : columns_)
        if (!c.heading.isEmpty()) m.insert(c.id, c.heading);
    return m;
}

QString SortableTableModel::heading_display(int column) const {
    if (column < 0 || column >= columns_.size()) return QString();
    const TableColumn& c = columns_[column];
    QString text = c.heading.isEmpty() ? c.id : c.heading;
    if (c.id == indicator_col_) text += indicator_desc_ ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
    return text;
}

void SortableTableModel::set_flag_cache(FlagCache* cache) {
    flags_ = cache;
    if (!rows_.empty() && country_col_ >= 0)
        emit dataChanged(index(0, country_col_), index(row_count() - 1, country_col_), {FLAG_ROLE});
}

FlagCache* SortableTableModel::flag_cache() const { return flags_ ? flags_ : &FlagCache::shared(); }

void SortableTableModel::set_cell_formatter(CellFormatter formatter) {
    formatter_ = std::move(formatter);
    if (!rows_.empty() && !columns_.isEmpty())
        emit dataChanged(index(0, 0), index(row_count() - 1, int(columns_.size()) - 1), {Qt::DisplayRole});
}

QString SortableTableModel::text_of(const TableRow& r, int c) const {
    if (c < r.cells.size()) return r.cells[c];
    if (r.cells.isEmpty() && formatter_ && c >= 0 && c < columns_.size()) return formatter_(r, c);
    return QString();
}

RowId SortableTableModel::insert_row(int position, TableRow row) {
    position = std::clamp(position, 0, row_count());
    const RowId id = next_id_++;
    beginInsertRows(QModelIndex(), position, position);
    rows_.insert(rows_.begin() + position, Row{id, std::move(row)});
    if (!index_dirty_ && position == row_count() - 1)
        index_.insert(id, position);
    else
        index_dirty_ = true;
    endInsertRows();
    return id;
}

RowId SortableTableModel::append_row(TableRow row) { return insert_row(row_count(), std::move(row)); }

RowId SortableTableModel::replace_rows(std::vector<TableRow> rows) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(rows.size());
    const RowId first = rows.empty() ? NO_ROW : next_id_;
    for (auto& r : rows) rows_.push_back(Row{next_id_++, std::move(r)});
    index_.clear();
    index_dirty_ = true;
    endResetModel();
    return first;
}

bool SortableTableModel::remove_row(RowId id) {
    const int r = row_of(id);
    if (r < 0) return false;
    beginRemoveRows(QModelIndex(), r, r);
    rows_.erase(rows_.begin() + r);
    index_.remove(id);
    if (r != row_count()) index_dirty_ = true;
    endRemoveRows();
    return true;
}

void SortableTableModel::clear() {
    beginResetModel();
    rows_.clear();
    index_.clear();
    index_dirty_ = false;
    endResetModel();
}

void SortableTableModel::rebuild_index() const {
    index_.clear();
    index_.reserve(qsizetype(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) index_.insert(rows_[size_t(i)].id, i);
    index_dirty_ = false;
}

int SortableTableModel::row_of(RowId id) const {
    if (id == NO_ROW) return -1;
    if (index_dirty_) rebuild_index();
    return index_.value(id, -1);
}

SortableTableModel::Row* SortableTableModel::find(RowId id) {
    const int r = row_of(id);
    return r < 0 ? nullptr : &rows_[size_t(r)];
}

RowId SortableTableModel::row_id_at(int row) const {
    if (row < 0 || row >= row_count()) return NO_ROW;
    return rows_[size_t(row)].id;
}

const TableRow* SortableTableModel::row(RowId id) const {
    const int r = row_of(id);
    return r < 0 ? nullptr : &rows_[size_t(r)].data;
}

const TableRow& SortableTableModel::row_at(int row) const { return rows_.at(size_t(row)).data; }

QString SortableTableModel::cell(RowId id, QStringView column) const {
    return cell(id, column_index(column));
}

QString SortableTableModel::cell(RowId id, int c) const {
    const TableRow* r = row(id);
    if (!r || c < 0) return QString();
    return text_of(*r, c);
}

std::vector<RowId> SortableTableModel::row_ids() const {
    std::vector<RowId> ids;
    ids.reserve(rows_.size());
    for (const auto& r : rows_) ids.push_back(r.id);
    return ids;
}

RowId SortableTableModel::oldest_row() const {
    RowId oldest = NO_ROW;
    for (const auto& r : rows_)
        if (oldest == NO_ROW || r.id < oldest) oldest = r.id;
    return oldest;
}

void SortableTableModel::emit_row_changed(int row) {
    if (columns_.isEmpty()) return;
    emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
}

bool SortableTableModel::set_cells(RowId id, QStringList cells) {
    Row* r = find(id);
    if (!r) return false;
    r->data.cells = std::move(cells);
    emit_row_changed(row_of(id));
    return true;
}

bool SortableTableModel::set_cell(RowId id, QStringView column, const QString& text) {
    return set_cell(id, column_index(column), text);
}

bool SortableTableModel::set_cell(RowId id, int c, const QString& text) {
    Row* r = find(id);
    if (!r || c < 0 || c >= int(columns_.size())) return false;
    QStringList& cells = r->data.cells;
    if (cells.isEmpty() && formatter_) {  // the row keeps its other texts
        for (int i = 0; i < int(columns_.size()); ++i) cells.append(formatter_(r->data, i));
    }
    while (cells.size() <= c) cells.append(QString());
    cells[c] = text;
    const QModelIndex i = index(row_of(id), c);
    emit dataChanged(i, i);
    return true;
}

bool SortableTableModel::set_tag(RowId id, RowTag tag) {
    Row* r = find(id);
    if (!r) return false;
    r->data.tag = tag;
    emit_row_changed(row_of(id));
    return true;
}

bool SortableTableModel::set_accents(RowId id, std::vector<CellAccent> accents) {
    Row* r = find(id);
    if (!r) return false;
    r->data.accents = std::move(accents);
    emit_row_changed(row_of(id));
    return true;
}

bool SortableTableModel::set_flag(RowId id, std::optional<QString> flag) {
    Row* r = find(id);
    if (!r) return false;
    r->data.flag = std::move(flag);
    if (country_col_ >= 0) {
        const QModelIndex i = index(row_of(id), country_col_);
        emit dataChanged(i, i, {FLAG_ROLE});
    }
    return true;
}

bool SortableTableModel::set_key(RowId id, qint64 key) {
    Row* r = find(id);
    if (!r) return false;
    r->data.key = key;
    return true;
}

bool SortableTableModel::set_user(RowId id, std::shared_ptr<void> user) {
    Row* r = find(id);
    if (!r) return false;
    r->data.user = std::move(user);
    return true;
}

void SortableTableModel::sort_rows(const QString& column, bool desc) {
    const int c = column_index(column);
    const size_t n = rows_.size();
    if (c >= 0 && n > 1) {
        struct Entry {
            SortKey key;
            int row;
        };
        std::vector<Entry> entries(n);
        const bool pair = c == date_col_ && time_col_ >= 0;
        for (size_t i = 0; i < n; ++i) {
            const TableRow& r = rows_[i].data;
            entries[i].key = pair ? make_pair_sort_key(text_of(r, date_col_), text_of(r, time_col_))
                                  : make_sort_key(text_of(r, c));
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
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = entries[i].row;
        entries = {};

        bool moved = false;
        for (size_t i = 0; i < n && !moved; ++i) moved = order[i] != int(i);
        if (moved) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            std::vector<int> new_row_of(n);
            std::vector<Row> sorted;
            sorted.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                new_row_of[size_t(order[i])] = int(i);
                sorted.push_back(std::move(rows_[size_t(order[i])]));
            }
            rows_ = std::move(sorted);
            index_dirty_ = true;
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex& i : from)
                to.append(index(new_row_of[size_t(i.row())], i.column()));
            changePersistentIndexList(from, to);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }
    set_header_indicator(column, desc);
}

void SortableTableModel::set_header_indicator(const QString& column, bool desc) {
    if (indicator_col_ == column && indicator_desc_ == desc) return;
    indicator_col_ = column;
    indicator_desc_ = desc;
    if (!columns_.isEmpty()) emit headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
}

int SortableTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : row_count();
}

int SortableTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant SortableTableModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= row_count() || idx.column() >= columns_.size()) return {};
    const Row& r = rows_[size_t(idx.row())];
    switch (role) {
        case Qt::DisplayRole:
            return text_of(r.data, idx.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::ForegroundRole: {
            for (const CellAccent& a : r.data.accents)
                if (a.column == idx.column() && a.foreground.isValid()) return a.foreground;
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
    if (!idx.isValid() || idx.row() >= row_count() || idx.column() != country_col_) return QPixmap();
    const TableRow& r = rows_[size_t(idx.row())].data;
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
    : QTableView(parent), sort_(&sort_state) {
    qRegisterMetaType<vantrel::RowId>("vantrel::RowId");
    QList<TableColumn> cols;
    for (const QString& id : columns) cols.append(TableColumn{id, headings.value(id), widths.value(id, 100)});
    model_ = new SortableTableModel(cols, this);
    if (flags) model_->set_flag_cache(flags);
    setModel(model_);
    setItemDelegate(new FlagDelegate(model_->column_index(u"country"), this));

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Compact rows, one line of text each (fixed: no per-row measuring).
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    QHeaderView* h = horizontalHeader();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    for (int i = 0; i < cols.size(); ++i) setColumnWidth(i, cols[i].width);

    connect(h, &QHeaderView::sectionClicked, this, [this](int section) {
        const auto& cs = model_->columns();
        if (section >= 0 && section < cs.size()) on_header_click(cs[section].id);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        emit row_context_menu(row_id_at(pos), viewport()->mapToGlobal(pos));
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const RowId id = model_->row_id_at(index.row());
        if (id != NO_ROW) emit row_double_clicked(id);
    });

    update_header_indicator(sort_->col, sort_->desc);
}

void SortableTable::apply_tree_sort() { apply_tree_sort(sort_->col, sort_->desc); }

void SortableTable::apply_tree_sort(const QString& column, bool desc) { model_->sort_rows(column, desc); }

void SortableTable::update_header_indicator(const QString& column, bool desc) {
    model_->set_header_indicator(column, desc);
}

void SortableTable::on_header_click(const QString& column) {
    SortState& s = *sort_;
    if (s.col == column) {
        s.desc = !s.desc;
    } else {
        s.col = column;
        s.desc = false;
    }
    apply_tree_sort(s.col, s.desc);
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
    std::sort(rows.begin(), rows.end());
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    for (int r : rows) ids.push_back(model_->row_id_at(r));
    return ids;
}

void SortableTable::select_row(RowId id) {
    const int r = model_->row_of(id);
    if (r < 0 || !selectionModel()) return;
    const QModelIndex i = model_->index(r, 0);
    selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

RowId SortableTable::row_id_at(const QPoint& viewport_pos) const {
    const QModelIndex i = indexAt(viewport_pos);
    return i.isValid() ? model_->row_id_at(i.row()) : NO_ROW;
}

void SortableTable::scroll_to_row(RowId id) {
    const int r = model_->row_of(id);
    if (r >= 0) scrollTo(model_->index(r, 0));
}

QString SortableTable::cell_tooltip(RowId id, int column) const {
    const int r = model_->row_of(id);
    if (r < 0 || column < 0 || column >= model_->columnCount()) return QString();
    const QModelIndex index = model_->index(r, column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    auto* delegate = qobject_cast<FlagDelegate*>(itemDelegate());
    return delegate ? delegate->cut_text(option, index) : QString();
}

}  // namespace vantrel
