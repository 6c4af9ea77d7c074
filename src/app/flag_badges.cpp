/*
 * Loads flag images by code and paints them over the cells of one table column. FlagCache turns a
 * code into a pixmap, reading the file once and falling back to the unknown flag; FlagDelegate
 * draws the pixmap that the model supplies under FLAG_ROLE and shows a tooltip for text that does
 * not fit. A directory given to set_shared_dir must be set before the first call of
 * FlagCache::shared, which fixes the directory for the rest of the run.
 */
#include "app/flag_badges.h"

#include "app/sortable_table.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QFileInfo>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <memory>

namespace vantrel {

namespace {

QString& shared_dir_setting() {
    static QString dir;
    return dir;
}

// A code names a file only when it is a plain name: no separators, no dots.
bool is_plain_name(const QString& key) {
    // A code such as "../x" is refused here, so it cannot reach a file outside the flags
    // directory; image() then uses the unknown flag.
    if (key.isEmpty()) return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
               u == '_' || u == '-';
    });
}

}  // namespace

FlagCache::FlagCache(QString flags_dir) : dir_(std::move(flags_dir)) {}

QPixmap FlagCache::image(const QString& code) {
    const QString key = code.isEmpty() ? UNKNOWN_FLAG_KEY : code;
    // A stored null pixmap counts as a hit too, so a missing or unreadable image is not looked up
    // on disk again.
    if (auto it = images_.constFind(key); it != images_.constEnd()) return it.value();

    const QDir dir(dir_);
    QString path;
    if (is_plain_name(key)) path = dir.filePath(key + QStringLiteral(".png"));
    if (path.isEmpty() || !QFileInfo(path).isFile())
        path = dir.filePath(UNKNOWN_FLAG_KEY + QStringLiteral(".png"));

    QPixmap pm;
    if (QFileInfo(path).isFile()) {
        if (!pm.load(path, "PNG")) pm = QPixmap();
    }
    // The fallback is stored under the requested key, so a file added later for that code is not
    // picked up by this cache.
    images_.insert(key, pm);
    return pm;
}

FlagCache& FlagCache::shared() {
    static FlagCache cache(FLAGS_DIR());
    return cache;
}

void FlagCache::set_shared_dir(const QString& flags_dir) { shared_dir_setting() = flags_dir; }

QString FLAGS_DIR() {
    const QString& set = shared_dir_setting();
    if (!set.isEmpty()) return set;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/flags"));
}

FlagDelegate::FlagDelegate(int flag_column, QObject* parent)
    : QStyledItemDelegate(parent), flag_column_(flag_column) {}

QPoint FlagDelegate::badge_position(const QRect& cell, const QSize& image_size) {
    // A cell 24 high with an image 15 high leaves 9, so the badge starts 4 below the top; an image
    // 30 high gives -6, which is clamped to 0.
    const int free = cell.height() - image_size.height();
    // Python-style floor division of a non-negative value; never above the top.
    const int dy = std::max(0, free) / 2;
    return QPoint(cell.x() + 2, cell.y() + dy);
}

QString FlagDelegate::cut_text(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty()) return QString();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // The style keeps a small margin inside the text rectangle on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    // With a width of 100 and a margin of 3 the room is 94: text 94 wide fits, text 95 wide is
    // returned for the tooltip.
    const int room = text_rect.width() - 2 * margin;
    return opt.fontMetrics.horizontalAdvance(opt.text) > room ? opt.text : QString();
}

bool FlagDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = cut_text(option, index);
    if (text.isEmpty()) {
        // Hides the tip of the previous cell, which could otherwise stay up over a cell whose text
        // fits.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view, option.rect);
    return true;
}

void FlagDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The base class paints first, since its background and selection would otherwise cover the
    // badge.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != flag_column_) return;
    const QVariant v = index.data(SortableTableModel::FLAG_ROLE);
    if (!v.canConvert<QPixmap>()) return;
    const QPixmap pm = v.value<QPixmap>();
    if (pm.isNull()) return;
    // The size is in logical pixels: an image 48 pixels wide with a device pixel ratio of 2 is
    // drawn 24 wide.
    const QSize size = pm.deviceIndependentSize().toSize();
    painter->save();
    painter->setClipRect(option.rect);
    painter->drawPixmap(QRect(badge_position(option.rect, size), size), pm);
    painter->restore();
}

}  // namespace vantrel
