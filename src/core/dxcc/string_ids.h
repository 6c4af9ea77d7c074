#pragma once
// Small flat hash tables for the DXCC look-up and the worked-before index:
// byte strings to dense ids (StringIds) and a set of 64-bit keys (KeySet).
// Open addressing with linear probing over power-of-two tables; every
// string lives in one shared buffer. Not thread-safe for writing: fill on
// one thread, then read from any.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Interns byte strings: the first string added gets id 0, the next new one
// 1, and so on. Looking up never allocates.
class StringIds {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    // The id of `s`, adding it when new.
    std::uint32_t intern(std::string_view s);
    // The id of `s`, or NONE.
    std::uint32_t find(std::string_view s) const;
    std::string_view text(std::uint32_t id) const;
    std::size_t size() const { return _offsets.empty() ? 0 : _offsets.size() - 1; }
    void reserve(std::size_t strings, std::size_t bytes);
    // Heap bytes held (benchmarks).
    std::size_t heap_bytes() const;

private:
    static std::uint64_t _hash(std::string_view s);
    void _grow();
    // Per slot: the high 32 bits of the string's hash, then id + 1 (0 is
    // empty); the hash bits spare most look-ups a visit to the string.
    std::vector<std::uint64_t> _slots;
    std::vector<std::uint32_t> _offsets;  // start of each string in _pool, plus the end
    std::string _pool;
};

// A set of 64-bit keys (any value but ~0).
class KeySet {
public:
    // True when the key was new.
    bool insert(std::uint64_t key);
    bool contains(std::uint64_t key) const;
    std::size_t size() const { return _count; }
    void reserve(std::size_t keys);
    std::size_t heap_bytes() const { return _slots.capacity() * sizeof(std::uint64_t); }

private:
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
    void _rehash(std::size_t slots);
    std::vector<std::uint64_t> _slots;
    std::size_t _count = 0;
};

}  // namespace vantrel
