#include "wexlib/http.hpp"
#include "wexlib/tls.hpp"

#include "wexlib/service_error.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

TEST(HttpEncoding, PercentEncodeLeavesOnlyUnreserved) {
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b c", "a%2Bb%20c"},
        {"'%&=#\\/?*", "%27%25%26%3D%23%5C%2F%3F%2A"},
        {"Zo\xc3\xab", "Zo%C3%AB"},
        {std::string("\0\n", 2), "%00%0A"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(wexlib::http::percent_encode(text), encoded) << text;
    EXPECT_EQ(wexlib::http::form_encode({{"grant_type", "refresh_token"}, {"refresh token", "a+b=c&d"}}),
              "grant_type=refresh_token&refresh%20token=a%2Bb%3Dc%26d");
    EXPECT_EQ(wexlib::http::form_encode({}), "");
}

TEST(HttpEncoding, SecureOrLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"https://quickbooks.api.intuit.com", true},
        {"HTTPS://x.example.com/path", true},
        {"http://127.0.0.1:8080/v3", true},
        {"http://127.255.3.4", true},
        {"http://localhost", true},
        {"http://LOCALHOST:99/x", true},
        {"http://[::1]:8080/", true},
        {"http://user@127.0.0.1/", true},
        {"http://example.com", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com", false},
        {"http://example.com/?host=127.0.0.1", false},
        {"http://127.0.0.1@example.com/", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.256", false},
        {"http://[::2]/", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(wexlib::http::is_secure_or_loopback(url), expected) << url;
}

TEST(HttpEncoding, ResponseHeaderIgnoresCase) {
    wexlib::http::Response response;
    response.headers = {{"Content-Type", "application/json"}, {"intuit_tid", "1-a"}, {"INTUIT_TID", "1-b"}};
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.header("Intuit_Tid"), "1-a");
    EXPECT_EQ(response.header("Retry-After"), "");
}

// A socket listening on a free loopback port for one connection; port is set to that port.
int listen_on_loopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server could not listen");
    port = ntohs(address.sin_port);
    return listener;
}

// A loopback server for one connection: it reads one request (headers and a body of
// Content-Length bytes; or, when not whole_request, the first bytes that come), keeps its
// text, and sends the canned answer, in pieces of piece bytes with a pause of pause_ms after
// each when a piece size is given (a dribbling server).
class OneShotServer {
public:
    explicit OneShotServer(std::string answer, size_t piece = 0, int pause_ms = 0, bool whole_request = true)
        : answer_(std::move(answer)), piece_(piece), pause_ms_(pause_ms), whole_request_(whole_request) {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    /// The request as received; call after the client has its answer.
    const std::string& request() const { return request_; }

private:
    void serve() {
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request_.size() < wanted) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request_.append(buffer, static_cast<size_t>(got));
            if (!whole_request_) break;
            size_t end = request_.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                size_t at = request_.find("Content-Length: ");
                size_t body = at != std::string::npos && at < end ? std::stoul(request_.substr(at + 16)) : 0;
                wanted = end + 4 + body;
            }
        }
        const size_t piece = piece_ ? piece_ : answer_.size();
        for (size_t at = 0; at < answer_.size(); at += piece) {
            if (::send(connection, answer_.data() + at, std::min(piece, answer_.size() - at), MSG_NOSIGNAL) < 0) break;
            if (pause_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
        }
        ::close(connection);
    }

    std::string answer_;
    size_t piece_ = 0;
    int pause_ms_ = 0;
    bool whole_request_;
    std::string request_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The real transport against a loopback server: the request arrives as sent, the answer's
// status, headers and bytes come back, and a closed port gives a one-line network failure.
TEST(CurlTransport, TalksToALoopbackServer) {
    const std::string body("{\"a\":\"\xc3\xab\"}\0end", 15);
    auto transport = wexlib::http::make_curl_transport("varmo/0.83");
    int port = 0;
    std::string request;
    {
        OneShotServer server("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nintuit_tid: 1-xyz\r\n"
                             "Content-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" +
                             body);
        port = server.port();
        wexlib::http::Response response =
            transport->send({"POST",
                             "http://127.0.0.1:" + std::to_string(port) + "/v3/echo?minorversion=75&query=a%2Bb",
                             {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                             "{\"Id\":\"1\"}"});
        EXPECT_EQ(response.status, 429);
        EXPECT_EQ(response.header("retry-after"), "1");
        EXPECT_EQ(response.header("intuit_tid"), "1-xyz");
        EXPECT_EQ(response.body, body);
        request = server.request();
    }
    EXPECT_EQ(request.rfind("POST /v3/echo?minorversion=75&query=a%2Bb HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: varmo/0.83\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.substr(request.size() - 10), "{\"Id\":\"1\"}");
    EXPECT_EQ(request.find("Expect:"), std::string::npos) << request;

    {
        // The same transport serves the next request, a GET without a body.
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 8\r\n\r\n%PDF-1.4");
        wexlib::http::Response response =
            transport->send({"GET",
                             "http://127.0.0.1:" + std::to_string(server.port()) + "/v3/pdf",
                             {{"Accept", "application/pdf"}},
                             ""});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "%PDF-1.4");
        EXPECT_EQ(server.request().rfind("GET /v3/pdf HTTP/1.1\r\n", 0), 0u);
    }

    // Answers of many buffers, with their length announced or ended by the close: every byte
    // arrives, in order.
    std::string large(3 * 1024 * 1024 + 17, ' ');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    for (const bool announced : {true, false}) {
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                             (announced ? "Content-Length: " + std::to_string(large.size()) + "\r\n" : "") +
                             "Connection: close\r\n\r\n" + large);
        wexlib::http::Response response =
            transport->send({"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/v3/report", {}, ""});
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(response.body == large) << announced << " " << response.body.size();
    }

    try {
        transport->send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/v3/pdf", {}, ""});
        ADD_FAILURE() << "a closed port answered";
    } catch (const wexlib::NetworkError& e) {
        std::string text = e.what();
        EXPECT_EQ(text.rfind("Network failure reaching 127.0.0.1: ", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

// The total deadline: an answer that dribbles (above the stall floor) is ended once it has
// taken the total time plus what its bytes earned, with a one-line reason; one that brings
// bytes at the earning pace or faster is taken however long it takes in all. A lying
// Content-Length reserves no more than a modest room, and a true one past that room still
// brings the body whole.
TEST(CurlTransport, ADeadlineThatGrowsWithTheBytesReceived) {
    wexlib::http::Limits limits;
    limits.total_seconds = 1;
    limits.earned_bytes_per_second = 64 * 1024;
    auto transport = wexlib::http::make_curl_transport("varmo/0.83", {}, limits);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        std::string answer;
        size_t piece;
        int pause_ms;
        bool taken;
    };
    const std::string steady(256 * 1024, 'x');
    std::string beyond_reserve((12u << 20) + 5, ' ');
    for (size_t i = 0; i < beyond_reserve.size(); ++i)
        beyond_reserve[i] = static_cast<char>('a' + i % 23);
    const Case cases[] = {
        {"two bytes at a time, five a second", head + "\r\n" + std::string(16, 'd'), 2, 200, false},
        {"a large answer at twice the earning pace, for 2 s", head + "\r\n" + steady, 32 * 1024, 250, true},
        {"an announced answer past the room reserved ahead",
         head + "Content-Length: " + std::to_string(beyond_reserve.size()) + "\r\n\r\n" + beyond_reserve, 0, 0, true},
        {"Content-Length: 1000000000 with a 24-byte body",
         head + "Content-Length: 1000000000\r\n\r\n{\"a\":\"24 bytes of body!\"}", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneShotServer server(c.answer, c.piece, c.pause_ms);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v3/slow";
        try {
            const wexlib::http::Response response = transport->send({"GET", url, {}, ""});
            EXPECT_TRUE(c.taken) << response.body.size();
            EXPECT_TRUE(response.body == c.answer.substr(c.answer.find("\r\n\r\n") + 4));
        } catch (const wexlib::NetworkError& e) {
            EXPECT_FALSE(c.taken) << e.what();
            const std::string text = e.what();
            EXPECT_EQ(text.find('\n'), std::string::npos);
            if (c.piece) {
                EXPECT_NE(text.find(": no whole answer within 1 s (--timeout, VARMO_TIMEOUT)"), std::string::npos)
                    << text;
            }
        }
    }
}

// OpenSSL starts without its error strings; a TLS failure is still described with them. A
// server that answers a TLS handshake in plain HTTP makes OpenSSL's "wrong version number".
TEST(CurlTransport, ATlsFailureIsDescribedInOpenSslsWords) {
    auto transport = wexlib::http::make_curl_transport("varmo/0.83");
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0, false);
    try {
        transport->send({"GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/v3/x", {}, ""});
        ADD_FAILURE() << "a plain server finished a TLS handshake";
    } catch (const wexlib::NetworkError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(":SSL routines::wrong version number"), std::string::npos) << text;
        EXPECT_EQ(text.find("lib("), std::string::npos) << text;
    }
}

// A TLS 1.3 server on loopback with a self-signed certificate for 127.0.0.1, for one handshake
// with the given cipher suite.
class TlsServer {
public:
    explicit TlsServer(const char* suite) : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), key.get());
        X509_sign(cert.get(), key.get(), EVP_sha256());
        SSL_CTX_use_certificate(ctx_.get(), cert.get());
        SSL_CTX_use_PrivateKey(ctx_.get(), key.get());
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(ctx_.get(), suite);

        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            SSL* ssl = SSL_new(ctx_.get());
            SSL_set_fd(ssl, connection);
            SSL_accept(ssl);
            SSL_free(ssl);
            ::close(connection);
        });
    }
    ~TlsServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    int port() const { return port_; }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// OpenSSL starts without its table of cipher names; TLS still finds every cipher suite. In
// TLS 1.3 the server's certificate arrives encrypted with the suite's cipher, so a refusal
// of that certificate (it is self-signed) shows that the cipher was found and worked.
TEST(CurlTransport, TlsFindsItsCiphersWithoutTheNameTable) {
    auto transport = wexlib::http::make_curl_transport("varmo/0.83");
    for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
        TlsServer server(suite);
        try {
            transport->send({"GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/v3/x", {}, ""});
            ADD_FAILURE() << suite << ": a self-signed certificate was trusted";
        } catch (const wexlib::NetworkError& e) {
            EXPECT_NE(std::string(e.what()).find("self-signed certificate"), std::string::npos)
                << suite << ": " << e.what();
        }
    }
}

// Only the codes written without strings are spelled out; every other text stays as it is.
TEST(TlsErrors, SpellsOutTheCodesWrittenWithoutStrings) {
    const struct {
        std::string text, described;
    } cases[] = {
        {"OpenSSL/3.0.17: error:0A00010B:lib(20)::reason(267)",
         "OpenSSL/3.0.17: error:0A00010B:SSL routines::wrong version number"},
        {"a: error:0A000086:lib(20)::reason(134), b: error:0A00010B:lib(20)::reason(267)",
         "a: error:0A000086:SSL routines::certificate verify failed, b: error:0A00010B:SSL routines::wrong version "
         "number"},
        {"error:0A00010B:SSL routines::wrong version number", "error:0A00010B:SSL routines::wrong version number"},
        {"error:0A00010:lib(20)::reason(267)", "error:0A00010:lib(20)::reason(267)"},
        {"error:zzzzzzzz:lib(20)::reason(267)", "error:zzzzzzzz:lib(20)::reason(267)"},
        {"Could not resolve host: error:", "Could not resolve host: error:"},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(wexlib::tls::describe_errors(k.text), k.described) << k.text;
}

} // namespace
