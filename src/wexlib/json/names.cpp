/*
 * Finds repeated names in one object by comparing fixed-size keys instead of the names. add makes
 * the key, scans a short inline array for the first few, then switches to a hash table that insert
 * probes and grow doubles. count_ runs on across both stages.
 */
#include "wexlib/json/names.hpp"

#include <algorithm>
#include <cstring>

namespace wexlib {

MemberNames::Key MemberNames::key_of(std::string_view name) {
    // Up to 16 bytes the key is the name itself: its first and last 8 bytes (or 4, or each)
    // with its length; a longer name adds a hash of the rest. Fixed-size copies only.
    const char* const p = name.data();
    const std::size_t n = name.size();
    Key key {{0, 0}, n};
    if (n >= 8) {
        std::memcpy(&key.head[0], p, 8);
        // For 11 bytes this loads bytes 3 to 10, overlapping the first load; past 16 the min holds
        // it at bytes 8 to 15.
        std::memcpy(&key.head[1], p + std::min<std::size_t>(n, 16) - 8, 8);
    } else if (n >= 4) {
        std::uint32_t first = 0, last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        key.head[0] = first;
        key.head[1] = last;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            key.head[0] |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    if (n > 16) {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (const char c : name.substr(16))
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        key.rest ^= hash << 8;
    }
    return key;
}

bool MemberNames::add(std::string_view name) {
    const Key key = key_of(name);
    if (count_ < INLINE) {
        for (std::size_t i = 0; i < count_; ++i)
            if (inline_[i] == key) return false;
        inline_[count_++] = key;
        return true;
    }
    if (table_.empty()) {
        table_.assign(4 * INLINE, Slot {});
        // The inline array is full here, and its keys are already in count_.
        for (const Key& seen : inline_)
            insert(seen);
    }
    if (!insert(key)) return false;
    // The 17th name gives 34 > 32 and doubles the table; insert's unbounded probe needs a free
    // slot to stop.
    if (++count_ * 2 > table_.size()) grow();
    return true;
}

bool MemberNames::insert(const Key& key) {
    std::uint64_t mixed = (key.head[0] * 0x9E3779B97F4A7C15ull) ^ (key.head[1] * 0xC2B2AE3D27D4EB4Full) ^
                          (key.rest * 0x165667B19E3779F9ull);
    // The mask keeps only low bits, so high ones are folded down.
    mixed ^= mixed >> 29;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(mixed) & mask;; i = (i + 1) & mask) {
        Slot& slot = table_[i];
        if (!slot.used) {
            slot = Slot {key, true};
            return true;
        }
        if (slot.key == key) return false;
    }
}

void MemberNames::grow() {
    std::vector<Slot> old(table_.size() * 2, Slot {});
    old.swap(table_);
    // A key's slot depends on the table size, so each is placed again.
    for (const Slot& slot : old)
        if (slot.used) insert(slot.key);
}

} // namespace wexlib
