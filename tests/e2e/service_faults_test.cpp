// The services misbehaving: answers too large to hold, ids that are dot segments, a server
// that accepts and then says nothing, and one whose answer trickles in. varmo-sandbox plays
// the service where it can; a small server of the test's own on 127.0.0.1 plays the rest.

#ifdef VARMO_SANDBOX_BIN

#include "sandbox_test.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace {

using e2e::RunResult;
using e2e::status_of;
using Json = nlohmann::ordered_json;

/// A server on 127.0.0.1 that reads each request and then either says nothing at all, or
/// sends the head of its answer and then the body one byte every interval.
class FaultServer {
public:
    explicit FaultServer(std::string head = "", std::string body = "",
                         std::chrono::milliseconds interval = std::chrono::milliseconds(0))
        : head_(std::move(head)), body_(std::move(body)), interval_(interval) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("fault server: no socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FaultServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int client : clients_)
            ::close(client);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            clients_.push_back(client);
            char buffer[4096];
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            (void)got;
            if (!head_.empty() && ::send(client, head_.data(), head_.size(), MSG_NOSIGNAL) < 0) continue;
            for (char c : body_) {
                if (stop_ || ::send(client, &c, 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(interval_);
            }
        }
    }

    std::string head_, body_;
    std::chrono::milliseconds interval_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::vector<int> clients_;
    std::thread thread_;
};

class ServiceFaults : public e2e::SandboxTest {
protected:
    // The installation settings with the API at another host.
    void use_api_host(const std::string& host) {
        Json settings = sandbox->install_settings();
        for (const char* environment : {"production", "development"})
            settings[environment]["api_host"] = host;
        dir.write("install.json", settings.dump());
    }
};

// An answer beyond the limit is not held in memory: the transfer stops and the message names
// the limit.
TEST_F(ServiceFaults, AnAnswerLargerThanTheLimitIsRefused) {
    const std::string big = "{\"Customer\": {\"Id\": \"1\", \"Notes\": \"" + std::string(3 << 20, 'x') + "\"}}";
    sandbox->fail_next("/v3/", 200, big);
    RunResult r = varmo({"get", "customer", "1"}, {{"VARMO_MAX_ANSWER_MIB", "2"}});
    EXPECT_EQ(r.status, status_of(303)) << r.err;
    EXPECT_NE(r.err.find("is larger than the limit of 2 MiB (VARMO_MAX_ANSWER_MIB)"), std::string::npos) << r.err;
    // Under the limit the same answer is taken.
    sandbox->fail_next("/v3/", 200, big);
    r = varmo({"get", "customer", "1"}, {{"VARMO_MAX_ANSWER_MIB", "4"}});
    EXPECT_EQ(r.status, 0) << r.err;
}

// "." and ".." are ids like any other: the path keeps the segment, it never climbs.
TEST_F(ServiceFaults, DotIdsStayOnePathSegment) {
    for (const std::string id : {"..", "."}) {
        sandbox->clear_log();
        RunResult r = varmo({"get", "customer", id});
        EXPECT_NE(r.status, 0);
        const Json log = sandbox->request_log("/v3/");
        ASSERT_EQ(log.size(), 1u) << log.dump();
        const std::string path = log[0]["path"];
        EXPECT_EQ(path, API + "/customer/" + id) << path;
    }
}

// A server that accepts and never answers holds varmo only for the stall time (and the
// retries of a read that got no byte), never for minutes.
TEST_F(ServiceFaults, ASilentServerEndsAfterTheStallTime) {
    FaultServer silent;
    use_api_host(silent.url());
    RunResult r = varmo({"get", "customer", "1"}, {{"VARMO_TIMEOUT", "1"}});
    EXPECT_EQ(r.status, status_of(303)) << r.err;
    EXPECT_NE(r.err.find("Network failure reaching 127.0.0.1"), std::string::npos) << r.err;
}

// An answer that keeps coming, however slowly (a byte every 50 ms: above the stall floor), is
// taken while it comes within the total time, 4 s here, and ended past it, 1 s here (its 50
// bytes earn nothing worth a second), so that a server that dribbles cannot hold a command
// forever.
TEST_F(ServiceFaults, ATricklingAnswerIsCutOffOnlyByTheTotalTime) {
    const std::string body = R"({"Customer": {"Id": "1", "DisplayName": "Slow"}})";
    struct Case {
        const char* timeout;
        bool taken;
    };
    for (const Case c : {Case {"4", true}, Case {"1", false}}) {
        SCOPED_TRACE(c.timeout);
        FaultServer trickle("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
                            body, std::chrono::milliseconds(50));
        use_api_host(trickle.url());
        RunResult r = varmo({"--timeout", c.timeout, "get", "customer", "1"});
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("1\t", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.status, status_of(303)) << r.err;
            EXPECT_NE(r.err.find("Network failure reaching 127.0.0.1: no whole answer within 1 s"), std::string::npos)
                << r.err;
        }
    }
}

} // namespace

#endif
