// The one repeated-name check of the readers that write as they read: every repeat is found,
// however many names came before it, and names that differ anywhere (past 16 bytes, in length
// only, by a NUL) are told apart.

#include "wexlib/json/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MemberNames, RepeatsAreFoundAndDistinctNamesPass) {
    const std::string head(16, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> names;
    };
    std::vector<Case> cases = {
        {"short names of each key width", {"", "a", "ab", "abc", "abcd", "abcde", "abcdefgh", "abcdefghi"}},
        {"a length apart", {"a", std::string("a\0", 2), std::string("a\0\0", 3), head, head + '\0'}},
        {"past the first 16 bytes", {head + "x", head + "y", head + "xy", head + "yx", head + std::string(40, 'z')}},
        {"the last of 8 to 16 bytes", {"abcdefghij", "abcdefghik", "bbcdefghij", "abcdefghijklmnop"}},
    };
    Case many {"beyond the inline names and every growth", {}};
    for (int i = 0; i < 100000; ++i)
        many.names.push_back("n" + std::to_string(i));
    cases.push_back(std::move(many));
    for (const Case& c : cases) {
        wexlib::MemberNames names;
        for (const std::string& name : c.names)
            EXPECT_TRUE(names.add(name)) << c.what << ": " << name;
        // Each again, in reverse: every one is a repeat now.
        for (auto name = c.names.rbegin(); name != c.names.rend(); ++name)
            EXPECT_FALSE(names.add(*name)) << c.what << ": " << *name;
    }
}

} // namespace
