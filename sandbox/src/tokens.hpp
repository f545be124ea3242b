#pragma once
// The OAuth 2.0 tokens and authorization codes the identity service has issued: which are
// valid, for which company, and until when.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sandbox {

inline constexpr long ACCESS_TOKEN_LIFETIME = 3600;
inline constexpr long REFRESH_TOKEN_LIFETIME = 8726400;
inline constexpr long SUPERSEDED_REFRESH_GRACE = 24 * 3600;
inline constexpr long AUTH_CODE_LIFETIME = 600;

struct IssuedTokens {
    std::string access_token;
    std::string refresh_token;
    std::string realm;
    bool openid = false; // the grant includes the openid scope (the answer carries an id_token)
};

enum class AccessCheck { Valid, Unknown, Expired };

class TokenStore {
public:
    /// A fresh access and refresh token pair for the company; openid when the grant includes
    /// that scope (as the connect service's grant does), kept across refreshes.
    IssuedTokens issue(const std::string& realm, bool openid = true);
    /// Whether an access token is one we issued and still valid; sets realm when known.
    AccessCheck check_access(const std::string& token, std::string& realm) const;
    /// New tokens for a valid refresh token. The refresh token rotates; the superseded one
    /// stays valid for 24 hours, as at Intuit. False for unknown, revoked or expired tokens.
    bool refresh(const std::string& refresh_token, IssuedTokens& out);
    /// A one-time authorization code for the company, bound to client and redirect URI.
    std::string create_code(const std::string& realm, const std::string& client_id, const std::string& redirect_uri,
                            bool openid = false);
    /// Exchanges a code once. A second exchange fails and revokes the tokens the first one
    /// issued, as Intuit does. False for unknown, expired, reused or mismatched codes.
    bool exchange_code(const std::string& code, const std::string& client_id, const std::string& redirect_uri,
                       IssuedTokens& out);
    /// Expires one access token, or all when token is empty; returns how many.
    int expire_access(const std::string& token);
    /// Revokes one refresh token, or all when token is empty; access tokens issued with it
    /// stay valid until they expire. Returns how many refresh tokens were revoked.
    int revoke_refresh(const std::string& token);
    /// The revoke endpoint: revokes a refresh token, or the refresh token an access token
    /// belongs to. True when the token was known.
    bool revoke_any(const std::string& token);

private:
    struct Access {
        std::string realm;
        std::string refresh_token;
        std::int64_t expires_at;
    };
    struct Refresh {
        std::string realm;
        std::int64_t expires_at;
        bool revoked = false;
        bool openid = false;
    };
    struct Code {
        std::string realm, client_id, redirect_uri;
        std::int64_t expires_at;
        bool used = false;
        std::string refresh_token; // issued by the first exchange
        bool openid = false;
    };
    void revoke_chain(const std::string& refresh_token);

    std::map<std::string, Access> access_;
    std::map<std::string, Refresh> refresh_;
    std::map<std::string, Code> codes_;
};

} // namespace sandbox
