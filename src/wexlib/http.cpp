#include "wexlib/http.hpp"

#include "wexlib/file.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"
#include "wexlib/tls.hpp"

#include "platform/process.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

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
    CurlTransport(const std::string& user_agent, ProgressHook progress, const Limits& limits)
        : user_agent_(user_agent), progress_(std::move(progress)), limits_(limits) {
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
        // No fixed total time: a large answer that keeps coming earns its time (on_progress), a
        // stalled one is ended here.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, limits_.stall_seconds);
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        // Large answers (reports of tens of megabytes) arrive in fewer, larger pieces.
        curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, BUFFER_BYTES);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlTransport::on_body);
        Receiving receiving {response, limits_.max_answer_bytes, false};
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

        Progress progress {this, &request, std::chrono::steady_clock::now()};
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlTransport::on_progress);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &progress);
        CURLcode code = curl_easy_perform(handle_);
        curl_slist_free_all(headers);
        if (progress_)
            progress_(request, progress.elapsed(), static_cast<unsigned long long>(response.body.size()), true);
        if (code != CURLE_OK) {
            size_t scheme_end = request.url.find("://");
            std::string host =
                url_host(scheme_end == std::string::npos ? request.url : request.url.substr(scheme_end + 3));
            if (receiving.too_large)
                throw ServiceError("QuickBooks answer from " + host + " is larger than the limit of " +
                                   size_text(limits_.max_answer_bytes) + " (VARMO_MAX_ANSWER_MIB): transfer stopped");
            std::string reason = error_text[0] ? tls::describe_errors(trim(error_text)) : curl_easy_strerror(code);
            if (progress.overdue)
                reason = "no whole answer within " + std::to_string(progress.elapsed().count() / 1000) +
                         " s (--timeout, VARMO_TIMEOUT)";
            // Refused or reset, or out of time before the first byte: sending again is sound.
            const bool nothing_came = response.headers.empty() && response.body.empty();
            const bool timed_out = code == CURLE_OPERATION_TIMEDOUT || progress.overdue;
            const bool transient = code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR ||
                                   code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || (timed_out && nothing_came);
            throw NetworkError("Network failure reaching " + host + ": " + reason, transient);
        }
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

private:
    static constexpr long BUFFER_BYTES = 256 * 1024;

    struct Receiving {
        Response& response;
        unsigned long long max_bytes = 0;
        bool too_large = false;
        unsigned long long announced = 0; // the Content-Length, when one came
    };
    // The body is reserved at its announced length up to this, and grows from there as bytes
    // arrive (on_body): a length that lies costs no more than this.
    static constexpr unsigned long long MAX_RESERVE_BYTES = 8ull * 1024 * 1024;
    static constexpr unsigned long long READ_SLACK = 64;

    struct Progress {
        CurlTransport* self = nullptr;
        const Request* request = nullptr;
        std::chrono::steady_clock::time_point start;
        bool overdue = false; // ended for taking longer than its answer earned
        std::chrono::milliseconds elapsed() const {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
    };

    static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto* progress = static_cast<Progress*>(user);
        const Limits& limits = progress->self->limits_;
        const auto bytes = static_cast<unsigned long long>(received);
        const std::chrono::milliseconds elapsed = progress->elapsed();
        const auto earned = std::chrono::milliseconds(bytes * 1000 / std::max(limits.earned_bytes_per_second, 1ull));
        if (elapsed > std::chrono::seconds(limits.total_seconds) + earned) {
            progress->overdue = true;
            return 1; // ends the transfer
        }
        if (progress->self->progress_) progress->self->progress_(*progress->request, elapsed, bytes, false);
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
        const unsigned long long after = body.size() + size * count;
        const unsigned long long announced = receiving->announced;
        unsigned long long room = body.capacity();
        if (announced >= after) {
            // The announced length is trusted as far as eight times what came: the room grows
            // to it early, while little is copied, and a length that lies costs little.
            const unsigned long long trusted = std::min(announced, std::max(MAX_RESERVE_BYTES, after * 8)) + READ_SLACK;
            if (trusted > room + room / 2 || (trusted == announced + READ_SLACK && trusted > room)) room = trusted;
        }
        if (after + READ_SLACK > room) {
            // Doubled, but not past an announced length the bytes have not passed yet.
            room = std::max(room * 2, after + READ_SLACK);
            if (announced >= after) room = std::min(room, announced + READ_SLACK);
        }
        // Grown here rather than by append, so that the slack past the end is kept.
        if (room > body.capacity()) body.reserve(static_cast<size_t>(room));
        body.append(data, size * count);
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
        if (error != std::errc() || end != text.data() + text.size()) return;
        receiving.announced = length;
        if (length + READ_SLACK > response.body.capacity())
            response.body.reserve(
                static_cast<size_t>(std::min({length, MAX_RESERVE_BYTES, receiving.max_bytes}) + READ_SLACK));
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
        limits = with_timeout(limits, static_cast<long>(seconds));
    if (const auto mib = positive_env("VARMO_MAX_ANSWER_MIB"); mib > 0 && mib < (1ull << 40))
        limits.max_answer_bytes = mib << 20;
    return limits;
}

Limits with_timeout(Limits limits, long seconds) {
    limits.stall_seconds = seconds;
    limits.total_seconds = seconds;
    return limits;
}

std::string Response::header(std::string_view name) const {
    for (const Header& h : headers)
        if (iequals(h.name, name)) return h.value;
    return {};
}

std::unique_ptr<Transport> make_curl_transport(const std::string& user_agent, ProgressHook progress, Limits limits) {
    return std::make_unique<CurlTransport>(user_agent, std::move(progress), limits);
}

std::unique_ptr<Transport> make_curl_transport(const std::string& user_agent, const Limits& limits) {
    return std::make_unique<CurlTransport>(user_agent, ProgressHook {}, limits);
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
