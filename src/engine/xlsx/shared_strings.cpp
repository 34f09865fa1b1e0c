/*
 * Gives each distinct text a number in order of first use. An open-addressing table of slots, each
 * holding text number + 1 with 0 marking a free slot, finds texts again by linear probing. intern
 * and intern_copy hash the text, find its slot, and either return the number already there or add
 * a new entry.
 */
#include "shared_strings.hpp"

#include <cstring>

namespace brindel::xlsx {

namespace {

// 64-bit FNV-1a over 8 bytes at a time would need care at the tail; this
// mixes word by word and finishes with a multiply-shift.
uint64_t hash_text(std::string_view t) noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ t.size();
    const char* p = t.data();
    size_t n = t.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    // The last 0 to 7 bytes fill the low bytes of a zeroed word, and the length in the seed tells
    // apart texts that differ only by trailing zero bytes.
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

}  // namespace

// A power of two, so masking with size - 1 replaces a modulo; grow keeps that by doubling.
SharedStrings::SharedStrings() : slots_(1024, 0) {}

void SharedStrings::expect(size_t n) {
    // Texts longer than 4 GiB cannot reach a cell; the number is a bound.
    if (n > entries_.capacity()) entries_.reserve(n);
}

void SharedStrings::grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    size_t mask = bigger.size() - 1;
    for (uint32_t s : slots_) {
        if (!s) continue;
        size_t i = entries_[s - 1].hash & mask;
        while (bigger[i]) i = (i + 1) & mask;
        bigger[i] = s;
    }
    slots_.swap(bigger);
}

size_t SharedStrings::find(std::string_view t, uint32_t h) const noexcept {
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (uint32_t s = slots_[i]) {
        const Entry& e = entries_[s - 1];
        if (e.hash == h && e.size == t.size() && std::memcmp(e.data, t.data(), t.size()) == 0)
            return i;
        i = (i + 1) & mask;
    }
    return i;
}

uint32_t SharedStrings::add(size_t slot, std::string_view t, uint32_t h) {
    uint32_t n = static_cast<uint32_t>(entries_.size());
    entries_.push_back(Entry{t.data(), static_cast<uint32_t>(t.size()), h});
    slots_[slot] = n + 1;
    // With 1024 slots, adding the 512th entry gives (512 + 1) * 2 = 1026 > 1024, so the table
    // grows; staying under half full guarantees find meets a free slot.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    return n;
}

uint32_t SharedStrings::intern(std::string_view t) {
    ++references_;
    uint32_t h = static_cast<uint32_t>(hash_text(t) >> 32);
    size_t i = find(t, h);
    // Duplicates still count toward references_ and get their first number back.
    if (slots_[i]) return slots_[i] - 1;
    return add(i, t, h);
}

uint32_t SharedStrings::intern_copy(std::string_view t) {
    ++references_;
    uint32_t h = static_cast<uint32_t>(hash_text(t) >> 32);
    size_t i = find(t, h);
    if (slots_[i]) return slots_[i] - 1;
    // The deque keeps earlier copies in place as it grows, so stored pointers stay valid.
    copies_.emplace_back(t);
    return add(i, copies_.back(), h);
}

}  // namespace brindel::xlsx
