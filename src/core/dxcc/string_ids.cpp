/*
 * Implements two insert-only hash tables whose slot arrays stay at most half full, so a linear
 * probe ends at an empty slot. StringIds appends the bytes of a new string to the pool and records
 * where they end; the slot leads from hash to id, and the id leads through the offsets to the
 * bytes. KeySet keeps its keys directly in the slots. Growth rebuilds the slots but leaves ids
 * unchanged, so callers may store them.
 */
#include "core/dxcc/string_ids.h"

#include <cstring>

namespace vantrel {

namespace {

// The power of two lets callers mask a hash instead of dividing it: 8 entries give 16 slots, 9
// give 32.
std::size_t table_size_for(std::size_t count) {
    // At most half full.
    std::size_t n = 16;
    while (n < count * 2) n <<= 1;
    return n;
}

std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

}  // namespace

std::uint64_t StringIds::_hash(std::string_view s) {
    // FNV-1a over the bytes, then a final mix so that the low bits spread.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

void StringIds::reserve(std::size_t strings, std::size_t bytes) {
    _offsets.reserve(strings + 1);
    _pool.reserve(bytes);
    // A slot keeps just the high half of the hash while its position comes from the low bits, so a
    // larger table has to hash each string again from the pool.
    if (_slots.size() < table_size_for(strings)) {
        const std::size_t keep = size();
        _slots.assign(table_size_for(strings), 0);
        const std::size_t mask = _slots.size() - 1;
        for (std::uint32_t id = 0; id < keep; ++id) {
            const std::uint64_t h = _hash(text(id));
            std::size_t i = static_cast<std::size_t>(h) & mask;
            while (_slots[i] != 0) i = (i + 1) & mask;
            _slots[i] = (h & 0xFFFFFFFF00000000ULL) | (id + 1);
        }
    }
}

// Passing the slot count as the string count doubles the table: 16 slots become 32. An empty table
// starts at 16.
void StringIds::_grow() { reserve(_slots.empty() ? 8 : _slots.size(), _pool.size()); }

std::uint32_t StringIds::find(std::string_view s) const {
    if (_slots.empty()) return NONE;
    const std::size_t mask = _slots.size() - 1;
    const std::uint64_t h = _hash(s);
    const std::uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (;;) {
        const std::uint64_t v = _slots[i];
        if (v == 0) return NONE;
        // Different strings can share these 32 bits, so length and bytes still decide.
        if ((v & 0xFFFFFFFF00000000ULL) == tag) {
            const auto id = static_cast<std::uint32_t>(v) - 1;
            const std::uint32_t begin = _offsets[id];
            const std::uint32_t len = _offsets[id + 1] - begin;
            if (len == s.size() && std::memcmp(_pool.data() + begin, s.data(), len) == 0) return id;
        }
        i = (i + 1) & mask;
    }
}

std::uint32_t StringIds::intern(std::string_view s) {
    const std::uint32_t found = find(s);
    if (found != NONE) return found;
    // The leading 0 is the start of string 0. After "K1" and "DL1" the offsets are 0, 2, 5 and
    // size() is 2.
    if (_offsets.empty()) _offsets.push_back(0);
    // Growing must come before the mask is taken, as it changes the slot count.
    if ((size() + 1) * 2 > _slots.size()) _grow();
    const auto id = static_cast<std::uint32_t>(size());
    _pool.append(s.data(), s.size());
    _offsets.push_back(static_cast<std::uint32_t>(_pool.size()));
    const std::size_t mask = _slots.size() - 1;
    const std::uint64_t h = _hash(s);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (_slots[i] != 0) i = (i + 1) & mask;
    _slots[i] = (h & 0xFFFFFFFF00000000ULL) | (id + 1);
    return id;
}

// The id must be one this table handed out, as it is not checked. The view points into the pool,
// so it must not be kept across a later intern or reserve that may move the buffer.
std::string_view StringIds::text(std::uint32_t id) const {
    const std::uint32_t begin = _offsets[id];
    return std::string_view(_pool.data() + begin, _offsets[id + 1] - begin);
}

std::size_t StringIds::heap_bytes() const {
    return _slots.capacity() * sizeof(std::uint64_t) + _offsets.capacity() * sizeof(std::uint32_t) +
           _pool.capacity();
}

void KeySet::_rehash(std::size_t slots) {
    std::vector<std::uint64_t> old;
    old.swap(_slots);
    _slots.assign(slots, EMPTY);
    const std::size_t mask = slots - 1;
    for (std::uint64_t k : old) {
        if (k == EMPTY) continue;
        std::size_t i = static_cast<std::size_t>(mix(k)) & mask;
        while (_slots[i] != EMPTY) i = (i + 1) & mask;
        _slots[i] = k;
    }
}

void KeySet::reserve(std::size_t keys) {
    if (_slots.size() < table_size_for(keys)) _rehash(table_size_for(keys));
}

bool KeySet::insert(std::uint64_t key) {
    // The check runs before the probe, so even a first insert finds slots and a free one to stop
    // at.
    if ((_count + 1) * 2 > _slots.size()) _rehash(table_size_for(_count + 1));
    const std::size_t mask = _slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(mix(key)) & mask;
    while (_slots[i] != EMPTY) {
        if (_slots[i] == key) return false;
        i = (i + 1) & mask;
    }
    _slots[i] = key;
    ++_count;
    return true;
}

bool KeySet::contains(std::uint64_t key) const {
    if (_slots.empty()) return false;
    const std::size_t mask = _slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(mix(key)) & mask;
    while (_slots[i] != EMPTY) {
        if (_slots[i] == key) return true;
        i = (i + 1) & mask;
    }
    return false;
}

}  // namespace vantrel
