/*
 * Turns sets of marks into text and back, driven by one table with the label, meaning and colours
 * of the marks. A set goes out as labels joined by spaces or as its strongest member, and comes
 * back from a list of labels. The same label strings serve both directions, so a changed label
 * also changes what marks_of_labels accepts.
 */
#include "core/dxcc/marks.h"

namespace vantrel {

const std::array<MarkStyle, 5> MARK_STYLES = {{
    {Mark::new_dxcc, "DXCC", "new DXCC entity: never worked", {"#C62828", "#FFFFFF"}, {"#EF5350", "#000000"}},
    {Mark::new_band, "BAND", "entity worked, but not on this band", {"#EF6C00", "#000000"}, {"#FFA726", "#000000"}},
    {Mark::new_grid, "GRID", "grid never worked on this band", {"#1565C0", "#FFFFFF"}, {"#64B5F6", "#000000"}},
    {Mark::unconfirmed, "UNCF", "entity worked on this band, not confirmed on QRZ", {"#7B1FA2", "#FFFFFF"},
     {"#CE93D8", "#000000"}},
    {Mark::worked_before, "B4", "this call worked before on this band and mode", {"#BDBDBD", "#000000"},
     {"#616161", "#FFFFFF"}},
}};

Marks marks_of_labels(const QStringList& labels) {
    Marks marks;
    for (const MarkStyle& s : MARK_STYLES)
        if (labels.contains(QLatin1String(s.label))) marks.set(s.mark);
    return marks;
}

// A value that is no single listed mark falls back to the first style, so the reference is valid
// for any input.
const MarkStyle& mark_style(Mark mark) {
    for (const MarkStyle& s : MARK_STYLES)
        if (s.mark == mark) return s;
    return MARK_STYLES.front();
}

QString marks_label(Marks marks) {
    QString out;
    for (Mark m : MARK_ORDER) {
        if (!marks.has(m)) continue;
        if (!out.isEmpty()) out += u' ';
        out += QLatin1String(mark_style(m).label);
    }
    return out;
}

std::optional<Mark> strongest_mark(Marks marks) {
    for (Mark m : MARK_ORDER)
        if (marks.has(m)) return m;
    return std::nullopt;
}

QString marks_legend() {
    QString out;
    for (const MarkStyle& s : MARK_STYLES) {
        if (!out.isEmpty()) out += u'\n';
        // The longest labels have four characters, so padding to six leaves at least two blanks
        // before the meaning; "B4" gets four.
        out += QString::fromLatin1(s.label).leftJustified(6, u' ');
        out += QLatin1String(s.meaning);
    }
    return out;
}

}  // namespace vantrel
