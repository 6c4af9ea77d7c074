/*
 * Sorts incoming events into one deque per priority under a single mutex, numbers each stored one
 * on arrival, and hands them back by comparing the numbers at the heads. put makes room before it
 * counts and stores a droppable message, and try_take takes that count back, so _backlog stays
 * equal to the summed length of the three droppable lanes.
 */
#include "core/events.h"

#include <utility>

namespace vantrel {

EventQueue::EventQueue(std::size_t max_backlog) : _max_backlog(max_backlog) {}

EventQueue::Lane EventQueue::lane_of(const AppEvent& event) {
    const WsjtxMessage* m = std::get_if<WsjtxMessage>(&event);
    if (!m) return KEPT;  // a worker's result
    switch (m->type) {
    case TYPE_QSO_LOGGED:
    case TYPE_LOGGED_ADIF:
    case TYPE_CLOSE: return KEPT;
    case TYPE_STATUS: return STATUS;
    case TYPE_DECODE: return DECODE;
    default: return OTHER;
    }
}

void EventQueue::_drop_one_for(Lane incoming) {
    Lane victim = LANES;
    if (incoming == STATUS && !_lanes[STATUS].empty()) {
        victim = STATUS;
    } else {
        for (Lane l : {DECODE, OTHER, STATUS}) {
            if (!_lanes[l].empty()) {
                victim = l;
                break;
            }
        }
    }
    // With _backlog at 1 or more one of the three lanes holds an item; if the count ran ahead of
    // the lanes, nothing would be removed here and the loop in put would not end.
    if (victim == LANES) return;
    _lanes[victim].pop_front();
    --_backlog;
    ++_dropped;
}

void EventQueue::put(AppEvent event) {
    const Lane lane = lane_of(event);
    std::lock_guard lock(_mutex);
    if (lane != KEPT) {
        // With a limit of 0 the loop below could never get under it.
        if (_max_backlog == 0) {
            ++_dropped;
            return;
        }
        while (_backlog >= _max_backlog) _drop_one_for(lane);
        ++_backlog;
    }
    _lanes[lane].push_back(Item{_next_seq++, std::move(event)});
}

std::optional<AppEvent> EventQueue::try_take() {
    std::lock_guard lock(_mutex);
    Lane first = LANES;
    for (int l = 0; l < LANES; ++l) {
        if (_lanes[l].empty()) continue;
        // Each lane is in ascending seq, so its head is its oldest: heads 7 in STATUS and 5 in
        // DECODE pick DECODE.
        if (first == LANES || _lanes[l].front().seq < _lanes[first].front().seq) first = Lane(l);
    }
    if (first == LANES) return std::nullopt;
    AppEvent e = std::move(_lanes[first].front().event);
    _lanes[first].pop_front();
    if (first != KEPT) --_backlog;
    return e;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(_mutex);
    return _lanes[KEPT].size() + _backlog;
}

bool EventQueue::decodes_overflowing() const {
    std::lock_guard lock(_mutex);
    return _max_backlog == 0 || (_backlog >= _max_backlog && !_lanes[DECODE].empty());
}

void EventQueue::count_dropped(std::uint64_t n) {
    std::lock_guard lock(_mutex);
    _dropped += n;
}

std::uint64_t EventQueue::take_dropped() {
    std::lock_guard lock(_mutex);
    return std::exchange(_dropped, 0);
}

}  // namespace vantrel
