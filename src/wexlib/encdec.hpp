#pragma once
// Fernet tokens (the published format: version 0x80, timestamp, IV, AES-128-CBC ciphertext,
// HMAC-SHA256) built on OpenSSL, and the port token sealed with the installation's key.

#include <cstdint>
#include <optional>
#include <string>

namespace wexlib::encdec {

/// Seals message under a 44-character URL-safe Base64 key; returns the token's Base64 text,
/// or nullopt when the key is malformed or the crypto library fails.
std::optional<std::string> encrypt(const std::string& key, const std::string& message);

/// Opens a token (its Base64 text, not percent-encoded) sealed under key, whatever its age;
/// returns the plaintext, or nullopt for a bad key, a malformed, altered or foreign token, or
/// a plaintext that is not UTF-8.
std::optional<std::string> decrypt(const std::string& key, const std::string& token);

/// The timestamp (seconds since the epoch) a token was sealed at, unverified: read it only of a
/// token that decrypt opened. nullopt when the text is no token.
std::optional<std::uint64_t> sealed_at(const std::string& token);
/// A new random Fernet key: 44 characters of URL-safe Base64 ending in "=". Throws
/// std::runtime_error when the secure random source fails.
std::string gen_key();

/// The `cli` value of the connect URL: text sealed under key, then percent-encoded (every
/// character but the RFC 3986 unreserved ones and "/"); nullopt when sealing fails.
std::optional<std::string> confuse(const std::string& key, const std::string& text);

namespace detail {

/// encrypt with the timestamp and IV given instead of the clock and the random source, so
/// that tokens can be compared with known ones; fails as encrypt does.
std::optional<std::string> encrypt_with(const std::string& key, const std::string& message, std::uint64_t time,
                                        const unsigned char (&iv)[16]);

} // namespace detail

} // namespace wexlib::encdec
