// The texts of the service's error answers, from hostile bodies: the cut of a long text falls
// between characters, and a message that is empty once cleaned gives the status.

#include "qbo/errors.hpp"
#include "qbo/faults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string hostile(const std::string& name) {
    std::ifstream in(std::string(VARMO_TESTDATA_DIR) + "/hostile/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string message_of(long status, const std::string& body) {
    try {
        qbo::raise_failure(status, qbo::read_fault(body), "");
    } catch (const qbo::QboError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

bool is_valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(FaultText, ALongPageIsCutBetweenCharacters) {
    const std::string message = message_of(500, hostile("F7-page-cut-utf8.html"));
    EXPECT_TRUE(is_valid_utf8(message)) << message;
    EXPECT_EQ(message.substr(message.size() - 3), "...");
}

// A reference that is not one (a surrogate, a digit of another base) stays as typed; a page
// of many '&' is read at once.
TEST(FaultText, InvalidCharacterReferencesAreKeptAsTyped) {
    const std::string message = message_of(400, hostile("F7-xml-entities.xml"));
    EXPECT_EQ(message.find("\xed\xa0\x80"), std::string::npos) << message;
    EXPECT_EQ(message.find('\x01'), std::string::npos) << message;
    EXPECT_NE(message.find("&#1a;"), std::string::npos) << message;
    const std::string page = "<p>" + std::string(1 << 20, '&');
    EXPECT_EQ(message_of(500, page).rfind("HTTP status 500", 0), 0u);
}

// A Message of one NUL byte: no NUL reaches the abort line, which is never empty.
TEST(FaultText, AMessageOfNulBytesNeverGivesAnEmptyLine) {
    const std::string bin = hostile("F8-fault-nul-message.bin");
    for (const std::string& body : {hostile("F8-nul-message.xml"), bin.substr(2),
                                    std::string("<IntuitResponse><Fault><Error code=\"1\"><Message>") + '\0' +
                                        "</Message></Error></Fault></IntuitResponse>"}) {
        const std::string message = message_of(400, body);
        EXPECT_EQ(message.find('\0'), std::string::npos);
        EXPECT_EQ(message.rfind("HTTP status 400", 0), 0u) << message;
    }
}

} // namespace
