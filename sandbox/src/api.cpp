// The Accounting API under /v3/company/{realmId}/: authentication, read, query, writes,
// PDF and reports, answered in the service's envelopes.

#include "pdf.hpp"
#include "query.hpp"
#include "reports.hpp"
#include "sandbox.hpp"
#include "wexlib/text_util.hpp"

#include <algorithm>

namespace sandbox {

namespace {

const char* JSON_TYPE = "application/json;charset=UTF-8";

// html_escape does the general escaping; an apostrophe it leaves is then turned into the XML
// entity, so the result fits in element text and in an attribute value alike.
std::string xml_escape(const std::string& text) {
    std::string out = html_escape(text);
    std::string::size_type at = 0;
    while ((at = out.find('\'', at)) != std::string::npos) {
        out.replace(at, 1, "&apos;");
        // Continues after the six characters of "&apos;": a quote found at position 3 makes the
        // next search start at 9.
        at += 6;
    }
    return out;
}

// Strings lose their JSON quotes and are escaped. A number goes through money_text only when the
// caller flags it as money; other scalars keep their JSON spelling, so a boolean gives true and a
// null gives null.
std::string xml_scalar(const Json& v, bool money = false) {
    if (v.is_string()) return xml_escape(v.get<std::string>());
    return money && v.is_number() ? money_text(v) : v.dump();
}

// A listed name is not enough: an object or list cannot be held in an attribute, so a "status"
// member with an object inside stays a child element. xml_element asks this in both of its passes,
// which keeps a member from being written twice.
bool xml_attribute(const std::string& key, const Json& v) {
    static const std::vector<std::string> ATTRIBUTES = {"domain", "sparse", "startPosition", "maxResults", "totalCount",
                                                        "type",   "code",   "element",       "time",       "status"};
    return !v.is_structured() && std::find(ATTRIBUTES.begin(), ATTRIBUTES.end(), key) != ATTRIBUTES.end();
}

// One element in the service's XML style: scalar members named above become attributes, a
// reference {"value", "name"} becomes <CustomerRef name="...">1</CustomerRef>, and lists
// repeat their element.
void xml_element(std::string& out, const std::string& name, const Json& v) {
    // The items take over the list's name, so an empty list writes nothing at all and a list
    // within a list is flattened.
    if (v.is_array()) {
        for (const Json& item : v)
            xml_element(out, name, item);
        return;
    }
    if (!v.is_object()) {
        // The element's name decides whether a number is money. Items of a list arrive here under
        // the list's name and are judged by it.
        out += "<" + name + ">" + xml_scalar(v, is_money_member(name)) + "</" + name + ">";
        return;
    }
    out += "<" + name;
    // The "value" member must be a scalar for the short reference form; with an object or a list
    // there, the element is written as an ordinary nested one and its "name" becomes a child.
    const bool ref = v.contains("value") && !v["value"].is_structured();
    // The opening tag has to be complete before any content, so the members are walked once for
    // the attributes and again below for the children.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (xml_attribute(it.key(), it.value()) || (ref && it.key() == "name"))
            out += " " + it.key() + "=\"" + xml_scalar(it.value()) + "\"";
    out += ">";
    if (ref) {
        out += xml_scalar(v["value"]);
    } else {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!xml_attribute(it.key(), it.value())) xml_element(out, it.key(), it.value());
    }
    out += "</" + name + ">";
}

// The XML form of an answer: the service's native format when the client does not ask for
// JSON. Reports come as <Report>, everything else inside <IntuitResponse>.
std::string to_xml(const Json& body) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    // A report is recognised by having both members, since the body carries no name of its own to
    // go by.
    if (body.contains("Header") && body.contains("Columns")) {
        xml_element(out, "Report", body);
        return out;
    }
    // The envelope's time moves into the root element's attribute, which is why the loop below
    // skips it. A body without one gets the present time.
    out += "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"" +
           xml_scalar(body.value("time", Json(iso_time_millis(now_millis())))) + "\">";
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "time") xml_element(out, it.key(), it.value());
    return out + "</IntuitResponse>";
}

// A substring test: "application/json" and "text/json" both count, and so does a list that names
// JSON beside other types. A request without the header gets XML.
bool wants_json(const httplib::Request& req) {
    return req.get_header_value("Accept").find("json") != std::string::npos;
}

// The text of an answer in the form the client asked for, and its content type.
std::string answer_text(bool json, const Json& body, const char*& content_type) {
    // The pointer is set to a string literal, so it stays valid after the return and send_report
    // can keep it beside a kept answer.
    content_type = json ? JSON_TYPE : "application/xml;charset=UTF-8";
    return json ? service_json(body) : to_xml(body);
}

void send(const httplib::Request& req, httplib::Response& res, int status, const Json& body) {
    res.status = status;
    const char* type = nullptr;
    res.body = answer_text(wants_json(req), body, type);
    res.set_header("Content-Type", type);
}

// Puts the payload under its member name next to the time, as in {"Invoice": {...}, "time":
// "..."}. The nested braces make an object because both inner pairs start with a string.
Json envelope(const std::string& member, const Json& value) {
    return Json {{member, value}, {"time", iso_time_millis(now_millis())}};
}

// Reads the request target, which still holds the part after the question mark: "/x?query=a" gives
// "query=a", and a target without one gives an empty string.
std::string raw_query(const httplib::Request& req) {
    const auto q = req.target.find('?');
    return q == std::string::npos ? "" : req.target.substr(q + 1);
}

// The service reads an id as a number: any other text is refused before the record is looked for.
void check_id(const std::string& id) {
    // The test for empty text is needed because all_of is true for an empty range. "12" passes;
    // "12a", "-1" and "" do not.
    const bool number = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number)
        throw validation_fault("2030", "Invalid ID", "Id should be a valid number. Supplied value:" + id, "Id");
}

// Returns the error instead of throwing it, so that api() has one place to throw from after it has
// put WWW-Authenticate on the response.
ApiError gateway_401(const std::string& detail) {
    ApiError e(401, gateway_fault_body("3200", "message=AuthenticationFailed; errorCode=003200; statusCode=401", detail,
                                       "AUTHENTICATION"));
    return e;
}

} // namespace

// Splits the path, checks the token against the company in it, and hands the remaining parts to
// api_dispatch. The functions below report refusals by throwing ApiError, and the handlers at the
// end turn these into responses.
void Sandbox::api(const Req& req, Res& res) {
    try {
        // Path: /v3/company/{realm}/{rest...}
        std::vector<std::string> parts = wexlib::split(req.path.substr(std::string("/v3/company/").size()), '/');
        // Taking the realm off the front leaves the parts that api_dispatch counts:
        // "/v3/company/123/invoice/7" gives realm "123" and {"invoice", "7"}.
        const std::string realm = parts.front();
        parts.erase(parts.begin());
        // Routes are matched by the number of parts, so {"invoice", "7", ""} must lose its last
        // one to be seen as a read by id.
        if (!parts.empty() && parts.back().empty() && parts.size() > 1)
            parts.pop_back(); // a trailing slash, as older SDKs send on read by id
        {
            // mu_ guards tokens_ here and must be released before api_dispatch runs: api_write
            // locks it again, and a std::mutex cannot be taken twice by one thread.
            std::lock_guard<std::mutex> lock(mu_);
            const std::string auth = req.get_header_value("Authorization");
            // The scheme is compared in lower case, so "Bearer" and "BEARER" are equal; the token
            // itself is cut from the original text and keeps its case.
            if (!starts_with(lower(auth), "bearer ")) {
                res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
                throw gateway_401("Authorization header is missing or not a bearer token");
            }
            const std::string token = auth.substr(7);
            std::string token_realm;
            const AccessCheck check = tokens_.check_access(token, token_realm);
            if (check != AccessCheck::Valid) {
                res.set_header("WWW-Authenticate", "Bearer realm=\"Intuit\", error=\"invalid_token\"");
                // The length only selects the wording. An unknown token of 40 characters is called
                // malformed, one of 500 is called invalid, and both get status 401.
                throw gateway_401(check == AccessCheck::Expired ? "Token expired"
                                  : token.size() < 100 || token.size() > 2000
                                      ? "Malformed bearer token: too short or too long"
                                      : "Token invalid");
            }
            // The token is good but belongs to another company, hence 403 and not 401. token_realm
            // was filled by check_access.
            if (token_realm != realm)
                throw ApiError(403, gateway_fault_body("3100",
                                                       "message=AuthorizationFailed; errorCode=003100; statusCode=403",
                                                       "The access token is not valid for this company", "SERVICE"));
        }
        api_dispatch(req, res, parts);
    } catch (const ApiError& e) {
        if (e.body.contains("Fault")) // the gateway's lowercase faults stay JSON
            return send(req, res, e.status, e.body);
        res.status = e.status;
        // A null body becomes an empty response. Invalid UTF-8 is replaced because dump would
        // otherwise throw from inside this handler, where the Json handler below cannot catch it.
        res.set_content(e.body.is_null() ? "" : e.body.dump(-1, ' ', false, Json::error_handler_t::replace),
                        e.content_type);
    } catch (const Json::exception& e) {
        // A member of an unexpected type somewhere in the body.
        send(req, res, 400,
             fault_body("2010", "Request has invalid or unsupported property",
                        std::string("Property Name:") + e.what() + " specified is unsupported or invalid"));
    }
}

// A report is built from the whole company (50 MB of answer take seconds), so its text is
// kept until the data change: per name, parameters, form and day (a report without dates
// ends today). A kept answer gets the time of the request in its header.
void Sandbox::send_report(const Req& req, Res& res, const std::string& name,
                          const std::map<std::string, std::string>& params) {
    const bool json = wants_json(req);
    // The parameters come from a sorted map, so "a=1&b=2" and "b=2&a=1" share one kept answer.
    // Anything that changes the text of a report must be part of this key.
    std::string key = name + '\n' + today() + (json ? "\njson" : "\nxml");
    for (const auto& [k, v] : params)
        key += '\n' + k + '=' + v;
    KeptReport answer;
    bool found = false;
    {
        // The caller holds store_mu_ shared and api_write needs it exclusively, so the store's
        // version cannot change between this check and the insertion further down.
        std::lock_guard<std::mutex> lock(reports_mu_);
        if (report_version_ != store_.version()) {
            reports_.clear();
            report_version_ = store_.version();
        }
        if (auto kept = reports_.find(key); kept != reports_.end()) {
            // Copied out, so the lock is free while the text is patched and another request may
            // clear the map meanwhile.
            answer = kept->second;
            found = true;
        }
    }
    if (!found) {
        // Built outside the lock: two requests for one report may both build it.
        const Json report = build_report(store_, name, params);
        // The time written in the report is kept beside the text, as the marker to look for when
        // the answer is used again.
        answer.time = report.at("Header").value("Time", "");
        answer.text = answer_text(json, report, answer.content_type);
        std::lock_guard<std::mutex> lock(reports_mu_);
        // Bounds the memory: with 16 answers held, the next new one empties the map before it goes
        // in.
        if (reports_.size() >= 16) reports_.clear();
        // If another request has stored the same report in the meantime, emplace leaves that entry
        // in place. The answer is copied because its text is moved into the response below.
        reports_.emplace(key, answer);
    }
    res.status = 200;
    res.body = std::move(answer.text);
    const std::string now = iso_time(now_seconds());
    // An empty marker would be found at position 0, so it is ruled out first. Requiring a match
    // within the first 256 bytes keeps the replacement in the header and away from equal text in
    // the rows.
    const auto at = answer.time.empty() ? std::string::npos : res.body.find(answer.time);
    if (now != answer.time && at != std::string::npos && at < 256) res.body.replace(at, answer.time.size(), now);
    res.set_header("Content-Type", answer.content_type);
}

// Needs store_mu_ held by the caller for as long as the result is used, since the list holds
// pointers to records and not copies. The shared_ptr keeps the list itself alive even if another
// request clears orders_.
std::shared_ptr<const std::vector<const Json*>> Sandbox::ordered_records(const QueryStatement& st) {
    // Entity, direction and sort members make up the key. Other parts of the statement are not in
    // it; they are left to run_ordered_query and query_page, which receive the statement again.
    std::string key = st.entity->name + (st.descending ? "\ndesc" : "\nasc");
    for (const auto& segment : st.order_by)
        key += '\n' + lower(segment);
    {
        std::lock_guard<std::mutex> lock(orders_mu_);
        // A changed store version drops all kept orders, because their pointers and their sequence
        // belong to the earlier data.
        if (orders_version_ != store_.version()) {
            orders_.clear();
            orders_version_ = store_.version();
        }
        if (auto kept = orders_.find(key); kept != orders_.end()) return kept->second;
    }
    auto ordered = std::make_shared<const std::vector<const Json*>>(order_records(st, store_.records(*st.entity)));
    // Sorting was done without this lock, so two requests may both sort. The first to arrive here
    // is kept, and each caller returns its own list.
    std::lock_guard<std::mutex> lock(orders_mu_);
    if (orders_.size() >= 64) orders_.clear();
    orders_.emplace(key, ordered);
    return ordered;
}

// Routes by the first part, the number of parts and the method; "query" and "reports" are tried
// before the entity lookup. Reads take store_mu_ shared and so run side by side. It is not held on
// the way into api_write or api_pdf, which lock it themselves.
void Sandbox::api_dispatch(const Req& req, Res& res, const std::vector<std::string>& rest) {
    const std::string first = rest.empty() ? "" : rest[0];
    if (first == "query" && rest.size() == 1) {
        std::string statement;
        // A POST carries the bare statement as its body; with other methods it is the "query"
        // parameter.
        if (req.method == "POST")
            statement = req.body;
        else
            statement = form_value(parse_form(raw_query(req)), "query");
        if (statement.empty())
            throw validation_fault("4000", "Error parsing query",
                                   "QueryParserError: Encountered \"<EOF>\" at line 1, column 1.");
        // Parsed before the lock is taken, so a faulty statement is refused without waiting for a
        // writer.
        const QueryStatement st = parse_query(statement);
        std::shared_lock<std::shared_mutex> lock(store_mu_);
        const auto ordered = ordered_records(st);
        // XML, counts and chosen fields need a result tree, which the direct writing below does
        // not build.
        if (!wants_json(req) || st.count || !st.fields.empty())
            return send(req, res, 200, envelope("QueryResponse", run_ordered_query(st, *ordered)));
        // A page of whole records is written straight from the store, without a copy of its tree.
        const std::vector<const Json*> page = query_page(st, *ordered);
        // This text has to match what envelope() gives on the other path:
        // {"QueryResponse":{"Invoice":[...],"startPosition":1,"maxResults":2},"time":"..."}. An
        // empty page leaves the inner object empty.
        std::string text = "{\"QueryResponse\":{";
        if (!page.empty()) {
            append_service_json(text, Json(st.entity->name));
            text += ":[";
            for (std::size_t i = 0; i < page.size(); ++i) {
                if (i > 0) text += ',';
                append_service_json(text, *page[i]);
            }
            // maxResults reports the records on this page, not the limit asked for: three records
            // give 3.
            text += "],\"startPosition\":" + std::to_string(st.start_position) +
                    ",\"maxResults\":" + std::to_string(page.size());
        }
        text += "},\"time\":";
        append_service_json(text, Json(iso_time_millis(now_millis())));
        text += '}';
        res.status = 200;
        res.body = std::move(text);
        res.set_header("Content-Type", JSON_TYPE);
        return;
        return;
    }
    if (first == "reports" && rest.size() == 2 && req.method == "GET") {
        std::map<std::string, std::string> params;
        // emplace does not overwrite, so of a repeated parameter the first one met counts.
        for (const auto& [k, v] : parse_form(raw_query(req)))
            params.emplace(k, v);
        // Stays locked through send_report, whose version checks depend on it.
        std::shared_lock<std::shared_mutex> lock(store_mu_);
        send_report(req, res, rest[1], params);
        return;
    }
    const EntityInfo* entity = entity_by_path(first);
    if (!entity) throw unsupported_operation("Unsupported Operation : Operation " + first + " is not supported.");
    if (req.method == "POST" && rest.size() == 1) {
        // api_write returns its own Json and has released its locks by then, so writing out the
        // answer holds up no other request.
        const Json answer = api_write(req, *entity);
        send(req, res, 200, answer);
        return;
    }
    if (req.method == "GET" && rest.size() == 2) {
        std::shared_lock<std::shared_mutex> lock(store_mu_);
        // companyinfo/{realmId} reads the one CompanyInfo record, whose Id is "1".
        const bool company = entity->kind == EntityKind::Company && rest[1] == store_.realm();
        const std::string id = company ? std::string(1, '1') : rest[1];
        check_id(id);
        send(req, res, 200, envelope(entity->name, store_.read(*entity, id)));
        return;
    }
    if (req.method == "GET" && rest.size() == 3 && rest[2] == "pdf") {
        check_id(rest[1]);
        api_pdf(req, res, *entity, rest[1]);
        return;
    }
    // Reached by a known entity with a method or number of parts that matches nothing above, such
    // as a GET without an id.
    throw unsupported_operation("Unsupported Operation : the request path is not supported.");
}

// Checks that need no shared data come first; then both locks are taken, a repeated request is
// looked up, the change is made and its reply is kept. A refusal throws before the reply is
// stored, so the same requestid can be tried again.
Json Sandbox::api_write(const Req& req, const EntityInfo& entity) {
    const auto params = parse_form(raw_query(req));
    const std::string request_id = form_value(params, "requestid");
    const std::string operation = lower(form_value(params, "operation"));
    const std::string include = lower(form_value(params, "include"));
    // Counted in bytes: 50 pass, 51 are refused.
    if (request_id.size() > 50)
        throw validation_fault("6000", "A business validation error has occurred while processing your request",
                               "Business Validation Error: You cannot enter more than 50 characters "
                               "in the request_id field.");
    // Done ahead of the parser so that bad bytes get this message and not the one for a syntax
    // error.
    if (!wexlib::is_valid_utf8(req.body))
        throw unsupported_operation("Unsupported Operation : Unsupported Operation : "
                                    "MalformedByteSequenceException: Invalid byte in UTF-8 sequence.");
    Json body;
    try {
        body = Json::parse(req.body);
    } catch (const Json::parse_error& e) {
        throw validation_fault("2010", "Request has invalid or unsupported property",
                               std::string("Property Name:Unexpected character specified is "
                                           "unsupported or invalid: ") +
                                   e.what());
    }
    // mu_ guards replies_ and is taken before store_mu_; code that needs both must keep this
    // order, or two threads could wait for each other. Both are held to the end, so of two
    // requests with one requestid the second waits and then finds the first one's reply.
    std::lock_guard<std::mutex> lock(mu_);
    // Exclusive, as queries and reports work on the records under the shared lock while they build
    // their answers.
    std::unique_lock<std::shared_mutex> store_lock(store_mu_);
    if (!request_id.empty()) {
        auto stored = replies_.find(request_id);
        if (stored != replies_.end()) {
            // An id already used for another entity is refused, because the kept reply would be of
            // the wrong kind.
            if (stored->second.first != entity.name)
                throw validation_fault("6000", "A business validation error has occurred while processing your request",
                                       "An unexpected error occurred while accessing or saving your "
                                       "data. Please wait a few minutes and try again.");
            // The first reply comes back with its old time, and the store is not touched.
            return Json::parse(stored->second.second);
        }
    }
    Json answer;
    if (operation == "delete") {
        answer = envelope(entity.name, store_.remove(entity, body));
    } else if (operation == "void" && entity.void_style == VoidStyle::IncludeVoid && entity.name == "Payment") {
        // Must stand before the general void branch, which would accept it. A Payment is voided
        // with operation=update and include=void.
        throw validation_fault("6000", "A business validation error has occurred while processing your request",
                               "Business Validation Error: You can't void this credit card amount "
                               "because this transaction doesn't have an outstanding credit card amount.");
    } else if (operation == "void" ||
               (operation == "update" && include == "void" && entity.void_style == VoidStyle::IncludeVoid)) {
        const Json voided = store_.void_record(entity, body);
        // A null result means there is no record to show, and is answered with an empty
        // BatchItemResponse list in place of the envelope.
        answer = voided.is_null() ? Json {{"BatchItemResponse", Json::array()}} : envelope(entity.name, voided);
    } else if (operation.empty() || operation == "update" || operation == "create") {
        // All three spellings make the same call, so telling a new record from a changed one is
        // left to save() and the body.
        answer = envelope(entity.name, store_.save(entity, body));
    } else {
        throw unsupported_operation("Unsupported Operation : Operation " + operation + " is not supported.");
    }
    // Reached only after success. The reply is kept as text together with the entity name that the
    // check above compares.
    if (!request_id.empty()) replies_[request_id] = {entity.name, answer.dump()};
    return answer;
}

void Sandbox::api_pdf(const Req& req, Res& res, const EntityInfo& entity, const std::string& id) {
    if (!entity.pdf)
        throw unsupported_operation("Unsupported Operation : Operation pdf is not supported for " + entity.name + ".");
    if (req.get_header_value("Accept").find("application/pdf") == std::string::npos)
        throw ApiError(406, fault_body("500", "Unsupported Operation",
                                       "Unsupported Operation : the pdf endpoint needs the header "
                                       "Accept: application/pdf"));
    // Declared outside the block so that the store is unlocked before the response is filled.
    std::string bytes;
    {
        std::shared_lock<std::shared_mutex> lock(store_mu_);
        bytes = render_pdf(store_, entity, store_.read(entity, id));
    }
    res.status = 200;
    res.set_content(bytes, "application/pdf");
}

} // namespace sandbox
