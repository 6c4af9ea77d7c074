#pragma once
// Country flag images for the tables' `country` cells.
//
// One image per country code in the flags folder, named by the code: the
// vector flag `DE.svg`, drawn into the 16x11 cell at the screen's device
// pixel ratio (crisp at any scaling), else the bitmap `DE.png` (builds
// without Qt SVG have only these); plus the placeholder `_unknown.png`.
// Rules of `image`:
//   - an empty code means "country not found" and asks for the placeholder;
//   - a code without its own file gets the placeholder;
//   - a code whose own file exists but does not load gets no image (the
//     placeholder is not tried);
//   - with the placeholder file missing (or broken), whoever would show it
//     gets no image.
// Each key's file is chosen and loaded once; the result (image or none) is
// kept until the cache is destroyed, each ratio's drawing too. Nothing is
// reloaded.
//
// The badge itself is drawn by FlagDelegate inside the `country` cell, 2 px
// from the cell's left edge and vertically centred, over COUNTRY_INDENT.
// GUI thread only (QPixmap).

#include "core/support/table_columns.h"

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringView>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

namespace vantrel {

// Put before a country name in every `country` cell so the flag does not
// cover it: nine spaces. A cell without a country is written empty.

// Key of the placeholder image (file `_unknown.png`).
inline const QString UNKNOWN_FLAG_KEY = QStringLiteral("_unknown");

// The size of a flag in the cell, in device-independent pixels.
inline constexpr QSize FLAG_SIZE{16, 11};

class FlagCache {
public:
    // flags_dir: the folder holding `<CODE>.svg` / `<CODE>.png` and
    // `_unknown.png`.
    explicit FlagCache(QString flags_dir);
    ~FlagCache();

    const QString& flags_dir() const { return _dir; }

    // The image for a country code (may be empty) at a device pixel ratio
    // (0: the application's); a null pixmap means "no badge". A vector flag
    // comes out FLAG_SIZE in device-independent pixels; a bitmap one as its
    // file is. Codes that are not plain file names (anything but letters,
    // digits, '_' and '-') never name a file: they count as a code without
    // its own file and get the placeholder.
    QPixmap image(const QString& code, qreal device_pixel_ratio = 0);

    // Number of keys looked up so far (each loads at most once).
    int cached_keys() const { return int(_images.size()); }
    // Whether this build draws vector flags (with Qt SVG).
    static bool draws_vector_flags();

    // The process-wide cache that the application's tables share, over
    // FLAGS_DIR(). Created on first use.
    static FlagCache& shared();
    // Sets the folder of the shared cache. Call before the shared cache is
    // first used (at start-up); later calls have no effect on it.
    static void set_shared_dir(const QString& flags_dir);

private:
    struct Loaded;
    QString _dir;
    QHash<QString, std::shared_ptr<Loaded>> _images;  // by key
};

// The folder of the shared cache: the one given to set_shared_dir, else
// `assets/flags` beside the executable.
QString FLAGS_DIR();

// Draws each cell as the default delegate does, then the row's flag in the
// cell of column `flag_column`: the image `flag_of` answers for the cell at
// the device pixel ratio painted on (a null pixmap: no badge).
class FlagDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using FlagOf = std::function<QPixmap(const QModelIndex& index, qreal device_pixel_ratio)>;
    FlagDelegate(int flag_column, FlagOf flag_of, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where the flag goes in a cell: 2 px from its left edge, vertically
    // centred (never above the top edge), the offset rounded down.
    static QPoint badge_position(const QRect& cell, const QSize& image_size);

    // The cell's whole text when the cell cuts it (too narrow for it), else
    // "". `option` is the cell's style option as the view gives it.
    QString cut_text(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // A tooltip over a cell that cuts its text shows the whole text.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    int _flag_column;
    FlagOf _flag_of;
};

}  // namespace vantrel
