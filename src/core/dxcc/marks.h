#pragma once
// The marks a decoded station may carry (core/dxcc/worked_marks.h finds them)
// and how each shows: its short label, its meaning and its colours.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace vantrel {

enum class Mark : std::uint8_t {
    new_dxcc = 1,
    new_band = 2,
    new_grid = 4,
    unconfirmed = 8,
    worked_before = 16,
};

// A set of marks.
class Marks {
public:
    constexpr Marks() = default;
    constexpr Marks(std::initializer_list<Mark> marks) {
        for (Mark m : marks) set(m);
    }
    constexpr bool has(Mark m) const { return (_bits & static_cast<std::uint8_t>(m)) != 0; }
    constexpr void set(Mark m) { _bits |= static_cast<std::uint8_t>(m); }
    constexpr bool empty() const { return _bits == 0; }
    constexpr std::uint8_t bits() const { return _bits; }
    constexpr bool operator==(const Marks&) const = default;

private:
    std::uint8_t _bits = 0;
};

// The marks from the most to the least telling; labels show in this order.
inline constexpr std::array<Mark, 5> MARK_ORDER = {Mark::new_dxcc, Mark::new_band, Mark::new_grid,
                                                   Mark::unconfirmed, Mark::worked_before};

// Colours as "#rrggbb" (QColor reads them).
struct MarkColours {
    const char* background;
    const char* foreground;
};

// How a mark shows: a short label on its own background, with a pair for
// light and one for dark themes (text contrast at least 4.5:1 in both).
struct MarkStyle {
    Mark mark;
    const char* label;    // "DXCC", "BAND", "GRID", "UNCF", "B4"
    const char* meaning;  // the legend's words
    MarkColours light;
    MarkColours dark;
};

// One style per mark, in MARK_ORDER.
extern const std::array<MarkStyle, 5> MARK_STYLES;
const MarkStyle& mark_style(Mark mark);

// The highlight of a message addressed to the operator's own call.
inline constexpr MarkColours TO_ME_LIGHT = {"#FFEB3B", "#000000"};
inline constexpr MarkColours TO_ME_DARK = {"#FDD835", "#000000"};

// The labels of a set in MARK_ORDER, space-separated: "DXCC GRID"; "".
QString marks_label(Marks marks);
// The first mark of a set in MARK_ORDER (the one to colour a cell by).
std::optional<Mark> strongest_mark(Marks marks);
// The marks of a list of labels ("DXCC", "B4"); unknown labels are skipped.
Marks marks_of_labels(const QStringList& labels);
// The legend: one line per mark, "LABEL  meaning", in MARK_ORDER.
QString marks_legend();

}  // namespace vantrel
