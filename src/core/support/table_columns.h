#pragma once
// The columns of the three tables, in their order. Code addresses cells by
// these enums; the column ids (the texts the settings file stores in sort
// states) are in the lists below, in the same order.

#include <QString>
#include <QStringList>

namespace vantrel {

enum class QsoColumn { date, time, call, country, band, mode, rst_s, rst_r, status, detail, count_ };
enum class LogbookColumn { date, time, call, country, name, band, mode, rst_s, rst_r, grid, confirmed, count_ };
enum class BandActivityColumn { time, snr, delta, call, mark, country, band, mode, message, instance, count_ };

inline const QStringList QSO_COLUMN_IDS = {"date", "time", "call", "country", "band",
                                           "mode", "rst_s", "rst_r", "status", "detail"};
inline const QStringList LOGBOOK_COLUMN_IDS = {"date", "time", "call", "country", "name",
                                               "band", "mode", "rst_s", "rst_r", "grid", "confirmed"};
// "instance": the WSJT-X that decoded it, shown while more than one is heard.
inline const QStringList BAND_ACTIVITY_COLUMN_IDS = {"time",    "snr",  "delta", "call",    "mark",
                                                     "country", "band", "mode",  "message", "instance"};

// Leading spaces of a `country` cell: the flag is drawn over them.
inline const QString COUNTRY_INDENT = QStringLiteral("         ");

// The position of a column, for the model's cell functions.
template <class Column>
constexpr int col(Column c) {
    return static_cast<int>(c);
}

// One row's cells, addressed by column.
template <class Column>
class RowCells {
public:
    RowCells() : _cells(static_cast<int>(Column::count_)) {}
    QString& operator[](Column c) { return _cells[col(c)]; }
    const QString& operator[](Column c) const { return _cells[col(c)]; }
    const QStringList& list() const { return _cells; }

private:
    QStringList _cells;
};

}  // namespace vantrel
