#pragma once
// A Transport for unit tests: records every request and replays canned answers in order.

#include "wexlib/http.hpp"
#include "wexlib/service_error.hpp"

#include <deque>
#include <string>
#include <vector>

namespace testing_support {

class FakeTransport : public wexlib::http::Transport {
public:
    /// Queues one answer.
    FakeTransport& answer(long status, std::string body, std::vector<wexlib::http::Header> headers = {}) {
        answers_.push_back({status, std::move(headers), std::move(body)});
        return *this;
    }
    /// Queues a request that gets no answer: NetworkError (transient or not).
    FakeTransport& no_answer(bool transient) {
        answers_.push_back({transient ? -2 : -1, {}, {}});
        return *this;
    }

    wexlib::http::Response send(const wexlib::http::Request& request) override {
        requests.push_back(request);
        if (answers_.empty()) throw wexlib::NetworkError("Network failure reaching test: no answer queued");
        wexlib::http::Response next = answers_.front();
        answers_.pop_front();
        if (next.status < 0) throw wexlib::NetworkError("Network failure reaching test: reset", next.status == -2);
        return next;
    }

    /// The value of a header of a recorded request, "" when absent.
    static std::string header(const wexlib::http::Request& request, const std::string& name) {
        wexlib::http::Response probe;
        probe.headers = request.headers;
        return probe.header(name);
    }

    std::vector<wexlib::http::Request> requests;

private:
    std::deque<wexlib::http::Response> answers_;
};

} // namespace testing_support
