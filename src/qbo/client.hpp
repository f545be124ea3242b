#pragma once
// The QuickBooks Online Accounting API client (v3, JSON, minorversion 75) of one company.

#include "qbo/errors.hpp"
#include "qbo/record.hpp"
#include "wexlib/http.hpp"
#include "wexlib/json/read.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qbo {

/// What a client needs: the API host (scheme, host, optional port), the company (realm) id,
/// the access token sent as Bearer, and the schema minor version.
struct ClientConfig {
    std::string api_host;
    std::string company_id;
    std::string access_token;
    std::string minor_version = "75";
};

/// Retries of throttled (429, or 403 with code 3001) and unavailable (502, 503, 504) answers,
/// and for reads and writes with a requestid also of a 500, a reset connection and a time-out
/// before any byte of the answer:
/// at most max_attempts requests in all, waiting Retry-After seconds when the answer gives
/// them, else base_delay_seconds doubled on each retry; every wait capped at
/// max_delay_seconds. sleep defaults to a real sleep.
struct RetryPolicy {
    int max_attempts = 4;
    double base_delay_seconds = 1.0;
    double max_delay_seconds = 30.0;
    std::function<void(double)> sleep;
};

/// The API client. Every operation throws AuthorizationError, ObjectNotFoundError,
/// ValidationError or ServiceFailure for a refusal of the service (a Fault also inside a 200
/// answer), ServiceFailure for an answer that is not what the operation expects,
/// wexlib::ServiceError when the API host is neither https nor loopback (nothing is sent),
/// and wexlib::NetworkError when no answer came.
class Client {
public:
    /// Keeps the configuration and the transport (which must outlive the client).
    Client(ClientConfig config, wexlib::http::Transport& transport, RetryPolicy retry = {});

    /// The record of entity (an API class name, e.g. "Invoice") with that id, sent as typed.
    Record get(const std::string& entity, const std::string& id);
    /// The same request, answered as received: a status outside 2xx is raised as get() raises
    /// it, but the body is not read yet. get_record() reads it as get() does.
    wexlib::http::Response get_answer(const std::string& entity, const std::string& id);
    /// The record of a 2xx get answer, with the failures of get().
    Record get_record(const std::string& entity, const wexlib::http::Response& received);

    /// The records the statement selects, in the order of the answer (none for an empty
    /// answer or a count). They are records of the entity the answer names, which may differ
    /// from entity when the statement selects another one.
    std::vector<Record> query(const std::string& entity, const std::string& statement);
    /// The same request, answered as received: a status outside 2xx is raised as query()
    /// raises it, but the body is not read yet (the caller may render it without building its
    /// tree). query_records() reads it as query() does.
    wexlib::http::Response query_answer(const std::string& statement);
    /// The records of a 2xx query answer, with the failures of query().
    std::vector<Record> query_records(const std::string& entity, const wexlib::http::Response& response);

    /// Creates the record (no Id) or fully updates it (Id and SyncToken); returns the record
    /// as the service stored it.
    Record save(const Record& record);

    /// Deletes the record (sends its Id and SyncToken); returns the answer map, e.g.
    /// {"Invoice": {"status": "Deleted", ...}, "time": ...}.
    Json remove(const Record& record);

    /// Voids the record in the form its entity takes; returns the answer map, e.g.
    /// {"Invoice": {..., "PrivateNote": "Voided"}, "time": ...}.
    Json void_record(const Record& record);

    /// The bytes of the record's printable PDF document.
    std::string pdf(const Record& record);

    /// The report document of report_name (case-sensitive, e.g. "ProfitAndLoss") with the
    /// query parameters in their order; the outermost value is an object.
    Json report(const std::string& report_name, const std::vector<std::pair<std::string, std::string>>& params);
    /// The same request, answered as received: a status outside 2xx is raised as report()
    /// raises it, but the body is not read yet (a report reaches tens of megabytes; the caller
    /// may read it without building its tree). answer_json() reads it as report() does.
    wexlib::http::Response report_answer(const std::string& report_name,
                                         const std::vector<std::pair<std::string, std::string>>& params);
    /// The document of a 2xx answer, with the failures of report(): a body that is not a JSON
    /// object, a fault inside it.
    Json answer_json(const wexlib::http::Response& response);

    /// A write as it would go out: the method, the path under the API host with its query
    /// (minorversion and a fresh requestid included), and the JSON body.
    struct WriteRequest {
        std::string method;
        std::string target;
        Json body;
    };
    /// The request save would send for the record; nothing is sent.
    WriteRequest save_request(const Record& record) const;
    /// The request remove would send for the record; nothing is sent. Throws
    /// std::invalid_argument when the record has no Id.
    WriteRequest remove_request(const Record& record) const;
    /// The request void_record would send for the record; nothing is sent. Throws
    /// std::invalid_argument when the record has no Id.
    WriteRequest void_request(const Record& record) const;

    /// A new record of entity from a JSON object (no request is sent). Throws
    /// std::invalid_argument when object is not an object.
    Record from_json(const std::string& entity, const Json& object) const;

    /// How the answers' numbers are read from now on: as values (the default), or as the texts
    /// the service sent (wexlib::Numbers::texts), for output that shows amounts exactly.
    void read_numbers_as(wexlib::Numbers numbers) { numbers_ = numbers; }

    /// The configuration the client was built from (with the access token in use).
    const ClientConfig& config() const { return config_; }

    /// How a new access token is had when the service answers 401 with WWW-Authenticate or with
    /// an authentication fault (an access token revoked or ended early; is_authentication_fault):
    /// the request is then repeated once with it.
    void set_reauthorizer(std::function<std::string()> reauthorize) { reauthorize_ = std::move(reauthorize); }
    /// True when a request was refused (401) again with the token the reauthorizer gave.
    bool refused_after_refresh() const { return refused_after_refresh_; }

private:
    struct Call;
    Json send_json(const Call& call);
    static Call write_call(const std::string& path, std::vector<std::pair<std::string, std::string>> params, Json body);
    WriteRequest preview(const Call& call) const;
    Call save_call(const Record& record) const;
    Call remove_call(const Record& record) const;
    Call void_call(const Record& record) const;
    struct Answer;
    wexlib::http::Response send_checked(const Call& call);
    Answer send(const Call& call);

    ClientConfig config_;
    wexlib::http::Transport& transport_;
    RetryPolicy retry_;
    std::function<std::string()> reauthorize_;
    bool refused_after_refresh_ = false;
    wexlib::Numbers numbers_ = wexlib::Numbers::values;
};

/// True for the entities of the entity table (qbo/entities.hpp), by API class name ("Invoice").
bool is_known_entity(const std::string& class_name);

/// The URL path segment of an entity: its API class name in lower case ("salesreceipt").
std::string entity_path(const std::string& class_name);

} // namespace qbo
