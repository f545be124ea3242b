/*
 * Issues the sandbox's OAuth tokens and codes and answers whether they still hold, in three
 * in-memory maps keyed by the token or code text. Each access entry names the refresh token issued
 * with it, and a used code names the refresh token it produced, so revoking can follow these
 * links. Entries are marked revoked, used or expired but not erased, which lets a spent token be
 * told from an unknown one.
 */
#include "tokens.hpp"

#include "common.hpp"

#include <algorithm>

namespace sandbox {

namespace {
// Access tokens look like Intuit's: a JWE-like text of several hundred characters.
const char* ACCESS_PREFIX = "eyJlbmMiOiJBMTI4Q0JDLUhTMjU2IiwiYWxnIjoiZGlyIn0..";
} // namespace

IssuedTokens TokenStore::issue(const std::string& realm, bool openid) {
    const std::int64_t now = now_seconds();
    IssuedTokens t;
    t.realm = realm;
    t.openid = openid;
    t.access_token = ACCESS_PREFIX + random_alnum(22) + "." + random_alnum(520) + "." + random_alnum(22);
    t.refresh_token = "AB11" + std::to_string(now + REFRESH_TOKEN_LIFETIME) + random_alnum(36);
    refresh_[t.refresh_token] = {realm, now + REFRESH_TOKEN_LIFETIME, false, openid};
    access_[t.access_token] = {realm, t.refresh_token, now + ACCESS_TOKEN_LIFETIME};
    return t;
}

// An expired token still sets realm; an unknown one leaves it untouched. A token is expired from
// the very second in expires_at, and an expiry forced to 0 reads as Expired, not Unknown.
AccessCheck TokenStore::check_access(const std::string& token, std::string& realm) const {
    auto it = access_.find(token);
    if (it == access_.end()) return AccessCheck::Unknown;
    realm = it->second.realm;
    return it->second.expires_at > now_seconds() ? AccessCheck::Valid : AccessCheck::Expired;
}

bool TokenStore::refresh(const std::string& refresh_token, IssuedTokens& out) {
    auto it = refresh_.find(refresh_token);
    const std::int64_t now = now_seconds();
    if (it == refresh_.end() || it->second.revoked || it->second.expires_at <= now) return false;
    const std::string realm = it->second.realm;
    const bool openid = it->second.openid;
    // The minimum can only shorten the life. With 8726400 seconds left, a refresh cuts the old
    // token to 86400; using it again an hour later keeps that earlier end.
    it->second.expires_at = std::min(it->second.expires_at, now + SUPERSEDED_REFRESH_GRACE);
    out = issue(realm, openid);
    return true;
}

std::string TokenStore::create_code(const std::string& realm, const std::string& client_id,
                                    const std::string& redirect_uri, bool openid) {
    const std::string code = "AB11" + std::to_string(now_seconds()) + random_alnum(32);
    codes_[code] = {realm, client_id, redirect_uri, now_seconds() + AUTH_CODE_LIFETIME, false, "", openid};
    return code;
}

bool TokenStore::exchange_code(const std::string& code, const std::string& client_id, const std::string& redirect_uri,
                               IssuedTokens& out) {
    auto it = codes_.find(code);
    if (it == codes_.end()) return false;
    Code& c = it->second;
    // Tested before expiry and client, so a second use is still noticed after the code's 600
    // seconds.
    if (c.used) {
        revoke_chain(c.refresh_token);
        return false;
    }
    if (c.expires_at <= now_seconds() || c.client_id != client_id || c.redirect_uri != redirect_uri) return false;
    // Set only once all checks pass: a mismatched attempt does not use up the code.
    c.used = true;
    out = issue(c.realm, c.openid);
    c.refresh_token = out.refresh_token;
    return true;
}

void TokenStore::revoke_chain(const std::string& refresh_token) {
    auto it = refresh_.find(refresh_token);
    if (it != refresh_.end()) it->second.revoked = true;
    for (auto& [token, access] : access_)
        if (access.refresh_token == refresh_token) access.expires_at = 0;
}

// Entries already at 0 are left out of the count, so a repeated call returns 0.
int TokenStore::expire_access(const std::string& token) {
    int count = 0;
    for (auto& [t, access] : access_)
        if ((token.empty() || t == token) && access.expires_at > 0) {
            access.expires_at = 0;
            ++count;
        }
    return count;
}

int TokenStore::revoke_refresh(const std::string& token) {
    int count = 0;
    std::vector<std::string> chosen;
    for (auto& [t, r] : refresh_)
        if ((token.empty() || t == token) && !r.revoked) chosen.push_back(t);
    for (const auto& t : chosen) {
        refresh_[t].revoked = true;
        ++count;
    }
    return count;
}

// Revoking through an access token also ends the others that share its refresh token.
bool TokenStore::revoke_any(const std::string& token) {
    if (refresh_.count(token)) {
        revoke_chain(token);
        return true;
    }
    auto it = access_.find(token);
    if (it == access_.end()) return false;
    revoke_chain(it->second.refresh_token);
    return true;
}

} // namespace sandbox
