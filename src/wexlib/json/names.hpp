#pragma once
// The one check for a repeated member name, shared by the readers that write as they read and
// so cannot take the last value of a repeated name (json/ondemand, json/pieces).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wexlib {

/// The names of one object as they come, in time linear in their number. A name need not stay
/// valid after add (each is kept as a fixed-size key).
class MemberNames {
public:
    /// Adds name; false when it was added before, and for the rare name over 16 bytes whose
    /// key (its first 16 bytes, its length and a hash of the rest) another has: a caller that
    /// declines on false then only reads that object the slower way.
    bool add(std::string_view name);

private:
    // The first 16 bytes, and the length with a hash of the bytes past them.
    struct Key {
        std::uint64_t head[2];
        std::uint64_t rest;
        bool operator==(const Key& other) const {
            return head[0] == other.head[0] && head[1] == other.head[1] && rest == other.rest;
        }
    };
    struct Slot {
        Key key;
        bool used;
    };
    static Key key_of(std::string_view name);
    // Adds key to the table (open addressing, at most half full); false when it is there.
    bool insert(const Key& key);
    void grow();

    static constexpr std::size_t INLINE = 8;
    Key inline_[INLINE] {};
    std::size_t count_ = 0;
    std::vector<Slot> table_;
};

} // namespace wexlib
