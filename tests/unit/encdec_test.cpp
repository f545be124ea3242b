/*
 * Checks Fernet encryption and the PKCE helpers against published vectors, against their own round
 * trips and against Python's cryptography package. Vectors with a fixed time and IV go through
 * detail::encrypt_with, which makes the token predictable; other tests mostly seal with encrypt or
 * confuse and open with decrypt. Refusal shows as std::nullopt, which the tests keep apart from a
 * successfully opened empty text. The helpers at the top read the vector files, turn their times
 * into epoch seconds and run the Python side through a shell.
 */
#include "wexlib/encdec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <unistd.h>

namespace encdec = wexlib::encdec;

namespace {

// 44 characters of URL-safe Base64, the last one padding, which is the length of a 32-byte key.
const std::string KEY = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

nlohmann::json read_vectors(const std::string& name) {
    std::ifstream in(std::string(VARMO_TESTDATA_DIR) + "/fernet/" + name);
    // A failed open is recorded here without stopping; the parse of the unreadable stream then
    // throws, which ends the test.
    EXPECT_TRUE(in) << name;
    return nlohmann::json::parse(in);
}

// Seconds since the epoch of an ISO 8601 time such as 1985-10-26T01:20:00-07:00.
std::uint64_t epoch_seconds(const std::string& text) {
    int y, mo, d, h, mi, s, oh, om;
    char sign;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om), 9);
    // Days from civil date (proleptic Gregorian).
    y -= mo <= 2;
    // January and February were just counted with the previous year, so a leap day falls at the
    // end of a year. An era is 400 years, or 146097 days.
    const long era = y / 400;
    const long yoe = y - era * 400;
    // Day of a year that starts on 1 March, from 0. For 26 October the month index is 7, (153 * 7
    // + 2) / 5 gives 214, and 214 + 26 - 1 is 239.
    const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 1985-10-26, era 4
    // and doe 140857 give day 5777.
    const long days = era * 146097 + doe - 719468;
    // The offset is subtracted below, so -07:00 becomes -25200 and moves the time seven hours
    // later, to UTC.
    const long offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    return static_cast<std::uint64_t>(days * 86400 + h * 3600 + mi * 60 + s - offset);
}

std::string unescape_cli(std::string text) {
    // Ends because each pass removes one "%3D" and the "=" put in its place cannot form another.
    for (std::size_t at; (at = text.find("%3D")) != std::string::npos;)
        text.replace(at, 3, "=");
    return text;
}

// Output of a shell command line whose words are all Base64 or plain words.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    // A line longer than the buffer arrives over several passes and is joined again here.
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace

TEST(Fernet, MatchesPublishedVectors) {
    for (const auto& v : read_vectors("generate.json")) {
        unsigned char iv[16];
        for (int i = 0; i < 16; ++i)
            iv[i] = v["iv"][i].get<unsigned char>();
        EXPECT_EQ(encdec::detail::encrypt_with(v["secret"], v["src"], epoch_seconds(v["now"]), iv),
                  v["token"].get<std::string>());
    }
    for (const auto& v : read_vectors("verify.json"))
        EXPECT_EQ(encdec::decrypt(v["secret"], v["token"]), v["src"].get<std::string>());

    // These two tokens are bad only by their time. decrypt is given neither a clock nor a
    // lifetime, so they are left out.
    const std::set<std::string> age_only = {"far-future TS (unacceptable clock skew)", "expired TTL"};
    int applied = 0;
    for (const auto& v : read_vectors("invalid.json")) {
        if (age_only.count(v["desc"])) continue;
        ++applied;
        EXPECT_EQ(encdec::decrypt(v["secret"], v["token"]), std::nullopt) << v["desc"];
    }
    // Guards the loop itself: a shortened file or a reworded description would change the count.
    EXPECT_EQ(applied, 6);
}

TEST(Fernet, PortTokenHasTheCliShapeAndOpens) {
    std::set<std::string> seen;
    // 65535 appears twice so that the same text is sealed two times and must still give distinct
    // tokens.
    for (const int port : {1, 80, 8080, 65535, 65535}) {
        const std::string cli = encdec::confuse(KEY, std::to_string(port)).value();
        // A port fits one cipher block, so the token is 1 + 8 + 16 + 16 + 32 = 73 bytes, or 100
        // Base64 characters. Writing each of the two "=" as "%3D" adds four more.
        ASSERT_EQ(cli.size(), 104u) << cli;
        EXPECT_EQ(cli.substr(98), "%3D%3D");
        EXPECT_EQ(
            cli.substr(0, 98).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
        EXPECT_EQ(encdec::decrypt(KEY, unescape_cli(cli)), std::to_string(port));
        EXPECT_TRUE(seen.insert(cli).second) << "two seals of one port gave the same token";
    }
}

TEST(Fernet, MalformedKeysFailToEncrypt) {
    const std::string good = KEY;
    const std::vector<std::string> bad_keys = {
        "",
        good.substr(0, 43),                             // one character short
        good + "A",                                     // one too many
        "cw+0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=", // standard-alphabet "+"
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e!=",
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4A", // 33 bytes, no padding
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4==",  // 31 bytes
    };
    for (const auto& key : bad_keys) {
        EXPECT_EQ(encdec::encrypt(key, "8080"), std::nullopt) << key;
        EXPECT_EQ(encdec::confuse(key, "8080"), std::nullopt) << key;
        // The token is made with the good key, so the bad key is what makes decrypt fail.
        EXPECT_EQ(encdec::decrypt(key, encdec::encrypt(good, "8080").value()), std::nullopt) << key;
    }
}

TEST(Fernet, DecryptRefusesForeignAlteredAndNonUtf8Tokens) {
    const std::string token = encdec::encrypt(KEY, "54321").value();
    ASSERT_EQ(token.size(), 100u);
    EXPECT_EQ(encdec::decrypt(encdec::gen_key(), token), std::nullopt);
    // Every single-character change is caught (the last two are the padding).
    for (std::size_t i = 0; i < 98; ++i) {
        std::string altered = token;
        // The last data character carries four spare bits. When it is 'A', changing it to 'B'
        // touches only those, so this also expects decoding to be strict about them.
        altered[i] = altered[i] == 'A' ? 'B' : 'A';
        EXPECT_EQ(encdec::decrypt(KEY, altered), std::nullopt) << i;
    }
    // 96 characters are whole Base64 groups, so the cut text still decodes, but the last byte of
    // the HMAC is gone.
    EXPECT_EQ(encdec::decrypt(KEY, token.substr(0, 96)), std::nullopt);
    EXPECT_EQ(encdec::decrypt(KEY, ""), std::nullopt);
    EXPECT_EQ(encdec::decrypt(KEY, encdec::encrypt(KEY, "bad \xff byte").value()), std::nullopt);
    // These bytes encode a surrogate, U+D800, which UTF-8 does not allow. encrypt takes such text;
    // the refusal comes on opening.
    EXPECT_EQ(encdec::decrypt(KEY, encdec::encrypt(KEY, "\xed\xa0\x80").value()), std::nullopt);
    EXPECT_EQ(encdec::decrypt(KEY, encdec::encrypt(KEY, "Smith & S\xc3\xb6hne").value()), "Smith & S\xc3\xb6hne");
    EXPECT_EQ(encdec::decrypt(KEY, encdec::encrypt(KEY, "").value()), "");

    const unsigned char iv[16] = {};
    EXPECT_EQ(encdec::decrypt(KEY, encdec::detail::encrypt_with(KEY, "8080", 0, iv).value()), "8080")
        << "a token of any age opens";
}

TEST(Fernet, GeneratedKeysAreFreshAndWork) {
    const std::string a = encdec::gen_key();
    const std::string b = encdec::gen_key();
    EXPECT_NE(a, b);
    for (const auto& key : {a, b}) {
        ASSERT_EQ(key.size(), 44u);
        EXPECT_EQ(key.back(), '=');
        // 32 bytes leave two over after the groups of three, so there is exactly one padding
        // character.
        EXPECT_NE(key[42], '=');
        EXPECT_EQ(encdec::decrypt(key, encdec::encrypt(key, "12345").value()), "12345");
    }
}

// RFC 7636, appendix B; and a state or verifier is fresh each time, unpadded URL-safe text.
TEST(Pkce, ChallengeMatchesTheRfcAndRandomTextIsUrlSafe) {
    EXPECT_EQ(wexlib::encdec::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string a = wexlib::encdec::random_url_text(32), b = wexlib::encdec::random_url_text(32);
    // 32 random bytes make 44 Base64 characters with padding, 43 without.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

TEST(Fernet, InteroperatesWithPythonCryptography) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0 ||
        run(std::string(python) + " -c 'import cryptography.fernet; print(1)' 2>/dev/null") != "1")
        GTEST_SKIP() << "no python3 with the cryptography package";

    const std::string key = encdec::gen_key();
    // The single quote opened before "import sys" is closed by the piece each call appends. The
    // key and token can follow unquoted because their alphabet has no character special to the
    // shell.
    const std::string prefix = std::string(python) + " -c 'import sys; from cryptography.fernet import Fernet; "
                                                     "f = Fernet(sys.argv[1].encode()); ";
    const std::string theirs = run(prefix + "print(f.encrypt(sys.argv[2].encode()).decode())' " + key + " 49152");
    EXPECT_EQ(encdec::decrypt(key, theirs), "49152");
    const std::string ours = encdec::encrypt(key, "49153").value();
    EXPECT_EQ(run(prefix + "print(f.decrypt(sys.argv[2].encode()).decode())' " + key + " " + ours), "49153");
}
