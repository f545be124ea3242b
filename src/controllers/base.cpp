/*
 * Runs a command, turns what it throws into messages and exit codes, and renders the service's
 * records in the configured format. The work inside execute can go two ways: query_and_show prints
 * one answer at once, while an exporting run calls start_export, then export_page or
 * export_record, and finish_export last. Both query paths try to render rows straight from the
 * answer's text and otherwise parse records from that same answer. The export steps share
 * export_writer and column_picker, which start_export sets up and finish_export releases, and
 * last_statement carries the latest query to the validation message.
 */
#include "controllers/base.hpp"

#include "controllers/answer_rows.hpp"

#include "wexlib/file.hpp"
#include "wexlib/json/write.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"

#include "intuit/oauth.hpp"
#include "qbo/client.hpp"
#include "qbo/entities.hpp"
#include "qbo/errors.hpp"

namespace controllers {
namespace {

// The "%s" places are filled in order by wexlib::fill, so a changed text must keep their number
// and order in step with the values its callers pass.
constexpr const char* MSG_READ_FILE = "Error reading file %s";
constexpr const char* MSG_NOT_OBJECT = "JSON must be an object";
constexpr const char* MSG_READ_STDIN = "Error reading standard input: no JSON text";
constexpr const char* MSG_STDIN_TOO_LARGE = "Error reading standard input: the JSON text is larger than %s";
constexpr const char* MSG_WRITE_FILE = "Could not write file %s: %s";
constexpr const char* MSG_HINT_ALL = "The service sends at most 1000 records a request: use --all to read them all "
                                     "(--max then sets the ceiling)";

// Gives the static lookups one way to fail: an unknown key becomes a KeyError. The constructor
// uses them too, and it runs before execute, so the handlers there do not see a KeyError raised
// for the "entity" argument.
const qbo::EntityInfo& entity_row(const std::string& entity) {
    const qbo::EntityInfo* row = qbo::entity_by_key(entity);
    if (!row) throw wexlib::KeyError(entity);
    return *row;
}

} // namespace

// A command without an entity argument leaves the three qb_ members empty. connect then skips its
// entity check and start_export sets no essential columns.
BaseController::BaseController(Model& model_, VarmoConsoleView& view_) : model(model_), view(view_) {
    if (view.args.has("entity") && view.args.get("entity").is_string()) {
        qb_entity = view.args.text("entity");
        qb_class_name = get_qb_class_name(qb_entity);
        qb_essential_fields = get_qb_essential_fields(qb_entity);
    }
}

std::string BaseController::get_qb_class_name(const std::string& entity) { return entity_row(entity).class_name; }

std::vector<std::string> BaseController::get_qb_essential_fields(const std::string& entity) {
    return entity_row(entity).essential;
}

// The entity check follows the connection, so a failed connection is reported before an entity
// class the client does not know.
void BaseController::connect(bool may_refresh) {
    if (may_refresh)
        model.connect();
    else
        model.connect_without_refresh();
    if (!qb_class_name.empty() && !qbo::is_known_entity(qb_class_name)) throw wexlib::KeyError(qb_class_name);
}

// Handlers nearer the top must stay ahead of broader ones, with std::exception last as the catch
// for whatever has no message of its own. The return values are the process's exit codes, so a
// handler that moves can change the code a script sees.
int BaseController::execute() {
    // The rows are tried in this order; a kind that is a special case of an earlier row's kind
    // is handled by the earlier row.
    try {
        return process();
    } catch (const intuit::OAuthError& e) {
        // Lines supplied by the command come first, whatever the status. Without them, status 400
        // gets the plain advice to refresh, and another status, say 503, is named in the line.
        if (auto lines = identity_refusal_lines(e))
            abort_service(*lines, e.what(), "", e.intuit_tid());
        else if (e.status() == 400)
            abort_service({"Intuit connect failed, please run 'varmo company refresh'"}, e.what(), "", e.intuit_tid());
        else
            abort_service({"Intuit connect failed with HTTP status " + std::to_string(e.status()) +
                           ", please run 'varmo company refresh'"},
                          e.what(), "", e.intuit_tid());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    } catch (const RefreshException& e) {
        // Only a refresh token the identity service refused needs a new connect; its other
        // failures pass.
        const std::string line = e.cause().status() == 400 || e.cause().status() == 401
                                     ? std::string("Refresh failed, please run 'varmo company connect")
                                     : "Refresh failed with HTTP status " + std::to_string(e.cause().status()) +
                                           "; the identity service may be unavailable for a moment, please try again";
        // The command's own lines again replace the general one. The cause is the identity
        // service's error carried inside the RefreshException, and its text and intuit_tid go
        // along as the reasons.
        abort_service(identity_refusal_lines(e.cause()).value_or(std::vector<std::string> {line}), e.cause().what(), "",
                      e.cause().intuit_tid());
        return model.EXIT_INTUIT_CONNECT_FAILED;
    } catch (const qbo::AuthorizationError& e) {
        // The client pointer is tested because the error may arrive when the model holds no
        // client. A refusal after a refresh gets longer advice, since refreshing once more may not
        // be enough.
        if (model.qb_client && model.qb_client->refused_after_refresh())
            abort_service({"QuickBooks connect failed",
                           "The service refused a freshly refreshed access token: run 'varmo company refresh', and "
                           "'varmo company connect' if that does not help"},
                          e);
        else
            abort_service({"QuickBooks connect failed"}, e);
        return model.EXIT_INTUIT_CONNECT_FAILED;
    } catch (const qbo::ObjectNotFoundError& e) {
        // Without an id argument (select, new) the service's own text says what is missing.
        if (view.args.has("id"))
            abort_service({"Object with id " + view.args.text("id") + " not found"}, e);
        else
            abort_service({e.what()}, e);
        return model.EXIT_OBJECT_CREATION_ERROR;
    } catch (const qbo::ServiceFailure& e) {
        abort_service({e.what()}, e);
        return model.EXIT_QUICKBOOKS_EXCEPTION;
    } catch (const qbo::ValidationError& e) {
        // The statement is known only when query_and_show or export_page has run; for a refusal of
        // another request the error's own text stands in.
        abort_service({"Query validation failed: " + (last_statement ? *last_statement : std::string(e.what()))}, e);
        return model.EXIT_QUERY_FAILED;
    } catch (const wexlib::KeyError& e) {
        view.abort(e.what());
        return model.EXIT_OBJECT_CREATION_ERROR;
    } catch (const SettingsError&) {
        view.abort(model.errors());
        return model.EXIT_CONFIG_ERROR;
    } catch (const wexlib::ServiceError& e) {
        // No answer from the service (network, TLS, time-out) or an endpoint we refuse to use.
        view.abort(e.what());
        return model.EXIT_QUICKBOOKS_EXCEPTION;
    } catch (const std::exception& e) {
        view.abort(e.what());
        return 1;
    }
}

// The match ignores case, so "MaxResults" and "maxresults" both count. The hint is given only to a
// command that has an "all" argument, as the others could not follow the advice.
std::string BaseController::service_hint(const std::string& detail) const {
    // The service's limit on one page, which --all pages past.
    if (wexlib::to_lower(detail).find("maxresults") != std::string::npos && view.args.has("all")) return MSG_HINT_ALL;
    return "";
}

void BaseController::abort_service(std::vector<std::string> lines, const std::string& message,
                                   const std::string& detail, const std::string& intuit_tid) {
    // The lines above stay as they always were (scripts match them). What the service said is
    // added where a person reads it: on a terminal its Message and Detail, under -v everywhere
    // with the intuit_tid; the log has it in any case. A hint for a known refusal comes last.
    std::vector<std::string> said;
    if (!message.empty()) said.push_back("Message: " + message);
    if (!detail.empty() && detail != message) said.push_back("Detail: " + detail);
    // Marks where the Message and Detail lines end. With all three texts present, said holds 3
    // lines and reasons is 2, so index 2 is the intuit_tid line, which a quiet terminal run does
    // not print with the abort.
    const std::size_t reasons = said.size();
    if (!intuit_tid.empty()) said.push_back("intuit_tid: " + intuit_tid);
    // A verbose value that is not a number counts as not verbose, so the number is read only after
    // its type is tested.
    const Args::Json verbose = view.args.get("verbose");
    const bool loud = verbose.is_number() && verbose.get<int>() > 0;
    if (view.shows_reasons()) {
        lines.insert(lines.end(), said.begin(), said.begin() + static_cast<long>(loud ? said.size() : reasons));
        if (const std::string hint = service_hint(detail); !hint.empty()) lines.push_back(hint);
        view.abort(lines);
        // Under -v the abort has already carried every line of said, so logging them again would
        // repeat them. Otherwise the loop passes on just the lines from reasons onward.
        if (loud) return;
        for (std::size_t i = reasons; i < said.size(); ++i)
            view.info(said[i]);
        return;
    }
    // Away from a terminal and without -v the abort prints the given lines alone, which keeps the
    // output that scripts match. The hint is not added on this path.
    view.abort(lines);
    for (const std::string& line : said)
        view.info(line);
}

void BaseController::abort_service(std::vector<std::string> lines, const qbo::QboError& error) {
    abort_service(std::move(lines), error.service_message(), error.service_detail(), error.intuit_tid());
}

// With all fields the names come from the record itself, so two records of one answer may give
// rows of different width. The essential list gives the same width for each record.
std::vector<std::string> BaseController::fields(const qbo::Record& record) const {
    if (model.field_choice() == FieldChoice::all) return record.member_names();
    return qb_essential_fields;
}

// A format with JSON rows gets one cell holding the whole record as text; the others get one cell
// a field, in the order of fields.
OutputFormatter::Row BaseController::columns(const qbo::Record& record) const {
    if (format_row(model.output_format()).json_rows) return {OutputFormatter::Value(json(record))};
    OutputFormatter::Row row;
    for (const std::string& name : fields(record))
        row.push_back(record.member(name));
    return row;
}

// An essential member the record lacks is left out, not written as null. With Id and DocNumber
// essential, a record without DocNumber shows its Id alone.
std::string BaseController::json(const qbo::Record& record) const {
    if (model.field_choice() == FieldChoice::all) return record.json_text();
    qbo::Json essential = qbo::Json::object();
    for (const std::string& name : qb_essential_fields) {
        auto it = record.data().find(name);
        if (it != record.data().end()) essential[name] = *it;
    }
    return wexlib::to_line_json(essential);
}

// Chooses the source by the argument's form, then parses once for all three. A "{" anywhere makes
// it JSON text, so {"Id":"1"} is parsed as it stands while invoice.json is opened as a file. Each
// failure aborts and sets exit_code before returning false, so the caller only has to return that
// code.
bool BaseController::read_json_object(qbo::Json& out, int& exit_code) {
    const std::string argument = view.args.text("json");
    std::string text = argument;
    if (argument == "-") {
        if (!view.read_standard_input(text, wexlib::RECORD_JSON_LIMIT)) {
            view.abort(wexlib::fill(MSG_STDIN_TOO_LARGE, {wexlib::size_text(wexlib::RECORD_JSON_LIMIT)}));
            exit_code = model.EXIT_FILE_ERROR;
            return false;
        }
        if (text.empty()) {
            view.abort(MSG_READ_STDIN);
            exit_code = model.EXIT_FILE_ERROR;
            return false;
        }
    } else if (argument.find('{') == std::string::npos) {
        wexlib::File file(argument);
        file.set_read_limit(wexlib::RECORD_JSON_LIMIT, false);
        auto content = file.read();
        // A file over the limit is told apart from one that cannot be read, because the file
        // object's own message names that cause. An empty file falls under the general read error
        // below.
        if (!content && file.was_too_large()) {
            view.abort(file.errors());
            exit_code = model.EXIT_FILE_ERROR;
            return false;
        }
        if (!content || content->empty()) {
            view.abort(wexlib::fill(MSG_READ_FILE, {argument}));
            exit_code = model.EXIT_FILE_ERROR;
            return false;
        }
        text = std::move(*content);
    }
    std::string error;
    if (!wexlib::parse_json(text, out, error)) {
        view.abort(error);
        exit_code = model.EXIT_SYNTAX_ERROR;
        return false;
    }
    // Valid JSON is not enough: a text such as [1] parses but has no members to send as a record.
    if (!out.is_object()) {
        view.abort(MSG_NOT_OBJECT);
        exit_code = model.EXIT_SYNTAX_ERROR;
        return false;
    }
    return true;
}

std::string BaseController::id_of(const qbo::Record& record) { return id_text(record.member("Id")); }

// The text "12" and the number 12 both give 12 without quotes, so callers need not care which form
// the service sent.
std::string BaseController::id_text(const qbo::Json& id) {
    if (id.is_string()) return id.get<std::string>();
    return id.is_null() ? std::string() : wexlib::to_line_json(id);
}

// The replace handler puts a substitute character where a text is not valid UTF-8; the library's
// default would throw and end a dry run with an error instead of the request.
void BaseController::show_request(const qbo::Client::WriteRequest& request) {
    // The body as the service would receive it (same number texts), with line breaks added.
    view.show(request.method + " " + request.target + "\n" +
              request.body.dump(2, ' ', false, qbo::Json::error_handler_t::replace));
}

// True means the output is finished, so the caller must return without printing its sentence as
// well, as process_set_active does.
bool BaseController::show_saved_line(const qbo::Json& record) {
    if (!format_row(model.output_format()).record_lines) return false;
    view.show(to_compact_json(record));
    return true;
}

// For the class Invoice, {"Invoice": {"Id": "5"}} gives {"Id": "5"}, while {"Id": "5"} has no such
// member and comes back whole. Members beside the inner object are dropped.
qbo::Json BaseController::answer_record(const qbo::Json& answer) const {
    auto inner = answer.is_object() ? answer.find(qb_class_name) : answer.end();
    return answer.is_object() && inner != answer.end() ? *inner : answer;
}

// An owner that is present but not an object is reported like a missing one, so the KeyError names
// key only when the owner could be searched.
std::string BaseController::member_text(const qbo::Json& map, const std::string& owner, const std::string& key) {
    auto inner = map.is_object() ? map.find(owner) : map.end();
    if (!map.is_object() || inner == map.end() || !inner->is_object()) throw wexlib::KeyError(owner);
    auto value = inner->find(key);
    if (value == inner->end()) throw wexlib::KeyError(key);
    return value->is_string() ? value->get<std::string>() : wexlib::to_line_json(*value);
}

// Stores the statement before sending it, so that execute can quote it if the service refuses.
// Formula guarding is left to OutputFormatter, which is why a guarded run skips the direct reader.
// When that reader declines, the same answer is parsed into records, without a second request.
int BaseController::query_and_show(const std::string& statement, std::size_t* shown) {
    last_statement = statement;
    wexlib::http::Response answer = model.qb_client->query_answer(statement);
    // The answer's rows are read straight from its text, except where texts are guarded.
    std::size_t rows = 0;
    if (auto text = guard_formulas() ? std::nullopt
                                     : counted_query_rows_text(answer.body, qb_class_name, model.output_format(),
                                                               model.field_choice(), qb_essential_fields, rows)) {
        if (shown) *shown = rows;
        view.show(*text);
        return model.EXIT_SUCCESS;
    }
    OutputFormatter formatter(model.output_format(), guard_formulas());
    const std::vector<qbo::Record> records = model.qb_client->query_records(qb_class_name, answer);
    if (shown) *shown = records.size();
    for (const qbo::Record& record : records)
        formatter.add_row(columns(record));
    view.show(formatter.render());
    return model.EXIT_SUCCESS;
}

// An explicit --output "-" counts too: it still writes to standard output, but through the export
// writer.
bool BaseController::exporting() const {
    const Args& args = view.args;
    return format_row(model.output_format()).exports || args.get("output").is_string() || args.flag("bom") ||
           args.get("columns").is_string() || args.flag("header") || args.flag("no_header") || args.flag("all") ||
           args.get("param").is_array();
}

// Opens the output before making the writer, because a workbook needs the path of the temporary
// file. Number handling is set on the client only if one exists, so a command that queries has to
// connect before calling this.
bool BaseController::start_export(const std::string& sheet, int& exit_code) {
    const Args& args = view.args;
    const FormatRow& format = format_row(model.output_format());
    const bool to_file = args.get("output").is_string() && args.text("output") != "-";
    std::string detail;
    // A workbook is not text: on standard output too it goes through the writer's own file.
    if (to_file ? !view.open_output(args.text("output"), detail)
                : format.workbook && !args.flag("debug") && !view.open_standard_output(detail)) {
        view.abort(wexlib::fill(MSG_WRITE_FILE, {to_file ? args.text("output") : "-", detail}));
        exit_code = model.EXIT_FILE_ERROR;
        return false;
    }
    ExportOptions options;
    options.format = format.value;
    // A format with a header by default drops it under --no-header; another format shows one only
    // under --header.
    options.header = format.header == HeaderRule::by_default ? !args.flag("no_header") : args.flag("header");
    options.bom = args.flag("bom");
    options.guard_formulas = guard_formulas();
    // Every page of a listing makes one document, so a script reads any run the same way.
    options.list = args.flag("all");
    options.sheet_name = sheet;
    options.workbook_path = view.output_temp_path();
    export_writer = make_export_writer(options);
    if (format.exports && model.qb_client) model.qb_client->read_numbers_as(wexlib::Numbers::texts);
    column_picker.reset();
    // Columns chosen with --columns win over the essential list. With all fields and no --columns,
    // none are set here and the writer gets only the records.
    if (!model.columns().empty()) {
        column_picker.emplace(model.columns());
        std::vector<std::string> names;
        for (const ColumnPath& column : model.columns())
            names.push_back(column.text);
        export_writer->set_columns(std::move(names));
    } else if (model.field_choice() != FieldChoice::all && !qb_class_name.empty()) {
        export_writer->set_columns(qb_essential_fields);
    }
    return true;
}

// A picker, when set, decides the members alone. Otherwise a record lacking DocNumber gives a
// table "DocNumber": null, which keeps its cells under the right headings, while JSON rows omit
// the member.
void BaseController::export_record(const qbo::Record& record) {
    if (column_picker) {
        export_writer->add_record(column_picker->pick(record.data()));
        return;
    }
    if (model.field_choice() == FieldChoice::all) {
        export_writer->add_record(record.data());
        return;
    }
    // The json rows show the essential members a record has; the tables show each one.
    const bool json_rows = format_row(model.output_format()).json_rows;
    qbo::Json members = qbo::Json::object();
    for (const std::string& name : qb_essential_fields) {
        auto it = record.data().find(name);
        if (it != record.data().end())
            members[name] = *it;
        else if (!json_rows)
            members[name] = nullptr;
    }
    export_writer->add_record(members);
}

// Returns the size of the answer, not the number written: with 1000 records and a limit of 30, 30
// are written and 1000 is returned. Column paths need parsed records, so --columns turns the
// direct reader off.
std::size_t BaseController::export_page(const std::string& statement, std::size_t limit) {
    last_statement = statement;
    wexlib::http::Response answer = model.qb_client->query_answer(statement);
    if (model.columns().empty() && export_writer->takes_rows_text()) {
        if (auto page = query_page_rows(answer.body, qb_class_name, model.output_format(), model.field_choice(),
                                        qb_essential_fields, limit)) {
            export_writer->add_rows_text(page->text, page->rows);
            return page->records;
        }
    }
    const std::vector<qbo::Record> records = model.qb_client->query_records(qb_class_name, answer);
    const std::size_t shown = std::min(records.size(), limit);
    for (std::size_t i = 0; i < shown; ++i)
        export_record(records[i]);
    return records.size();
}

void BaseController::flush_export() {
    for (const std::string& warning : export_writer->take_warnings())
        view.show_stderr(warning);
    std::string text = export_writer->take_text();
    if (!text.empty()) view.write(text);
}

// finish comes before the flush because it may add closing text, and the flush before
// commit_output so that this text is part of the committed file. A writer that failed is never
// committed: the output is discarded and its error becomes the detail.
int BaseController::finish_export() {
    std::string error;
    const bool finished = export_writer->finish(error);
    flush_export();
    export_writer.reset();
    if (column_picker)
        for (const std::string& warning : column_picker->unmatched_warnings())
            view.show_stderr(warning);
    column_picker.reset();
    std::string detail = error;
    if (!finished || !view.commit_output(detail)) {
        view.discard_output();
        const std::string path = view.args.get("output").is_string() ? view.args.text("output") : std::string();
        view.abort(wexlib::fill(MSG_WRITE_FILE, {path, detail}));
        return model.EXIT_FILE_ERROR;
    }
    return model.EXIT_SUCCESS;
}

// Both conditions are needed: with a format that is not a text table, --safe-csv changes nothing
// here.
bool BaseController::guard_formulas() const {
    return view.safe_csv_requested() && format_row(model.output_format()).text_table;
}

// Reads the record first because the update must carry its current SyncToken; a dry run therefore
// still connects and reads, and only the save is left out.
int BaseController::process_set_active(bool active_status) {
    connect();
    const std::string id = view.args.text("id");
    const qbo::Record read = model.qb_client->get(qb_class_name, id);
    // A sparse update changes Active alone: a full update would clear every writable member
    // the read did not return, and send back the "(deleted)" name of an inactive record.
    qbo::Json body = qbo::Json::object();
    body["Id"] = read.member("Id");
    body["SyncToken"] = read.member("SyncToken");
    body["sparse"] = true;
    body["Active"] = active_status;
    const qbo::Record change(qb_class_name, std::move(body));
    if (dry_run()) {
        show_request(model.qb_client->save_request(change));
        return model.EXIT_SUCCESS;
    }
    qbo::Record saved = model.qb_client->save(change);
    if (show_saved_line(saved.data())) return model.EXIT_SUCCESS;
    // The sentence reports what the service returned, not what was asked for. Only a boolean true
    // counts as active.
    const qbo::Json active = saved.member("Active");
    const bool is_active = active.is_boolean() && active.get<bool>();
    view.show(qb_class_name + " " + (is_active ? "active" : "inactive") + " with id " + id);
    return model.EXIT_SUCCESS;
}

} // namespace controllers
