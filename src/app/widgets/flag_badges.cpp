/*
 * Finds, loads and caches flag images by code, and paints them over the cells of one table column.
 * The delegate lets the base class draw the cell, asks its callback for a pixmap at the painter's
 * pixel ratio and draws that at the cell's left edge. The cache looks on disk once per key and
 * keeps vector flags as one rendering per ratio. The delegate also shows a cell's full text as a
 * tooltip when the column cuts it.
 */
#include "app/widgets/flag_badges.h"


#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#ifdef VANTREL_HAVE_QT_SVG
#include <QSvgRenderer>
#endif
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <memory>

namespace vantrel {

namespace {

// A function-local static exists from its first use, so the folder can be set at any point of
// start-up.
QString& shared_dir_setting() {
    static QString dir;
    return dir;
}

// A code names a file only when it is a plain name: no separators, no dots.
bool is_plain_name(const QString& key) {
    // The key becomes part of a file path, so a key such as "../x" must fail here; it then gets
    // the placeholder image.
    if (key.isEmpty()) return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
               u == '_' || u == '-';
    });
}

}  // namespace

// One key's file, loaded once: a bitmap, or a vector drawing with its
// renderings by device pixel ratio; neither when there is no image.
struct FlagCache::Loaded {
    QPixmap bitmap;
#ifdef VANTREL_HAVE_QT_SVG
    std::unique_ptr<QSvgRenderer> vector;
#endif
    QHash<int, QPixmap> drawn;  // by ratio x 100
};

FlagCache::FlagCache(QString flags_dir) : _dir(std::move(flags_dir)) {}
FlagCache::~FlagCache() = default;

bool FlagCache::draws_vector_flags() {
#ifdef VANTREL_HAVE_QT_SVG
    return true;
#else
    return false;
#endif
}

QPixmap FlagCache::image(const QString& code, qreal ratio) {
    const QString key = code.isEmpty() ? UNKNOWN_FLAG_KEY : code;
    auto it = _images.constFind(key);
    // The disk is searched only for a key not met before. The order is the key's own file, the
    // part before the hyphen, then the placeholder.
    if (it == _images.constEnd()) {
        const QDir dir(_dir);
        // The key's own file, vector first; else the placeholder's.
        auto file_of = [&](const QString& name) -> QString {
            if (draws_vector_flags()) {
                const QString svg = dir.filePath(name + QStringLiteral(".svg"));
                if (QFileInfo(svg).isFile()) return svg;
            }
            const QString png = dir.filePath(name + QStringLiteral(".png"));
            return QFileInfo(png).isFile() ? png : QString();
        };
        QString path = is_plain_name(key) ? file_of(key) : QString();
        // A flag of a part of a country ("GB-ENG") without an image of its
        // own shows the country's.
        if (path.isEmpty() && is_plain_name(key) && key.contains(u'-')) path = file_of(key.section(u'-', 0, 0));
        if (path.isEmpty()) path = file_of(UNKNOWN_FLAG_KEY);

        auto loaded = std::make_shared<Loaded>();
        if (path.endsWith(QStringLiteral(".png"))) {
            if (!loaded->bitmap.load(path, "PNG")) loaded->bitmap = QPixmap();
        }
#ifdef VANTREL_HAVE_QT_SVG
        else if (!path.isEmpty()) {
            auto renderer = std::make_unique<QSvgRenderer>(path);
            if (renderer->isValid()) loaded->vector = std::move(renderer);
        }
#endif
        // The entry is stored even when no file was found or loading failed. Later calls then
        // return a null pixmap without touching the disk, and a file added afterwards is not
        // noticed by this cache.
        it = _images.insert(key, loaded);
    }
    Loaded& l = **it;
#ifdef VANTREL_HAVE_QT_SVG
    if (l.vector) {
        // A ratio of zero or less means the caller has none, so the application's is used, or 1.0
        // when no application object exists.
        if (ratio <= 0) ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        // The ratio is rounded to an integer key, as floating-point values compare poorly: 1.25
        // gives 125 and 1.5 gives 150.
        const int slot = qRound(ratio * 100);
        if (auto d = l.drawn.constFind(slot); d != l.drawn.constEnd()) return *d;
        QImage img(QSize(qRound(FLAG_SIZE.width() * ratio), qRound(FLAG_SIZE.height() * ratio)),
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is changed and moved from below.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            l.vector->render(&p, QRectF(QPointF(0, 0), QSizeF(img.size())));
        }
        // Set only after rendering, which works in raw pixels. From here on the pixmap reports its
        // logical size, so it covers the same area at each ratio.
        img.setDevicePixelRatio(ratio);
        const QPixmap pm = QPixmap::fromImage(std::move(img));
        l.drawn.insert(slot, pm);
        return pm;
    }
#else
    Q_UNUSED(ratio);
#endif
    return l.bitmap;
}

FlagCache& FlagCache::shared() {
    // The folder is read once, on the first call. A later set_shared_dir changes what FLAGS_DIR
    // returns but not this cache, so it must be called before the first use.
    static FlagCache cache(FLAGS_DIR());
    return cache;
}

void FlagCache::set_shared_dir(const QString& flags_dir) { shared_dir_setting() = flags_dir; }

QString FLAGS_DIR() {
    const QString& set = shared_dir_setting();
    if (!set.isEmpty()) return set;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/flags"));
}

FlagDelegate::FlagDelegate(int flag_column, FlagOf flag_of, QObject* parent)
    : QStyledItemDelegate(parent), _flag_column(flag_column), _flag_of(std::move(flag_of)) {}

QPoint FlagDelegate::badge_position(const QRect& cell, const QSize& image_size) {
    // A 15 px image in a 24 px cell leaves 9, so it starts 4 px down; a 30 px image leaves -6,
    // which counts as 0, so it starts at the cell's top.
    const int free = cell.height() - image_size.height();
    // Python-style floor division of a non-negative value; never above the top.
    const int dy = std::max(0, free) / 2;
    return QPoint(cell.x() + 2, cell.y() + dy);
}

QString FlagDelegate::cut_text(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    // Fills the copy with the index's text and font, which the measurements below depend on.
    initStyleOption(&opt, index);
    if (opt.text.isEmpty()) return QString();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // The style keeps a small margin inside the text rectangle on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    const int room = text_rect.width() - 2 * margin;
    return opt.fontMetrics.horizontalAdvance(opt.text) > room ? opt.text : QString();
}

bool FlagDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = cut_text(option, index);
    if (text.isEmpty()) {
        // Removes the tip of a cell visited before, which could otherwise stay up over a cell
        // whose text fits.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view, option.rect);
    return true;
}

void FlagDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The base class goes first, since its background and selection would cover the flag.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != _flag_column) return;
    // Drawn at the ratio of the device painted on (the screen's), so a
    // vector flag is crisp at any scaling.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QPixmap pm = _flag_of ? _flag_of(index, ratio) : QPixmap();
    if (pm.isNull()) return;
    // Logical size, not pixels: a 40 x 30 pixmap at ratio 2 takes up 20 x 15 in the cell.
    const QSize size = pm.deviceIndependentSize().toSize();
    painter->save();
    // Keeps an image larger than the cell from painting over its neighbours; the restore below
    // drops this clip before the next cell is drawn.
    painter->setClipRect(option.rect);
    painter->drawPixmap(QRect(badge_position(option.rect, size), size), pm);
    painter->restore();
}

}  // namespace vantrel
