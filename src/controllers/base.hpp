#pragma once
// The controller base: the entity tables, the connection, the rendering of records into rows,
// and the one place where failures of the outside services become messages and exit codes.

#include "models.hpp"
#include "output/columns.hpp"
#include "output/export_formats.hpp"
#include "output/formatters.hpp"
#include "views.hpp"

#include "qbo/errors.hpp"
#include "qbo/record.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace controllers {

class BaseController {
public:
    BaseController(Model& model, VarmoConsoleView& view);
    virtual ~BaseController() = default;

    /// Runs process() and returns its code; a failure raised inside becomes an abort message
    /// and an exit code.
    int execute();
    /// The command's work; returns an exit code.
    virtual int process() = 0;

    /// The API class name of an entity key; throws wexlib::KeyError for an unknown key.
    static std::string get_qb_class_name(const std::string& entity);
    /// The essential field list of an entity key; throws wexlib::KeyError for an unknown key.
    static std::vector<std::string> get_qb_essential_fields(const std::string& entity);

    /// Connects the Model (refreshing the tokens when due, unless may_refresh is false) and
    /// picks the entity type.
    void connect(bool may_refresh = true);
    /// The field names to render for a record: all its members, or the essential ones.
    std::vector<std::string> fields(const qbo::Record& record) const;
    /// One output row for a record in the configured format.
    OutputFormatter::Row columns(const qbo::Record& record) const;
    /// The record's JSON text: the client's text for fields "all", else the essential members.
    std::string json(const qbo::Record& record) const;
    /// Runs the statement on the entity type and shows one row per record returned, in the
    /// configured format; a statement the service refuses is reported with its text. shown, when
    /// given, gets the number of records shown.
    int query_and_show(const std::string& statement, std::size_t* shown = nullptr);
    /// Sets a record active or inactive with a sparse update of Active alone and shows what the
    /// service stored.
    int process_set_active(bool active_status);

protected:
    /// The lines with which a refusal of Intuit's identity service is reported for this
    /// command, in place of the general advice; nullopt keeps the general advice.
    virtual std::optional<std::vector<std::string>> identity_refusal_lines(const intuit::OAuthError&) const {
        return std::nullopt;
    }

    /// The JSON argument of new and edit: JSON text when it holds a "{", standard input for
    /// "-", else the name of a file holding it. False after an abort, with exit_code set: 104 when the file yields no
    /// text, 103 when the text does not parse or its top level is not an object.
    bool read_json_object(qbo::Json& out, int& exit_code);
    /// The record's Id as text (a number in its JSON form, "" when absent).
    static std::string id_of(const qbo::Record& record);
    /// An Id value as text: a text as it is, a number in its JSON form, "" for null.
    static std::string id_text(const qbo::Json& id);
    /// True under --dry-run: a write is shown instead of sent.
    bool dry_run() const { return view.args.flag("dry_run"); }
    /// Shows a write as it would be sent: the method and the path with its query on one line,
    /// then the body, indented.
    void show_request(const qbo::Client::WriteRequest& request);
    /// With --format jsonl a write shows the record it saved as one compact JSON line, so that a
    /// script reads its Id without parsing the sentence; true when it did (other formats: false).
    bool show_saved_line(const qbo::Json& record);
    /// The record inside a delete or void answer ({"Invoice": {...}}), else the answer itself.
    qbo::Json answer_record(const qbo::Json& answer) const;
    /// The text of member `key` of object `map[owner]`; throws wexlib::KeyError naming the first
    /// of the two that is missing.
    static std::string member_text(const qbo::Json& map, const std::string& owner, const std::string& key);

    /// Aborts with the lines, then what the service said: "Message: ...", "Detail: ..." (when it
    /// adds something) and "intuit_tid: ..." for the texts that are not empty. Under -v these
    /// follow the lines on standard error; on a terminal the Message and Detail do; always they
    /// go to the log at level info. Where they follow, so does a hint for a known refusal.
    void abort_service(std::vector<std::string> lines, const std::string& message, const std::string& detail,
                       const std::string& intuit_tid);
    void abort_service(std::vector<std::string> lines, const qbo::QboError& error);
    /// What the user can do about a refusal whose Detail is detail ("" when nothing is known).
    std::string service_hint(const std::string& detail) const;
    /// True when the run's results go through an ExportWriter: a format of data export, or any
    /// of the options --output, --bom, --columns, --header, --no-header, --all, --param. The
    /// seed's runs keep their own rendering.
    bool exporting() const;
    /// Starts an exporting run: opens the --output file, makes the writer (an xlsx sheet named
    /// sheet) and, for the formats of data export, has the client keep numbers as the service
    /// sent them. False after an abort, with exit_code set (104 when the file cannot be made).
    bool start_export(const std::string& sheet, int& exit_code);
    /// Hands one record to the writer: the --columns paths (null where the record has none),
    /// else the chosen fields.
    void export_record(const qbo::Record& record);
    /// Sends one query and hands at most limit of its records to the writer: rendered straight
    /// from the answer where the writer takes rows so, else through the records (an answer the
    /// direct reader leaves, --columns, the other formats). Returns the answer's records,
    /// shown or not; a refusal passes out as query's.
    std::size_t export_page(const std::string& statement, std::size_t limit);
    /// Writes out what the writer has made so far, and its warnings on stderr.
    void flush_export();
    /// Ends the writer and replaces the --output file; the exit code (104 when the file
    /// could not be written, after "Could not write file ..."). A --columns path that no
    /// record had is warned about on stderr.
    int finish_export();
    /// True under --safe-csv with a format of separated texts: texts that look like formulas
    /// are written with a leading apostrophe.
    bool guard_formulas() const;

    std::unique_ptr<ExportWriter> export_writer;
    std::optional<ColumnPicker> column_picker;

    /// The statement last handed to the API client's query (for the validation message).
    std::optional<std::string> last_statement;

    Model& model;
    VarmoConsoleView& view;
    std::string qb_entity;
    std::string qb_class_name;
    std::vector<std::string> qb_essential_fields;
};

} // namespace controllers
