/*
 * Seals texts into Fernet tokens and opens them again. Sealing encrypts the message, puts version,
 * time and IV in front, appends a MAC over all of that and encodes the whole as URL-safe Base64;
 * opening undoes these steps in reverse and checks the MAC before it decrypts. Both directions
 * take their keys from one 32-byte value and rely on the same byte offsets, so a change to the
 * layout must be made on both sides.
 */
#include "wexlib/encdec.hpp"

#include "wexlib/text_util.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace wexlib::encdec {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t TIME_SIZE = 8;
constexpr std::size_t IV_SIZE = 16;
constexpr std::size_t BLOCK_SIZE = 16;
constexpr std::size_t HMAC_SIZE = 32;
// 25 bytes: the version at offset 0, the time at 1 to 8, the IV at 9 to 24. The ciphertext starts
// at 25 and the MAC fills the last 32 bytes of the token.
constexpr std::size_t HEADER_SIZE = 1 + TIME_SIZE + IV_SIZE;
// Two 16-byte halves: the first signs, the second encrypts.
constexpr std::size_t KEY_SIZE = 32;

// A character's position is its 6-bit value; base64url_value must stay the exact inverse.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url_encode(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    // Missing bytes of a short last group count as zero and show as "=": the single byte 0x80
    // gives the chunk 0x800000, six-bit values 32 and 0, and so "gA==".
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint32_t chunk = (std::uint32_t {data[i]} << 16) |
                                    (left > 1 ? std::uint32_t {data[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t {data[i + 2]} : 0);
        out += ALPHABET[(chunk >> 18) & 63];
        out += ALPHABET[(chunk >> 12) & 63];
        out += left > 1 ? ALPHABET[(chunk >> 6) & 63] : '=';
        out += left > 2 ? ALPHABET[chunk & 63] : '=';
    }
    return out;
}

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    // "=" lands here too, which is how padding outside the last positions gets refused.
    return -1;
}

// Strict URL-safe Base64 with "=" padding: whole groups of four, padding only at the end, no
// other characters (the standard alphabet's "+" and "/" included), and only the canonical
// final character.
std::optional<Bytes> base64url_decode(const std::string& text) {
    // An empty text passes and decodes to no bytes, so callers must check the size they need.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Counts two "=" at most; in "A===" the second character is then read as data and refused.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const bool pad = last && j >= 4 - padding;
            const int value = pad ? 0 : base64url_value(text[i + j]);
            if (value < 0) return std::nullopt;
            chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
        }
        // The bits below the last byte must be zero, so that a changed final character
        // cannot decode to the same bytes.
        if (last && (chunk & (padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u)) != 0) return std::nullopt;
        // A last group yields three bytes less its padding. "gA==" gives just 0x80, while "gB=="
        // has the chunk 0x801000 and was refused above for its leftover bits.
        out.push_back(static_cast<unsigned char>(chunk >> 16));
        if (!last || padding < 2) out.push_back(static_cast<unsigned char>(chunk >> 8));
        if (!last || padding < 1) out.push_back(static_cast<unsigned char>(chunk));
    }
    return out;
}

std::optional<Bytes> decode_key(const std::string& key) {
    auto bytes = base64url_decode(key);
    // The exact size lets callers point at both key halves without a further check.
    if (!bytes || bytes->size() != KEY_SIZE) return std::nullopt;
    return bytes;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-128-CBC with PKCS#7 padding, either way; nullopt when OpenSSL refuses (for decryption,
// above all a wrong padding).
std::optional<Bytes> aes_cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                             std::size_t size) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // OpenSSL takes and reports lengths as int; the block held back leaves room for the padding in
    // the output length.
    if (!ctx || size > static_cast<std::size_t>(INT32_MAX) - BLOCK_SIZE) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return std::nullopt;
    // Padding adds 1 to 16 bytes when encrypting: 5 bytes become 16, and 16 become 32. The buffer
    // allows for a full extra block and is cut to the real length at the end.
    Bytes out(size + BLOCK_SIZE);
    int written = 0;
    int final_size = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_size) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_size));
    return out;
}

bool hmac_sha256(const unsigned char* key, const Bytes& data, std::size_t size, unsigned char (&mac)[HMAC_SIZE]) {
    // The size is passed apart from data so that decrypt can cover a token without its trailing
    // MAC and needs no copy.
    unsigned int mac_size = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(KEY_SIZE / 2), data.data(), size, mac, &mac_size) != nullptr &&
           mac_size == HMAC_SIZE;
}

std::optional<std::string> seal(const std::string& key, const std::string& message, std::uint64_t time,
                                const unsigned char* iv) {
    const auto key_bytes = decode_key(key);
    if (!key_bytes) return std::nullopt;
    const unsigned char* signing_key = key_bytes->data();
    const unsigned char* encryption_key = key_bytes->data() + KEY_SIZE / 2;

    const auto ciphertext =
        aes_cbc(true, encryption_key, iv, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (!ciphertext) return std::nullopt;

    Bytes token;
    token.reserve(HEADER_SIZE + ciphertext->size() + HMAC_SIZE);
    token.push_back(VERSION);
    // Most significant byte first, as sealed_at reads it back: 258 is stored as six zero bytes,
    // then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
        token.push_back(static_cast<unsigned char>(time >> shift));
    token.insert(token.end(), iv, iv + IV_SIZE);
    token.insert(token.end(), ciphertext->begin(), ciphertext->end());
    unsigned char mac[HMAC_SIZE];
    // Must follow the other fields, since the MAC covers everything in the token so far. A 5-byte
    // message makes 25 + 16 + 32 = 73 bytes, or 100 characters.
    if (!hmac_sha256(signing_key, token, token.size(), mac)) return std::nullopt;
    token.insert(token.end(), mac, mac + HMAC_SIZE);
    return base64url_encode(token.data(), token.size());
}

} // namespace

namespace detail {

std::optional<std::string> encrypt_with(const std::string& key, const std::string& message, std::uint64_t time,
                                        const unsigned char (&iv)[16]) {
    // The same four inputs give the same token each time.
    return seal(key, message, time, iv);
}

} // namespace detail

std::optional<std::string> encrypt(const std::string& key, const std::string& message) {
    unsigned char iv[IV_SIZE];
    // A fresh IV per call makes equal messages give different tokens; without random bytes nothing
    // is sealed.
    if (RAND_bytes(iv, sizeof iv) != 1) return std::nullopt;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return seal(key, message, static_cast<std::uint64_t>(now.count()), iv);
}

std::optional<std::string> decrypt(const std::string& key, const std::string& token) {
    const auto key_bytes = decode_key(key);
    const auto data = base64url_decode(token);
    if (!key_bytes || !data) return std::nullopt;
    const std::size_t size = data->size();
    // The smallest token is 73 bytes, as padding gives even an empty message one block. Testing
    // this first keeps the subtraction from wrapping below zero and makes byte 0 readable.
    if (size < HEADER_SIZE + BLOCK_SIZE + HMAC_SIZE || (size - HEADER_SIZE - HMAC_SIZE) % BLOCK_SIZE != 0 ||
        (*data)[0] != VERSION)
        return std::nullopt;

    unsigned char mac[HMAC_SIZE];
    // Checked before decrypting, so an altered token or a wrong key ends here and not at the
    // padding. CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (!hmac_sha256(key_bytes->data(), *data, size - HMAC_SIZE, mac) ||
        CRYPTO_memcmp(mac, data->data() + size - HMAC_SIZE, HMAC_SIZE) != 0)
        return std::nullopt;

    const auto plaintext = aes_cbc(false, key_bytes->data() + KEY_SIZE / 2, data->data() + 1 + TIME_SIZE,
                                   data->data() + HEADER_SIZE, size - HEADER_SIZE - HMAC_SIZE);
    // seal does not check the encoding, so a message that is not UTF-8 can be sealed but not
    // opened.
    if (!plaintext ||
        !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size())))
        return std::nullopt;
    return std::string(plaintext->begin(), plaintext->end());
}

std::optional<std::uint64_t> sealed_at(const std::string& token) {
    const auto data = base64url_decode(token);
    // Only the length is checked here, not the version or the MAC, and no key is involved.
    if (!data || data->size() < HEADER_SIZE) return std::nullopt;
    std::uint64_t time = 0;
    for (std::size_t i = 1; i <= TIME_SIZE; ++i)
        time = (time << 8) | (*data)[i];
    return time;
}

std::string gen_key() {
    std::array<unsigned char, KEY_SIZE> key {};
    // Throwing keeps the zero-filled array from being handed out as a key. 32 bytes encode to 44
    // characters with one "=".
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("The secure random source failed");
    return base64url_encode(key.data(), key.size());
}

std::optional<std::string> confuse(const std::string& key, const std::string& text) {
    const auto token = encrypt(key, text);
    if (!token) return std::nullopt;
    // Of the token's characters only "=" changes, to "%3D"; decrypt needs the text with this
    // undone.
    return percent_encode(*token, "/");
}

} // namespace wexlib::encdec
