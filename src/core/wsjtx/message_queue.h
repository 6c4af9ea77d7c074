#pragma once
// The queue between the WSJT-X receiver thread and the GUI thread: the
// receiver thread puts every decoded message, only the GUI thread takes,
// in order of arrival.
//
// Bounded against floods, by priority (lane_of):
//   kept:   what must never be lost: the logged QSOs (QSOLogged,
//           LoggedADIF) and WSJT-X's Close; never dropped.
//   status: Status (the radio bar's state).
//   other:  every other message (Heartbeat, Clear, ...).
//   decode: Decode, the bulk of any flood.
// Status, other and decode messages count towards a backlog limit; a
// message that arrives while the backlog is full makes room by dropping, in
// this order: the oldest queued Status when the new one is a Status too (the
// radio bar only needs the latest), the oldest queued Decode, the oldest
// other message, the oldest Status. So a flood of decodes only ever drops
// decodes. What was dropped is counted until the GUI thread asks
// (take_dropped).
//
// Putting never waits beyond the short lock and costs O(1).

#include "core/wsjtx/messages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vantrel {

class MessageQueue {
public:
    // Messages that may wait at once besides the kept ones. Several times a
    // busy band's burst (about 50 decodes every 15 s), little memory.
    static constexpr std::size_t DEFAULT_MAX_BACKLOG = 5000;

    explicit MessageQueue(std::size_t max_backlog = DEFAULT_MAX_BACKLOG);

    void put(WsjtxMessage message);
    // Called by put() (on the putting thread, outside the lock) when a
    // message arrives at an empty queue: the owner's cue to drain it. Set
    // before any thread puts.
    void set_wake(std::function<void()> wake) { _wake = std::move(wake); }
    std::optional<WsjtxMessage> try_take();
    std::size_t size() const;
    // Messages dropped since the last call; resets the count.
    std::uint64_t take_dropped();
    // Whether a Decode put now would only push out a queued decode (the
    // backlog is full and holds decodes): the receiver then drops decodes
    // unread and counts them here (count_dropped).
    bool decodes_overflowing() const;
    void count_dropped(std::uint64_t n);
    std::size_t max_backlog() const { return _max_backlog; }

    // One lane per priority, from kept (never dropped) to decode (dropped
    // first); a sequence number restores the order of arrival across the
    // lanes.
    enum Lane { KEPT, STATUS, OTHER, DECODE, LANES };
    // The lane a message of that type waits in.
    static Lane lane_of(MessageType type);

private:
    struct Item {
        std::uint64_t seq;
        WsjtxMessage message;
    };
    void _drop_one_for(Lane incoming);

    mutable std::mutex _mutex;
    std::deque<Item> _lanes[LANES];
    std::uint64_t _next_seq = 0;
    std::size_t _backlog = 0;  // items in STATUS, DECODE and OTHER
    std::uint64_t _dropped = 0;
    std::size_t _max_backlog;
    std::function<void()> _wake;
};

}  // namespace vantrel
