#include "qbo/client.hpp"

#include "qbo/entities.hpp"
#include "qbo/faults.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"
#include "wexlib/uuid.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qbo {

using wexlib::fill;

namespace {

constexpr const char* MSG_NOT_HTTPS = "Refusing to send the access token to %s: not an https URL";
constexpr const char* MSG_NOT_JSON = "QuickBooks Online sent an answer that is not JSON (HTTP status %s)";
constexpr const char* MSG_NO_PDF = "QuickBooks Online sent no PDF document for %s %s";
constexpr const char* MSG_NO_ID = "The %s record has no Id";

// How the service voids a record of the entity. Bill payments are voided as payments are;
// varmo offers no bill payment entity, so the entity table has no row for them.
VoidStyle void_style(const std::string& entity) {
    if (entity == "BillPayment") return VoidStyle::SparseUpdate;
    const EntityInfo* row = entity_by_class_name(entity);
    return row && row->voids == VoidStyle::SparseUpdate ? VoidStyle::SparseUpdate : VoidStyle::Operation;
}

// Seconds of a Retry-After header; negative when it holds no number of seconds (an HTTP date
// is treated as absent, so the back-off decides).
double retry_after_seconds(const std::string& value) {
    if (value.empty()) return -1;
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0) return -1;
    return seconds;
}

// Id and SyncToken of a record, the body of a delete or void.
Json id_and_sync_token(const Record& record) {
    Json body = Json::object();
    body["Id"] = record.member("Id");
    if (record.data().contains("SyncToken")) body["SyncToken"] = record.member("SyncToken");
    return body;
}

std::string id_text(const Record& record) {
    Json id = record.member("Id");
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number()) return id.dump();
    throw std::invalid_argument(fill(MSG_NO_ID, {record.entity()}));
}

std::string json_body(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

struct Client::Call {
    std::string method = "GET";
    std::string path; // after /v3/company/{id}/
    std::vector<std::pair<std::string, std::string>> params;
    std::string body;
    std::string accept = "application/json";
    std::string content_type;
    Json json; // the body of a write, before it becomes text
};

Client::Client(ClientConfig config, wexlib::http::Transport& transport, RetryPolicy retry)
    : config_(std::move(config)), transport_(transport), retry_(std::move(retry)) {
    while (!config_.api_host.empty() && config_.api_host.back() == '/')
        config_.api_host.pop_back();
    if (!retry_.sleep)
        retry_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    retry_.max_attempts = std::max(1, retry_.max_attempts);
}

// The last answer to a call, with the fault its body reports read only when asked for, and
// then once: a large error page costs its reading a single time.
struct Client::Answer {
    wexlib::http::Response response;

    const Fault& fault() {
        if (!fault_) fault_ = read_fault(response.body);
        return *fault_;
    }

private:
    std::optional<Fault> fault_;
};

Client::Answer Client::send(const Call& call) {
    if (!wexlib::http::is_secure_or_loopback(config_.api_host))
        throw wexlib::ServiceError(fill(MSG_NOT_HTTPS, {config_.api_host}));
    wexlib::http::Request request;
    request.method = call.method;
    auto params = call.params;
    params.emplace_back("minorversion", config_.minor_version);
    request.url = config_.api_host + "/v3/company/" + wexlib::http::percent_encode(config_.company_id) + "/" +
                  call.path + "?" + wexlib::http::form_encode(params);
    request.headers = {{"Accept", call.accept}, {"Authorization", "Bearer " + config_.access_token}};
    if (!call.content_type.empty()) request.headers.push_back({"Content-Type", call.content_type});
    request.body = call.body;

    // Reads are safe to repeat, and so is each write that carries a requestid: the service
    // answers a repeat with the first answer instead of doing it twice. Throttling (429, 403
    // with 3001) and a gateway's 502-504 never did the work, so any call is repeated on them.
    const bool repeatable = call.method == "GET" || std::any_of(call.params.begin(), call.params.end(),
                                                                [](const auto& p) { return p.first == "requestid"; });
    bool reauthorized = false;
    for (int attempt = 1;; ++attempt) {
        request.attempt = attempt;
        const auto back_off = [&](double delay) {
            if (delay < 0) delay = retry_.base_delay_seconds * std::pow(2.0, attempt - 1);
            retry_.sleep(std::min(delay, retry_.max_delay_seconds));
        };
        Answer answer;
        wexlib::http::Response& response = answer.response;
        try {
            response = transport_.send(request);
        } catch (const wexlib::NetworkError& e) {
            // A reset connection, or no byte of an answer in time: sent again when repeatable.
            if (!e.transient() || !repeatable || attempt >= retry_.max_attempts) throw;
            back_off(-1);
            continue;
        }
        long status = response.status;
        // An access token the service ended before its time: one refresh, one repeat. The
        // gateway says so with WWW-Authenticate, or only in its fault (JSON or XML).
        if (status == 401 && !reauthorized && reauthorize_ &&
            (!response.header("WWW-Authenticate").empty() || is_authentication_fault(answer.fault()))) {
            reauthorized = true;
            config_.access_token = reauthorize_();
            for (auto& header : request.headers)
                if (header.name == "Authorization") header.value = "Bearer " + config_.access_token;
            --attempt;
            continue;
        }
        bool transient = status == 429 || status == 502 || status == 503 || status == 504 ||
                         (status == 500 && repeatable) || (status == 403 && is_throttled(status, answer.fault()));
        if (!transient || attempt >= retry_.max_attempts) {
            if (status == 401 && reauthorized) refused_after_refresh_ = true;
            return answer;
        }
        back_off(retry_after_seconds(response.header("Retry-After")));
    }
}

Json Client::send_json(const Call& call) { return answer_json(send_checked(call)); }

wexlib::http::Response Client::send_checked(const Call& call) {
    Answer answer = send(call);
    const wexlib::http::Response& response = answer.response;
    if (response.status < 200 || response.status > 299)
        raise_failure(response.status, answer.fault(), response.header("intuit_tid"));
    return std::move(answer.response);
}

Json Client::answer_json(const wexlib::http::Response& response) {
    std::string tid = response.header("intuit_tid");
    Json body;
    if (!wexlib::parse_json_value(response.body, body, numbers_) || !body.is_object()) {
        Fault fault = read_fault(response.body);
        if (fault.from_envelope) raise_failure(response.status, fault, tid);
        throw ServiceFailure(fill(MSG_NOT_JSON, {std::to_string(response.status)}), response.status, "", tid);
    }
    if (auto fault = json_fault(body)) raise_failure(response.status, *fault, tid);
    return body;
}

namespace {

Record record_of(const Json& answer, const std::string& entity) {
    auto it = answer.find(entity);
    // An answer without the record member is a missing key, as for any map member looked up by name.
    if (it == answer.end() || !it->is_object()) throw wexlib::KeyError(entity);
    return Record(entity, *it);
}

} // namespace

Record Client::get(const std::string& entity, const std::string& id) {
    return get_record(entity, get_answer(entity, id));
}

wexlib::http::Response Client::get_answer(const std::string& entity, const std::string& id) {
    Call call;
    call.path = entity_path(entity) + "/" + wexlib::http::percent_encode(id);
    return send_checked(call);
}

Record Client::get_record(const std::string& entity, const wexlib::http::Response& received) {
    return record_of(answer_json(received), entity);
}

std::vector<Record> Client::query(const std::string& entity, const std::string& statement) {
    return query_records(entity, query_answer(statement));
}

wexlib::http::Response Client::query_answer(const std::string& statement) {
    Call call;
    call.path = "query";
    call.params = {{"query", statement}};
    return send_checked(call);
}

std::vector<Record> Client::query_records(const std::string& entity, const wexlib::http::Response& received) {
    Json answer = answer_json(received);
    auto response = answer.find("QueryResponse");
    if (response == answer.end() || !response->is_object()) throw wexlib::KeyError("QueryResponse");

    // The list is named by the entity the statement selects, which may not be entity.
    auto list = response->find(entity);
    if (list == response->end() || !list->is_array()) {
        list = response->end();
        for (auto it = response->begin(); it != response->end(); ++it) {
            if (!it->is_array()) continue;
            if (list == response->end() || wexlib::iequals(it.key(), entity)) list = it;
        }
    }
    std::vector<Record> records;
    if (list == response->end()) return records;
    // The answer is ours: each record takes its member tree over instead of a copy.
    for (Json& item : *list)
        if (item.is_object()) records.emplace_back(list.key(), std::move(item));
    return records;
}

Client::Call Client::write_call(const std::string& path, std::vector<std::pair<std::string, std::string>> params,
                                Json body) {
    Call call;
    call.method = "POST";
    call.path = path;
    call.params = std::move(params);
    call.params.emplace_back("requestid", wexlib::new_uuid());
    call.content_type = "application/json";
    call.body = json_body(body);
    call.json = std::move(body);
    return call;
}

Client::WriteRequest Client::preview(const Call& call) const {
    auto params = call.params;
    params.emplace_back("minorversion", config_.minor_version);
    return {call.method,
            "/v3/company/" + wexlib::http::percent_encode(config_.company_id) + "/" + call.path + "?" +
                wexlib::http::form_encode(params),
            call.json};
}

Client::Call Client::save_call(const Record& record) const {
    return write_call(entity_path(record.entity()), {}, record.data());
}

Client::Call Client::remove_call(const Record& record) const {
    id_text(record);
    return write_call(entity_path(record.entity()), {{"operation", "delete"}}, id_and_sync_token(record));
}

Client::Call Client::void_call(const Record& record) const {
    id_text(record);
    const std::string& entity = record.entity();
    Json body = id_and_sync_token(record);
    if (void_style(entity) == VoidStyle::SparseUpdate) {
        body["sparse"] = true;
        return write_call(entity_path(entity), {{"operation", "update"}, {"include", "void"}}, std::move(body));
    }
    return write_call(entity_path(entity), {{"operation", "void"}}, std::move(body));
}

Record Client::save(const Record& record) { return record_of(send_json(save_call(record)), record.entity()); }

Json Client::remove(const Record& record) { return send_json(remove_call(record)); }

Json Client::void_record(const Record& record) { return send_json(void_call(record)); }

Client::WriteRequest Client::save_request(const Record& record) const { return preview(save_call(record)); }

Client::WriteRequest Client::remove_request(const Record& record) const { return preview(remove_call(record)); }

Client::WriteRequest Client::void_request(const Record& record) const { return preview(void_call(record)); }

std::string Client::pdf(const Record& record) {
    std::string id = id_text(record);
    Call call;
    call.path = entity_path(record.entity()) + "/" + wexlib::http::percent_encode(id) + "/pdf";
    call.accept = "application/pdf";
    Answer answer = send(call);
    const wexlib::http::Response& response = answer.response;
    std::string tid = response.header("intuit_tid");
    if (response.status < 200 || response.status > 299) raise_failure(response.status, answer.fault(), tid);
    if (response.body.rfind("%PDF", 0) == 0) return std::move(answer.response.body);
    const Fault& fault = answer.fault();
    if (fault.from_envelope) raise_failure(response.status, fault, tid);
    throw ServiceFailure(fill(MSG_NO_PDF, {record.entity(), id}), response.status, "", tid);
}

Json Client::report(const std::string& report_name, const std::vector<std::pair<std::string, std::string>>& params) {
    Call call;
    call.path = "reports/" + wexlib::http::percent_encode(report_name);
    call.params = params;
    return send_json(call);
}

wexlib::http::Response Client::report_answer(const std::string& report_name,
                                             const std::vector<std::pair<std::string, std::string>>& params) {
    Call call;
    call.path = "reports/" + wexlib::http::percent_encode(report_name);
    call.params = params;
    return send_checked(call);
}

Record Client::from_json(const std::string& entity, const Json& object) const { return Record(entity, object); }

bool is_known_entity(const std::string& class_name) { return entity_by_class_name(class_name) != nullptr; }

std::string entity_path(const std::string& class_name) { return wexlib::to_lower(class_name); }

} // namespace qbo
