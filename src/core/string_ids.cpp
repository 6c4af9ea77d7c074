/*
 * Gives each distinct string a small number and keeps sets of 64-bit keys, both in open-addressed
 * tables probed linearly. String bytes lie end to end in one pool, offsets_ marks where each
 * string begins and ends, and slots_ leads from a hash to an id. Interning looks a string up first
 * and adds it only when it is missing. Once allocated, both tables have power-of-two sizes and are
 * at most half full, so a probe reaches a free slot and stops.
 */
#include "core/string_ids.h"

#include <cstring>

namespace vantrel {

namespace {

// A power of two, so that hash & (size - 1) picks a slot: 8 entries give 16 slots, 9 give 32.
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

std::uint64_t StringIds::hash(std::string_view s) {
    // FNV-1a over the bytes, then a final mix so that the low bits spread.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

// A table already large enough stays as it is. Otherwise the old slots are dropped and each id is
// placed again by hashing its text, since a slot keeps only the upper half of the hash and not the
// low bits that choose its place.
void StringIds::reserve(std::size_t strings, std::size_t bytes) {
    offsets_.reserve(strings + 1);
    pool_.reserve(bytes);
    if (slots_.size() < table_size_for(strings)) {
        const std::size_t keep = size();
        slots_.assign(table_size_for(strings), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < keep; ++id) {
            const std::uint64_t h = hash(text(id));
            std::size_t i = static_cast<std::size_t>(h) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            // The upper 32 bits hold the hash's upper half as a tag, the lower 32 the id plus one,
            // so that id 0 never looks like a free slot (0).
            slots_[i] = (h & 0xFFFFFFFF00000000ULL) | (id + 1);
        }
    }
}

// Passing the slot count as the string count doubles the table: 16 slots ask for 16 strings, which
// need 32.
void StringIds::grow() { reserve(slots_.empty() ? 8 : slots_.size(), pool_.size()); }

std::uint32_t StringIds::find(std::string_view s) const {
    if (slots_.empty()) return NONE;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t h = hash(s);
    const std::uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (;;) {
        const std::uint64_t v = slots_[i];
        if (v == 0) return NONE;
        // A different tag rules a string out without reading the pool; an equal one still needs
        // the length and byte check.
        if ((v & 0xFFFFFFFF00000000ULL) == tag) {
            const auto id = static_cast<std::uint32_t>(v) - 1;
            const std::uint32_t begin = offsets_[id];
            const std::uint32_t len = offsets_[id + 1] - begin;
            if (len == s.size() && std::memcmp(pool_.data() + begin, s.data(), len) == 0) return id;
        }
        i = (i + 1) & mask;
    }
}

std::uint32_t StringIds::intern(std::string_view s) {
    const std::uint32_t found = find(s);
    if (found != NONE) return found;
    if (offsets_.empty()) offsets_.push_back(0);
    // Grow before choosing the slot, because growing moves the entries. The ninth string turns 16
    // slots into 32.
    if ((size() + 1) * 2 > slots_.size()) grow();
    const auto id = static_cast<std::uint32_t>(size());
    pool_.append(s.data(), s.size());
    offsets_.push_back(static_cast<std::uint32_t>(pool_.size()));
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t h = hash(s);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (h & 0xFFFFFFFF00000000ULL) | (id + 1);
    return id;
}

// The view points into pool_, so it must not be kept past an intern that makes the pool
// reallocate. The id is not checked; it must be one that intern returned.
std::string_view StringIds::text(std::uint32_t id) const {
    const std::uint32_t begin = offsets_[id];
    return std::string_view(pool_.data() + begin, offsets_[id + 1] - begin);
}

std::size_t StringIds::heap_bytes() const {
    return slots_.capacity() * sizeof(std::uint64_t) + offsets_.capacity() * sizeof(std::uint32_t) +
           pool_.capacity();
}

// A key's place depends on the mask, so each one is placed anew. The old table held no key twice,
// so no comparison is needed.
void KeySet::rehash(std::size_t slots) {
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    slots_.assign(slots, EMPTY);
    const std::size_t mask = slots - 1;
    for (std::uint64_t k : old) {
        if (k == EMPTY) continue;
        std::size_t i = static_cast<std::size_t>(mix(k)) & mask;
        while (slots_[i] != EMPTY) i = (i + 1) & mask;
        slots_[i] = k;
    }
}

void KeySet::reserve(std::size_t keys) {
    if (slots_.size() < table_size_for(keys)) rehash(table_size_for(keys));
}

bool KeySet::insert(std::uint64_t key) {
    // Decided before the duplicate check, so a key already present can also enlarge the table. The
    // first insert gets its 16 slots here.
    if ((count_ + 1) * 2 > slots_.size()) rehash(table_size_for(count_ + 1));
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(mix(key)) & mask;
    while (slots_[i] != EMPTY) {
        if (slots_[i] == key) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = key;
    ++count_;
    return true;
}

bool KeySet::contains(std::uint64_t key) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(mix(key)) & mask;
    while (slots_[i] != EMPTY) {
        if (slots_[i] == key) return true;
        i = (i + 1) & mask;
    }
    return false;
}

}  // namespace vantrel
