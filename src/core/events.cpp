#include "core/events.h"

#include <utility>

namespace vantrel {

EventQueue::EventQueue(std::size_t max_backlog) : max_backlog_(max_backlog) {}

EventQueue::Lane EventQueue::lane_of(const AppEvent& event) {
    const WsjtxMessage* m = std::get_if<WsjtxMessage>(&event);
    if (!m) return KEPT;  // a worker's result
    switch (m->type) {
    case TYPE_QSO_LOGGED: return KEPT;
    case TYPE_STATUS: return STATUS;
    case TYPE_DECODE: return DECODE;
    default: return OTHER;
    }
}

void EventQueue::drop_one_for(Lane incoming) {
    Lane victim = LANES;
    if (incoming == STATUS && !lanes_[STATUS].empty()) {
        victim = STATUS;
    } else {
        for (Lane l : {DECODE, OTHER, STATUS}) {
            if (!lanes_[l].empty()) {
                victim = l;
                break;
            }
        }
    }
    if (victim == LANES) return;
    lanes_[victim].pop_front();
    --backlog_;
    ++dropped_;
}

void EventQueue::put(AppEvent event) {
    const Lane lane = lane_of(event);
    std::lock_guard lock(mutex_);
    if (lane != KEPT) {
        if (max_backlog_ == 0) {
            ++dropped_;
            return;
        }
        while (backlog_ >= max_backlog_) drop_one_for(lane);
        ++backlog_;
    }
    lanes_[lane].push_back(Item{next_seq_++, std::move(event)});
}

std::optional<AppEvent> EventQueue::try_take() {
    std::lock_guard lock(mutex_);
    Lane first = LANES;
    for (int l = 0; l < LANES; ++l) {
        if (lanes_[l].empty()) continue;
        if (first == LANES || lanes_[l].front().seq < lanes_[first].front().seq) first = Lane(l);
    }
    if (first == LANES) return std::nullopt;
    AppEvent e = std::move(lanes_[first].front().event);
    lanes_[first].pop_front();
    if (first != KEPT) --backlog_;
    return e;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return lanes_[KEPT].size() + backlog_;
}

std::uint64_t EventQueue::take_dropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, 0);
}

}  // namespace vantrel
