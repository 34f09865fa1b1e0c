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
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

}  // namespace

SharedStrings::SharedStrings() : offsets_{0}, slots_(1024, 0) {}

void SharedStrings::grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    size_t mask = bigger.size() - 1;
    for (uint32_t s : slots_) {
        if (!s) continue;
        size_t i = hashes_[s - 1] & mask;
        while (bigger[i]) i = (i + 1) & mask;
        bigger[i] = s;
    }
    slots_.swap(bigger);
}

uint32_t SharedStrings::intern(std::string_view t) {
    ++references_;
    uint32_t h = static_cast<uint32_t>(hash_text(t) >> 32);
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (uint32_t s = slots_[i]) {
        if (hashes_[s - 1] == h && at(s - 1) == t) return s - 1;
        i = (i + 1) & mask;
    }
    uint32_t n = static_cast<uint32_t>(hashes_.size());
    bytes_.append(t);
    offsets_.push_back(bytes_.size());
    hashes_.push_back(h);
    slots_[i] = n + 1;
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    return n;
}

}  // namespace brindel::xlsx
