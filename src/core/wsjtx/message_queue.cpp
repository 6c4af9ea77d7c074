/*
 * Keeps waiting messages in one deque per priority lane, sheds droppable ones at the backlog limit
 * and hands the rest out in order of arrival. put() numbers each message it stores, and try_take()
 * uses those numbers to merge the lanes again. One mutex guards lanes and counters; _backlog must
 * change with every push to or pop from a lane other than KEPT.
 */
#include "core/wsjtx/message_queue.h"

#include <utility>

namespace vantrel {

MessageQueue::MessageQueue(std::size_t max_backlog) : _max_backlog(max_backlog) {}

MessageQueue::Lane MessageQueue::lane_of(MessageType type) {
    switch (type) {
    case MessageType::qso_logged:
    case MessageType::logged_adif:
    case MessageType::close: return KEPT;
    case MessageType::status: return STATUS;
    case MessageType::decode: return DECODE;
    default: return OTHER;
    }
}

void MessageQueue::_drop_one_for(Lane incoming) {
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
    // Not reached from put(): a _backlog at or above a non-zero limit means one of these lanes
    // holds a message, so the loop there ends.
    if (victim == LANES) return;
    _lanes[victim].pop_front();
    --_backlog;
    ++_dropped;
}

void MessageQueue::put(WsjtxMessage message) {
    const Lane lane = lane_of(message.type);
    bool was_empty = false;
    {
        std::lock_guard lock(_mutex);
        was_empty = _lanes[KEPT].empty() && _backlog == 0;
        if (lane != KEPT) {
            if (_max_backlog == 0) {
                ++_dropped;
                return;
            }
            while (_backlog >= _max_backlog) _drop_one_for(lane);
            ++_backlog;
        }
        _lanes[lane].push_back(Item{_next_seq++, std::move(message)});
    }
    // Only a put into an empty queue wakes, so the owner must take until try_take() returns
    // nothing.
    if (was_empty && _wake) _wake();
}

std::optional<WsjtxMessage> MessageQueue::try_take() {
    std::lock_guard lock(_mutex);
    Lane first = LANES;
    for (int l = 0; l < LANES; ++l) {
        if (_lanes[l].empty()) continue;
        // Each lane is in order of seq, so comparing the fronts is enough: KEPT at 7 and DECODE at
        // 5 gives DECODE.
        if (first == LANES || _lanes[l].front().seq < _lanes[first].front().seq) first = Lane(l);
    }
    if (first == LANES) return std::nullopt;
    WsjtxMessage m = std::move(_lanes[first].front().message);
    _lanes[first].pop_front();
    if (first != KEPT) --_backlog;
    return m;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(_mutex);
    return _lanes[KEPT].size() + _backlog;
}

bool MessageQueue::decodes_overflowing() const {
    std::lock_guard lock(_mutex);
    return _max_backlog == 0 || (_backlog >= _max_backlog && !_lanes[DECODE].empty());
}

void MessageQueue::count_dropped(std::uint64_t n) {
    std::lock_guard lock(_mutex);
    _dropped += n;
}

std::uint64_t MessageQueue::take_dropped() {
    std::lock_guard lock(_mutex);
    return std::exchange(_dropped, 0);
}

}  // namespace vantrel
