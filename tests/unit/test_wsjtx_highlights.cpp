// WSJT-X's highlights of marked stations: what is sent, in which colours,
// how many stay alive, and that every one is cleared again.

#include "app/radio/wsjtx_highlights.h"
#include "core/wsjtx/codec.h"

#include <gtest/gtest.h>
#include <vector>

namespace vantrel {
namespace {

struct Sent {
    WsjtxPeer to;
    HighlightCallsign h;
};

class Highlights : public ::testing::Test {
protected:
    Highlights()
        : _hl([this](const WsjtxPeer& to, const QByteArray& d) {
                const WsjtxMessage m = parse_datagram(d);
                EXPECT_EQ(m.type, MessageType::highlight_callsign);
                EXPECT_EQ(m.id, to.id);
                _sent.push_back(Sent{to, *m.highlight()});
                return true;
            },
             [](const WsjtxPeer& to) { return to.id.value_or(QStringLiteral("Vantrel")); }) {
        _hl.now_ms = [this] { return _now; };
    }
    int cleared() const {
        int n = 0;
        for (const Sent& s : _sent) n += !s.h.background.valid();
        return n;
    }

    std::vector<Sent> _sent;
    qint64 _now = 1000000;
    WsjtxPeer _rig1{QStringLiteral("WSJT-X"), 0x7F000001, 50001};
    WsjtxPeer _rig2{QStringLiteral("WSJT-X - IC7300"), 0x7F000001, 50002};
    WsjtxHighlights _hl;
};

TEST_F(Highlights, OneRequestPerStationInItsStrongestMarkUntilItChanges) {
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{Mark::new_grid, Mark::new_dxcc});
    ASSERT_EQ(_sent.size(), 1u);
    EXPECT_EQ(_sent[0].h.call, OptText(QStringLiteral("JA1ABC")));
    EXPECT_EQ(_sent[0].h.background, highlight_background(Mark::new_dxcc));
    EXPECT_EQ(_sent[0].h.foreground, highlight_foreground(Mark::new_dxcc));
    EXPECT_EQ(_sent[0].to, _rig1);
    // Decoded again with the same mark: nothing new to say.
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{Mark::new_dxcc});
    EXPECT_EQ(_sent.size(), 1u);
    // The same call decoded by the other radio is its own highlight.
    _hl.on_station(_rig2, QStringLiteral("JA1ABC"), Marks{Mark::new_dxcc});
    ASSERT_EQ(_sent.size(), 2u);
    EXPECT_EQ(_sent[1].to, _rig2);
    // Worked meanwhile: only "worked before" now.
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{Mark::worked_before});
    ASSERT_EQ(_sent.size(), 3u);
    EXPECT_EQ(_sent[2].h.background, highlight_background(Mark::worked_before));
    // No mark at all: cleared.
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{});
    ASSERT_EQ(_sent.size(), 4u);
    EXPECT_FALSE(_sent[3].h.background.valid());
    EXPECT_EQ(_hl.alive(), 1);
}

TEST_F(Highlights, AtMostAHundredAliveAgedOutAndAllClearedAtTheEnd) {
    for (int i = 0; i < WsjtxHighlights::MAX_ALIVE + 5; ++i) {
        _now += 1000;
        _hl.on_station(_rig1, QStringLiteral("K%1ABC").arg(i), Marks{Mark::new_band});
    }
    EXPECT_EQ(_hl.alive(), WsjtxHighlights::MAX_ALIVE);
    EXPECT_EQ(cleared(), 5);  // the five decoded longest ago
    EXPECT_EQ(_sent[WsjtxHighlights::MAX_ALIVE].h.call, OptText(QStringLiteral("K0ABC")));

    // Half of them heard again later; the rest age out.
    _now += WsjtxHighlights::AGE_OUT_MS - 60000;
    for (int i = 55; i < WsjtxHighlights::MAX_ALIVE + 5; ++i)
        _hl.on_station(_rig1, QStringLiteral("K%1ABC").arg(i), Marks{Mark::new_band});
    _now += 61000;
    _hl.age_out();
    EXPECT_EQ(_hl.alive(), 50);

    _hl.clear_all();
    EXPECT_EQ(_hl.alive(), 0);
    EXPECT_EQ(cleared(), 5 + 50 + 50);
}

TEST_F(Highlights, SwitchedOffOrAMarkNotShown) {
    _hl.on_station(_rig1, QStringLiteral("F5AAA"), Marks{Mark::unconfirmed});
    _hl.set_marks_shown(Marks{Mark::new_dxcc, Mark::new_band});
    EXPECT_EQ(_hl.alive(), 0);  // its mark is no longer shown: cleared
    _hl.on_station(_rig1, QStringLiteral("F5BBB"), Marks{Mark::worked_before});
    EXPECT_EQ(_hl.alive(), 0);
    _hl.on_station(_rig1, QStringLiteral("F5CCC"), Marks{Mark::new_band, Mark::unconfirmed});
    EXPECT_EQ(_hl.alive(), 1);
    const std::size_t before = _sent.size();
    _hl.set_enabled(false);
    EXPECT_EQ(_hl.alive(), 0);
    EXPECT_EQ(_sent.size(), before + 1);
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{Mark::new_dxcc});
    EXPECT_EQ(_sent.size(), before + 1);  // nothing while off
}

TEST_F(Highlights, ColoursPerMarkResentToTheStationsAlive) {
    _hl.on_station(_rig1, QStringLiteral("JA1ABC"), Marks{Mark::new_dxcc});
    _hl.on_station(_rig1, QStringLiteral("F5AAA"), Marks{Mark::worked_before});
    ASSERT_EQ(_sent.size(), 2u);
    // A light and a dark colour of the operator's; the text reads on each.
    _hl.set_colours({{Mark::new_dxcc, QColor("#FFFF00")}, {Mark::worked_before, QColor("#000080")}});
    ASSERT_EQ(_sent.size(), 4u);
    const struct {
        const char* call;
        WsjtxColor background;
        WsjtxColor foreground;
    } cases[] = {
        {"JA1ABC", WsjtxColor::rgb(255, 255, 0), WsjtxColor::rgb(0, 0, 0)},
        {"F5AAA", WsjtxColor::rgb(0, 0, 128), WsjtxColor::rgb(255, 255, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        bool found = false;
        for (std::size_t i = 2; i < _sent.size(); ++i) {
            if (_sent[i].h.call != OptText(QString::fromLatin1(c.call))) continue;
            found = true;
            EXPECT_EQ(_sent[i].h.background, c.background);
            EXPECT_EQ(_sent[i].h.foreground, c.foreground);
        }
        EXPECT_TRUE(found);
    }
    // The same colours again: nothing to send. A mark without a colour of
    // its own keeps the default.
    _hl.set_colours({{Mark::new_dxcc, QColor("#FFFF00")}, {Mark::worked_before, QColor("#000080")}});
    EXPECT_EQ(_sent.size(), 4u);
    _hl.on_station(_rig2, QStringLiteral("K1ABC"), Marks{Mark::new_grid});
    ASSERT_EQ(_sent.size(), 5u);
    EXPECT_EQ(_sent[4].h.background, highlight_background(Mark::new_grid));
    EXPECT_EQ(_sent[4].h.foreground, highlight_foreground(Mark::new_grid));
    // Back to the defaults.
    _hl.set_colours({});
    ASSERT_EQ(_sent.size(), 8u);
    EXPECT_EQ(_hl.alive(), 3);
}

}  // namespace
}  // namespace vantrel
