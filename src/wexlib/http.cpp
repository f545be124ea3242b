#include "wexlib/http.hpp"

#include "wexlib/file.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"
#include "wexlib/tls.hpp"

#include "platform/process.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <thread>

namespace wexlib::http {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    size_t pos = 0;
    int first = -1;
    while (pos <= host.size()) {
        size_t end = host.find('.', pos);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        pos = end + 1;
    }
    return parts == 4 && first == 127;
}

// The host of a URL's authority (after "scheme://"), without user info and port.
std::string url_host(std::string_view rest) {
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        return std::string(authority.substr(1, close - 1));
    }
    return to_lower(authority.substr(0, authority.find(':')));
}

class CurlTransport : public Transport {
public:
    CurlTransport(const std::string& user_agent, ProgressHook progress)
        : user_agent_(user_agent), progress_(std::move(progress)), limits_(limits_from_environment()) {
        static std::once_flag once;
        std::call_once(once, [] {
            tls::start_without_error_strings();
            curl_global_init(CURL_GLOBAL_DEFAULT);
        });
        handle_ = curl_easy_init();
        if (!handle_) throw NetworkError("Network failure: the HTTP library could not be set up");
    }
    ~CurlTransport() override { curl_easy_cleanup(handle_); }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    Response send(const Request& request) override {
        // Reset clears the options of the previous request but keeps the open connections.
        curl_easy_reset(handle_);
        Response response;
        char error_text[CURL_ERROR_SIZE] = {0};
        curl_slist* headers = nullptr;
        for (const Header& h : request.headers)
            headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
        headers = curl_slist_append(headers, "Expect:");

        curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
        // Windows: the certificates of the system's store (the library has no bundle of its
        // own there); elsewhere the option changes nothing and the system bundle is used.
        curl_easy_setopt(handle_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        // An id of "." or ".." stays a segment of the path: it never climbs to the company's root.
        curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, limits_.connect_seconds);
        // No total time: a large answer that keeps coming is never cut off, a stalled one is.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, limits_.stall_seconds);
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        // Large answers (reports of tens of megabytes) arrive in fewer, larger pieces.
        curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, BUFFER_BYTES);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlTransport::on_body);
        Receiving receiving {response, limits_.max_answer_bytes, false, request.watcher, nullptr};
        if (request.watcher) request.watcher->begin();
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &receiving);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlTransport::on_header);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &receiving);
        if (request.method == "GET") {
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        } else {
            if (request.method == "POST")
                curl_easy_setopt(handle_, CURLOPT_POST, 1L);
            else
                curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body.data());
        }

        Progress progress {this, std::chrono::steady_clock::now()};
        if (progress_) {
            curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlTransport::on_progress);
            curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &progress);
        }
        CURLcode code = curl_easy_perform(handle_);
        receiving.readying.reset();
        if (request.watcher) request.watcher->end();
        curl_slist_free_all(headers);
        if (progress_) progress_(progress.elapsed(), static_cast<unsigned long long>(response.body.size()), true);
        if (code != CURLE_OK) {
            size_t scheme_end = request.url.find("://");
            std::string host =
                url_host(scheme_end == std::string::npos ? request.url : request.url.substr(scheme_end + 3));
            if (receiving.too_large)
                throw ServiceError("QuickBooks answer from " + host + " is larger than the limit of " +
                                   size_text(limits_.max_answer_bytes) + " (VARMO_MAX_ANSWER_MIB): transfer stopped");
            std::string reason = error_text[0] ? tls::describe_errors(trim(error_text)) : curl_easy_strerror(code);
            // Refused or reset, or out of time before the first byte: sending again is sound.
            const bool nothing_came = response.headers.empty() && response.body.empty();
            const bool transient = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR ||
                                   code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
                                   (code == CURLE_OPERATION_TIMEDOUT && nothing_came);
            throw NetworkError("Network failure reaching " + host + ": " + reason, transient);
        }
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

private:
    static constexpr long BUFFER_BYTES = 256 * 1024;

    // Makes the room reserved for a large body present ahead of the transfer, on a thread of
    // its own, a large page at a time just past what has come: first touching tens of
    // megabytes costs tens of milliseconds, which the transfer then need not wait for.
    class Readying {
    public:
        Readying(char* room, size_t size) : room_(room), size_(size), thread_([this] { run(); }) {}
        Readying(const Readying&) = delete;
        Readying& operator=(const Readying&) = delete;
        ~Readying() {
            stop_.store(true, std::memory_order_relaxed);
            thread_.join();
        }
        void filled(size_t size) { filled_.store(size, std::memory_order_relaxed); }

    private:
        static constexpr size_t STEP = size_t(2) << 20;
        void run() {
            for (size_t at = 0; at < size_ && !stop_.load(std::memory_order_relaxed); at += STEP) {
                at = std::max(at, filled_.load(std::memory_order_relaxed) + STEP / 2);
                if (at >= size_ || !platform::make_present(room_ + at, std::min(STEP, size_ - at))) return;
            }
        }
        char* const room_;
        const size_t size_;
        std::atomic<size_t> filled_ {0};
        std::atomic<bool> stop_ {false};
        std::thread thread_;
    };
    static constexpr size_t READY_FROM = size_t(8) << 20; // smaller bodies fill quickly enough

    struct Receiving {
        Response& response;
        unsigned long long max_bytes = 0;
        bool too_large = false;
        BodyWatcher* watcher = nullptr;
        std::unique_ptr<Readying> readying; // while the body's room is made present
    };
    // The body is reserved at its announced length (at most this), not grown by doubling.
    static constexpr unsigned long long MAX_RESERVE_BYTES = 256ull * 1024 * 1024;
    static constexpr unsigned long long READ_SLACK = 64;

    struct Progress {
        CurlTransport* self = nullptr;
        std::chrono::steady_clock::time_point start;
        std::chrono::milliseconds elapsed() const {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
    };

    static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto* progress = static_cast<Progress*>(user);
        progress->self->progress_(progress->elapsed(), static_cast<unsigned long long>(received), false);
        return 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* receiving = static_cast<Receiving*>(user);
        if (receiving->response.body.size() + size * count > receiving->max_bytes) {
            // Returning less than given ends the transfer.
            receiving->too_large = true;
            return 0;
        }
        std::string& body = receiving->response.body;
        if (body.size() + size * count > body.capacity()) {
            // Grown here rather than by append, so the new storage is advised before it is filled.
            receiving->readying.reset();
            if (receiving->watcher) receiving->watcher->moving();
            body.reserve(std::max<size_t>(body.capacity() * 2, body.size() + size * count + READ_SLACK));
            platform::prefer_large_pages(body.data(), body.capacity());
        }
        body.append(data, size * count);
        if (receiving->readying) receiving->readying->filled(body.size());
        if (receiving->watcher) receiving->watcher->grown(body, size * count);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* receiving = static_cast<Receiving*>(user);
        auto* response = &receiving->response;
        std::string_view line(data, size * count);
        if (starts_with_nocase(line, "HTTP/")) {
            // A new status line (after "100 Continue"): only the last answer's headers count.
            response->headers.clear();
        } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            response->headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
            if (iequals(response->headers.back().name, "Content-Length")) reserve_body(*receiving);
        }
        return size * count;
    }

    // A compressed answer announces its compressed length: the body then grows from there.
    // The slack past the end lets a reader that reads in blocks (simdjson) take the body as
    // it is, without a copy.
    static void reserve_body(Receiving& receiving) {
        Response& response = receiving.response;
        const std::string& text = response.headers.back().value;
        unsigned long long length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error == std::errc() && end == text.data() + text.size() &&
            length + READ_SLACK > response.body.capacity()) {
            receiving.readying.reset();
            if (receiving.watcher) receiving.watcher->moving();
            response.body.reserve(
                static_cast<size_t>(std::min({length, MAX_RESERVE_BYTES, receiving.max_bytes}) + READ_SLACK));
            platform::prefer_large_pages(response.body.data(), response.body.capacity());
            if (response.body.capacity() - response.body.size() >= READY_FROM) {
                try {
                    receiving.readying = std::make_unique<Readying>(response.body.data(), response.body.capacity());
                } catch (...) {
                    // No thread: the transfer touches the room itself.
                }
            }
        }
    }

    CURL* handle_ = nullptr;
    std::string user_agent_;
    ProgressHook progress_;
    Limits limits_;
};

// A positive whole number from the environment, or 0.
unsigned long long positive_env(const char* name) {
    std::string text;
    unsigned long long value = 0;
    if (!platform::get_env(name, text)) return 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

} // namespace

Limits limits_from_environment() {
    Limits limits;
    if (const auto seconds = positive_env("VARMO_TIMEOUT"); seconds > 0 && seconds < 1000000)
        limits.stall_seconds = static_cast<long>(seconds);
    if (const auto mib = positive_env("VARMO_MAX_ANSWER_MIB"); mib > 0 && mib < (1ull << 40))
        limits.max_answer_bytes = mib << 20;
    return limits;
}

std::string Response::header(std::string_view name) const {
    for (const Header& h : headers)
        if (iequals(h.name, name)) return h.value;
    return {};
}

std::unique_ptr<Transport> make_curl_transport(const std::string& user_agent, ProgressHook progress) {
    return std::make_unique<CurlTransport>(user_agent, std::move(progress));
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode(name) + '=' + percent_encode(value);
    }
    return out;
}

bool is_secure_or_loopback(std::string_view url) {
    if (starts_with_nocase(url, "https://")) return url.size() > 8;
    if (!starts_with_nocase(url, "http://")) return false;
    std::string host = url_host(url.substr(7));
    return host == "localhost" || host == "::1" || is_loopback_ipv4(host);
}

} // namespace wexlib::http
