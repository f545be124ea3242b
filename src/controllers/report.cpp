#include "controllers/report.hpp"

#include "wexlib/json_text.hpp"
#include "wexlib/service_error.hpp"
#include "wexlib/text_util.hpp"

#include "qbo/client.hpp"
#include "wexlib/json_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace controllers {

using namespace std::string_view_literals;
namespace {

using Json = Report::Json;

// The text a report value stands for in a row: texts as they are, numbers and booleans as
// their JSON text, null as the empty text, anything nested as one-line JSON.
std::string cell_text(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_null()) return std::string();
    return wexlib::to_line_json(value);
}

// The cell for a report value: a text is moved out of the document (the walk consumes it),
// anything else becomes its cell text.
Json take_text(Json& value) {
    if (value.is_string()) return std::move(value);
    return Json(cell_text(value));
}

std::string required_text(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw wexlib::KeyError(name);
    return cell_text(*it);
}

// Visits every member and element below root depth first, in document order, with path
// extended to the child's path. visit(child, name, depth, path) returns the depth at which to
// go on into the child, or nullopt to pass it by; name is null for a list element. An
// explicit stack instead of recursion, so that no nesting of a document can exhaust the
// call stack; all children share the one path buffer.
template <typename J, typename Visit> void traverse(J& root, int depth, std::string& path, Visit&& visit) {
    using Iterator = decltype(root.begin());
    struct Frame {
        J* node;
        Iterator next;
        size_t index;
        int depth;
        size_t path_size;
    };
    const size_t root_path_size = path.size();
    std::vector<Frame> stack;
    if (root.is_object() || root.is_array()) stack.push_back({&root, root.begin(), 0, depth, path.size()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        path.resize(top.path_size);
        if (top.next == top.node->end()) {
            stack.pop_back();
            continue;
        }
        const Iterator it = top.next++;
        const size_t index = top.index++;
        const int child_depth = top.depth;
        const bool member = top.node->is_object();
        if (member) {
            path += '.';
            path += it.key();
        } else {
            path += '[';
            path += std::to_string(index);
            path += ']';
        }
        J& child = it.value();
        const std::optional<int> inner = visit(child, member ? &it.key() : nullptr, child_depth, path);
        // top is not used past this point: the push may move the frames.
        if (inner && (child.is_object() || child.is_array()))
            stack.push_back({&child, child.begin(), 0, *inner, path.size()});
    }
    path.resize(root_path_size);
}

} // namespace

Report::Report(Model& model_, VarmoConsoleView& view_) : BaseController(model_, view_) {}

std::string Report::service_report_name(const std::string& report_name) {
    // The command line offers these three names, but the service has no endpoint of that name
    // and refuses them (code 5020); the same reports are served under these names.
    static const std::map<std::string, std::string> endpoints = {
        {"InventoryValuation", "InventoryValuationSummary"},
        {"AccountListDetail", "AccountList"},
        {"GeneralLedgerDetail", "GeneralLedger"},
    };
    auto it = endpoints.find(report_name);
    return it == endpoints.end() ? report_name : it->second;
}

int Report::process() {
    connect();
    const std::string name = service_report_name(view.args.text("report_name"));
    std::vector<std::pair<std::string, std::string>> params = {{"start_date", view.args.text("start_date")},
                                                               {"end_date", view.args.text("end_date")}};
    if (view.args.get("param").is_array())
        for (const auto& item : view.args.get("param")) {
            const std::string text = item.get<std::string>();
            const auto eq = text.find('=');
            params.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
    if (exporting()) return export_report(model.qb_client->report(name, params));
    const bool debug = view.args.flag("debug");
    // The answer is read while it arrives and its rows go to standard output once it is
    // known good, unless the clipboard collects them or the dump is asked for.
    std::optional<ReportReading> reading;
    if (!debug && !view.args.flag("clipboard") && !guard_formulas()) reading.emplace(*this, model.output_format());
    wexlib::http::Response answer = model.qb_client->report_answer(name, params, reading ? &*reading : nullptr);
    if (reading && reading->finish(answer.body)) {
        answer = wexlib::http::Response();
        reading->write_to(std::cout);
        return model.EXIT_SUCCESS;
    }
    reading.reset();
    Json document = model.qb_client->answer_json(answer);
    answer = wexlib::http::Response();
    const std::string text = report_text(std::move(document), debug, model.output_format());
    view.show(text);
    return model.EXIT_SUCCESS;
}

void Report::add_row(OutputFormatter::Row row, ReportRowKind kind, int depth) {
    if (row_sink) {
        row_sink(std::move(row));
        return;
    }
    if (!formatter) formatter.emplace(model.output_format());
    formatter->add_row(std::move(row));
    if (keep_row_kinds) row_kinds.emplace_back(kind, std::max(depth, 0));
}

int Report::export_report(Json document) {
    const OutputFormat format = model.output_format();
    int code = 0;
    if (!start_export(wexlib::spaced_name(view.args.text("report_name")), code)) return code;
    const bool debug = view.args.flag("debug");
    if (debug || !is_export_format(format)) {
        // The seed's formats (and the dump) keep their text; only where it goes is new.
        std::string text = report_text(std::move(document), debug, format);
        text += '\n';
        if (view.args.flag("bom")) text.insert(0, "\xEF\xBB\xBF");
        view.write(text);
        export_writer->take_text();
        return finish_export();
    }
    formatter.emplace(OutputFormat::csv);
    row_kinds.clear();
    keep_row_kinds = true;
    parse_report_object(document, -1, "rep");
    keep_row_kinds = false;
    document = Json();
    const auto& rows = formatter->rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> cells;
        cells.reserve(rows[r].size());
        for (const auto& value : rows[r])
            cells.push_back(value.is_string() ? value.get<std::string>() : cell_text(value));
        export_writer->add_report_row(row_kinds[r].first, row_kinds[r].second, cells);
    }
    formatter.reset();
    return finish_export();
}

// ---- the streaming path ----------------------------------------------------------------------

namespace {

using wexlib::ondemand::Declined;
using wexlib::ondemand::Output;
using wexlib::pieces::PieceQueue;
using wexlib::pieces::PieceReader;

// Far below the depth any reader refuses: deeper answers go the tree path, which decides.
constexpr size_t MAX_STREAM_NESTING = 256;

// A top-level member where the tree path looks for a fault inside a 2xx answer: such an
// answer is the tree path's to raise.
bool is_fault_holder(std::string_view name) { return name == "Fault" || name == "fault" || name == "QueryResponse"; }

} // namespace

namespace {

// Data rows read ahead of the walk by helper threads: a run of consecutive elements of a list
// of rows, each an object that is only a data row, rendered with the indent the walk was last
// seen to give its rows (csv, tsv), which the walk mends where its place wants another.
struct RowRun {
    const char* start = nullptr;
    const char* end = nullptr;
    std::string_view text; // in a helper's block, which owner keeps
    std::shared_ptr<const void> owner;
    size_t from = 0, length = 0;   // where text is in the chunk's text, until placed
    std::vector<size_t> indent_at; // csv, tsv: where each row's indent starts in text
    int indent = 0;                // the levels of indent each row has there
    size_t rows = 0;
};

// The nesting a run's rows may reach below their list's elements; the walk takes a run only
// where that stays within its own limit.
constexpr size_t RUN_NESTING = 64;
constexpr size_t RUN_BASE = 2; // the nesting a helper reads a row at (never the outermost)
// Where a run starts: no valid text holds these bytes inside a string.
constexpr std::string_view RUN_START = R"({"ColData":[)";

class RowWorkers;

} // namespace

// One reading of the answer: the report walk (rows) or the one-line JSON text, into pieces
// held until the whole answer is read.
struct ReportStream {
    Report& report;
    const OutputFormatter& format;
    Output& pieces;
    PieceReader& in;
    std::string path = "rep"; // the tree walk's path buffer; the rows do not use it
    size_t rows = 0;
    size_t max_nesting = MAX_STREAM_NESTING;
    RowWorkers* workers = nullptr;            // runs read ahead, when there are helpers
    std::vector<size_t>* indent_at = nullptr; // a helper's rows: where each indent starts
    int shown_depth = 0;                      // the depth of the walk's last data row
    size_t rows_from_helpers = 0;
    bool sink_set = false;

    ~ReportStream() {
        if (sink_set) report.row_sink = nullptr;
    }

    // The run a helper read from the element the reader is at, if any (defined below).
    RowRun* run_here(size_t nesting);

    // A helper's run in place of the elements it covers: held as it is when its rows have
    // the indent of this place (or no indent is wanted), else written again with it.
    void take_run(RowRun& run, int depth) {
        std::string& out = pieces.text;
        format.cells().start_row(out, rows);
        rows += run.rows;
        rows_from_helpers += run.rows;
        in.skip_to(run.end);
        const int levels = std::max(depth, 0);
        shown_depth = depth;
        if (levels == run.indent || run.indent_at.empty()) {
            pieces.hold(run.text, std::move(run.owner));
            return;
        }
        const size_t had = static_cast<size_t>(run.indent) * report.indent_token.size();
        size_t from = 0;
        for (const size_t mark : run.indent_at) {
            out.append(run.text.substr(from, mark - from));
            for (int level = 0; level < levels; ++level)
                out += report.indent_token;
            from = mark + had;
        }
        out.append(run.text.substr(from));
        pieces.maybe_flush();
    }

    // A helper's reading of one element of a list of rows, the reader just past its
    // `{"ColData":`: the row as walk shows it, when the object holds nothing else the walk
    // would look into. Declined otherwise.
    void lone_row(int depth, size_t nesting) {
        data_row(depth, nesting + 1);
        in.rest_of_members("ColData", [&](std::string_view name) {
            if (name == "Header" || name == "Column" || name == "ColData" || name == "Row") throw Declined {};
            const char c = in.peek();
            if (c == '{' || c == '[') throw Declined {};
            if (c == '"')
                in.skip_text();
            else
                in.scalar();
        });
    }

    void row(OutputFormatter::Row&& cells) {
        format.cells().start_row(pieces.text, rows++);
        format.cells().row(pieces.text, cells);
        pieces.maybe_flush();
    }

    // The children of the list or object that comes next, as the tree walk visits them.
    void walk(int depth, size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        if (in.peek() == '[') {
            in.each_element([&] {
                if (RowRun* run = run_here(nesting))
                    take_run(*run, depth);
                else
                    pass_by_or_walk(depth, nesting);
            });
            return;
        }
        in.each_member([&](std::string_view name) {
            if (nesting == 1 && is_fault_holder(name)) throw Declined {};
            // name is read before the reader goes on.
            const bool col_data = name == "ColData", column = name == "Column", header = name == "Header";
            const bool row = name == "Row";
            if (col_data && in.peek() == '[') {
                data_row(depth, nesting + 1);
                return;
            }
            if (col_data || header || column) {
                Json tree = in.tree(nesting + 1, max_nesting);
                if (column) {
                    report.parse_column_headings(tree, depth, path);
                } else if (col_data) {
                    report.parse_columns(tree, depth, path);
                } else if (tree.is_object() && tree.contains("ReportName")) {
                    report.parse_report_header(tree);
                } else {
                    report.walk(tree, depth, path);
                }
                return;
            }
            pass_by_or_walk(row ? depth + 1 : depth, nesting);
        });
    }

    // A data row as Report::parse_columns builds it from the tree, from the list itself:
    // each element's "value" (an element that is not an object, or has none, is empty), the
    // first indented by depth. Every cell is a text: written at once, quoted as the formatter
    // quotes texts.
    void data_row(int depth, size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        std::string& out = pieces.text;
        const RowAppender& cells = format.cells();
        cells.start_row(out, rows++);
        shown_depth = depth;
        const auto cell = [&](std::string_view name) {
            if (name != "value") {
                in.check(nesting + 2, max_nesting);
                return;
            }
            const char c = in.peek();
            if (c == '"')
                in.text(out);
            else if (c == '{' || c == '[')
                out += wexlib::to_line_json(in.tree(nesting + 2, max_nesting));
            else if (Json scalar = in.scalar(); !scalar.is_null())
                out += wexlib::to_line_json(scalar);
        };
        bool first = true;
        in.each_element([&] {
            if (first) {
                cells.open_text(out);
                if (indent_at) indent_at->push_back(out.size());
                for (int level = 0; level < depth; ++level)
                    out += report.indent_token;
            } else {
                cells.next_text(out);
            }
            first = false;
            std::string_view text;
            if (in.peek() != '{') {
                in.check(nesting + 1, max_nesting);
            } else if (!in.opens_with(R"({"value":")")) {
                // A repeated "value" is declined: this is the cell's only one.
                in.each_member(cell);
            } else if (in.rest_of_plain_text(text)) {
                // The usual cell: a plain text value, and most often nothing else.
                out += text;
                if (!in.opens_with("}")) in.rest_of_members("value", cell);
            } else {
                in.rest_of_text(out);
                in.rest_of_members("value", cell);
            }
        });
        if (!first) cells.close_text(out);
        pieces.maybe_flush();
    }

    void pass_by_or_walk(int depth, size_t nesting) {
        const char c = in.peek();
        if (c == '{' || c == '[')
            walk(depth, nesting + 1);
        else if (c == '"')
            in.skip_text();
        else
            in.scalar();
    }

    // The rest of a text value whose opening quote was consumed and written: a plain text is
    // its own JSON form; any other is written again from its value.
    void rest_of_json_text() {
        std::string& out = pieces.text;
        if (std::string_view text; in.rest_of_plain_text(text)) {
            out += text;
            out += '"';
            return;
        }
        const size_t start = out.size();
        if (in.rest_of_text(out)) {
            out += '"';
            return;
        }
        const std::string value = out.substr(start);
        out.resize(start - 1);
        wexlib::append_json_string(out, value);
    }

    // The value that comes next as wexlib::to_line_json writes its tree; a repeated name is
    // declined (the text would need its last value).
    void line_json(size_t nesting) {
        if (nesting > max_nesting) throw Declined {};
        std::string& out = pieces.text;
        bool first = true;
        switch (in.peek()) {
        case '{': {
            out += '{';
            const auto member = [&](std::string_view name) {
                if (nesting == 1 && is_fault_holder(name)) throw Declined {};
                if (!first) out += ", "sv;
                first = false;
                if (in.name_was_plain()) {
                    out += '"';
                    out += name;
                    out += "\": "sv;
                } else {
                    wexlib::append_json_string(out, name);
                    out += ": "sv;
                }
                line_json(nesting + 1);
            };
            if (nesting + 1 <= max_nesting && in.opens_with(R"({"value":")")) {
                // The usual cell: a text value first, most often plain and alone.
                first = false;
                out += R"("value": ")"sv;
                rest_of_json_text();
                if (!in.opens_with("}")) in.rest_of_members("value", member);
            } else {
                in.each_member(member);
            }
            out += '}';
            break;
        }
        case '[':
            out += '[';
            in.each_element([&] {
                if (!first) out += ", "sv;
                first = false;
                if (RowRun* run = run_here(nesting)) {
                    rows_from_helpers += run->rows;
                    in.skip_to(run->end);
                    pieces.hold(run->text, std::move(run->owner));
                    return;
                }
                line_json(nesting + 1);
            });
            out += ']';
            break;
        case '"':
            out += '"';
            in.take('"');
            rest_of_json_text();
            break;
        default:
            out += wexlib::to_line_json(in.scalar());
            break;
        }
        pieces.maybe_flush();
    }

    // The whole answer; false when it is left to the tree path.
    bool run(OutputFormat kind) {
        try {
            if (in.peek() != '{') return false;
            if (format_row(kind).json_rows) {
                line_json(1);
            } else {
                report.row_sink = [this](OutputFormatter::Row&& cells) { row(std::move(cells)); };
                sink_set = true;
                walk(-1, 1);
            }
            // Nothing may follow the value but white space.
            return in.peek() == '\0';
        } catch (const Declined&) {
            return false;
        } catch (const wexlib::KeyError&) {
            return false; // the tree path raises it
        }
    }
};

namespace {

// Helper threads that read runs of data rows from the body ahead of the walk, a chunk each,
// while the answer arrives; the walk takes a run where it meets one and reads the rest itself.
// The body must not move while they run (stop first).
class RowWorkers {
public:
    RowWorkers(Report& report, OutputFormat format, const char* body, const ReportReading::Pace& pace)
        : report_(report), format_(format), body_(body), chunk_(std::max<size_t>(pace.chunk, 1)),
          look_past_(pace.look_past), patient_(pace.patient) {
        const unsigned helpers = pace.helpers;
        for (unsigned i = 0; i < helpers; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~RowWorkers() { stop(); }

    // The body now holds size bytes (all of it when whole is set).
    void available(size_t size, bool whole = false) {
        // The helpers hear of it when another chunk can be read, not at every piece.
        const size_t ready = size >= chunk_ + look_past_ ? (size - look_past_) / chunk_ : 0;
        if (!whole && ready == announced_) return;
        const size_t more = ready - std::min(ready, announced_);
        announced_ = ready;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            available_ = size;
            whole_ = whole;
            while (chunks_.size() * chunk_ < size)
                chunks_.emplace_back();
        }
        // As many helpers as there are chunks to read: the others sleep on.
        if (whole)
            work_.notify_all();
        else
            for (size_t woken = 0; woken < more; ++woken)
                work_.notify_one();
    }

    // Ends the helpers' work; no run is given out after.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_.store(true, std::memory_order_relaxed);
        }
        work_.notify_all();
        done_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    // The run that starts at p, waiting while a helper reads its chunk; null when none does
    // (a chunk no helper has begun is then left to the walk). depth is the walk's last data
    // row's, which the helpers give the rows they read from here on.
    RowRun* run_at(const char* p, int depth) {
        shown_depth_.store(depth, std::memory_order_relaxed);
        const auto offset = static_cast<size_t>(p - body_);
        const size_t index = offset / chunk_;
        if (index != settled_) {
            // A chunk is settled for good once read or skipped: the next look at it needs no lock.
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_ || index >= chunks_.size()) return nullptr;
            Chunk& chunk = chunks_[index];
            if (chunk.state == State::waiting && !patient_) chunk.state = State::skipped;
            done_.wait(lock, [&] { return stopping_ || chunk.state == State::read || chunk.state == State::skipped; });
            if (stopping_) return nullptr;
            settled_ = index;
            settled_runs_ = chunk.state == State::read ? &chunk.runs : nullptr;
        } else if (stopping_.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        if (!settled_runs_) return nullptr;
        for (RowRun& run : *settled_runs_)
            if (run.start == p) return &run;
        return nullptr;
    }

private:
    // The helpers' text goes into blocks this large, on large pages where the system has them
    // (first touching tens of megabytes in small pages costs more than reading the rows).
    static constexpr size_t BLOCK = size_t(8) << 20;
    enum class State { waiting, reading, read, skipped };
    struct Chunk {
        State state = State::waiting;
        std::vector<RowRun> runs;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        size_t used = 0, size = 0;
    };

    void work() {
        std::string scratch; // a chunk's text, before it goes into a block
        for (;;) {
            size_t index = 0, limit = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (stopping_) return;
                    while (next_ < chunks_.size() && chunks_[next_].state != State::waiting)
                        ++next_;
                    if (next_ < chunks_.size() && (whole_ || (next_ + 1) * chunk_ + look_past_ <= available_)) break;
                    work_.wait(lock);
                }
                index = next_++;
                chunks_[index].state = State::reading;
                limit = available_;
            }
            std::vector<RowRun> runs;
            try {
                read_chunk(index, limit, runs, scratch);
                place(runs, scratch);
            } catch (...) {
                runs.clear(); // out of memory, say: the walk reads the chunk itself
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_[index].runs = std::move(runs);
                chunks_[index].state = State::read;
            }
            done_.notify_all();
        }
    }

    // The runs' texts, each a part of text, copied into the blocks the helpers share, one
    // after another (so that only the last block has room left over).
    void place(std::vector<RowRun>& runs, const std::string& text) {
        if (runs.empty()) return;
        std::shared_ptr<Block> block;
        char* at = nullptr;
        {
            std::lock_guard<std::mutex> lock(blocks_mutex_);
            if (!block_ || block_->size - block_->used < text.size()) {
                auto fresh = std::make_shared<Block>();
                fresh->size = std::max(BLOCK, text.size());
                fresh->data.reset(new char[fresh->size]);
                platform::prefer_large_pages(fresh->data.get(), fresh->size);
                block_ = std::move(fresh);
            }
            block = block_;
            at = block->data.get() + block->used;
            block->used += text.size();
        }
        std::memcpy(at, text.data(), text.size());
        for (RowRun& run : runs) {
            run.text = std::string_view(at + run.from, run.length);
            run.owner = block;
        }
    }

    // The runs that start in the chunk: each from a RUN_START for as long as whole rows
    // follow, each starting within the chunk. Their text goes into text, one after another.
    void read_chunk(size_t index, size_t limit, std::vector<RowRun>& runs, std::string& text) {
        const char* const chunk_end = body_ + std::min(limit, (index + 1) * chunk_);
        const char* const text_end = body_ + limit;
        const char* p = body_ + index * chunk_;
        const OutputFormatter shape(format_);
        Output kept(Output::Mode::keep);
        text.clear();
        kept.text = std::move(text);
        while (p < chunk_end) {
            const std::string_view rest(p, static_cast<size_t>(text_end - p));
            const size_t found = rest.find(RUN_START);
            if (found == std::string_view::npos || p + found >= chunk_end) break;
            p += found;
            RowRun run;
            run.start = p;
            run.indent = std::max(shown_depth_.load(std::memory_order_relaxed), 0);
            const size_t run_from = kept.text.size();
            PieceReader in(std::string_view(p, static_cast<size_t>(text_end - p)));
            ReportStream stream {report_, shape, kept, in};
            stream.max_nesting = RUN_BASE + RUN_NESTING;
            stream.indent_at = &run.indent_at;
            while (in.position() < chunk_end && in.looks_at(RUN_START)) {
                const size_t text_mark = kept.text.size(), marks = run.indent_at.size(), rows = stream.rows;
                try {
                    if (format_ == OutputFormat::json) {
                        stream.line_json(RUN_BASE);
                    } else {
                        in.opens_with(R"({"ColData":)");
                        stream.lone_row(run.indent, RUN_BASE);
                    }
                } catch (const Declined&) {
                    kept.text.resize(text_mark);
                    run.indent_at.resize(marks);
                    stream.rows = rows;
                    break;
                }
                if (format_ == OutputFormat::json) kept.text += ", "sv;
                run.end = in.position();
                ++run.rows;
                if (stopping_.load(std::memory_order_relaxed) || !in.opens_with(",")) break;
            }
            if (run.rows == 0) {
                kept.text.resize(run_from);
                ++p;
                continue;
            }
            if (format_ == OutputFormat::json) kept.text.resize(kept.text.size() - 2);
            for (size_t& mark : run.indent_at)
                mark -= run_from;
            run.from = run_from;
            run.length = kept.text.size() - run_from;
            p = run.end;
            runs.push_back(std::move(run));
        }
        text = std::move(kept.text);
    }

    Report& report_;
    OutputFormat format_;
    const char* body_;
    const size_t chunk_;
    const size_t look_past_; // a row reaching further past its chunk's end is left to the walk
    const bool patient_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Chunk> chunks_;
    size_t next_ = 0, available_ = 0;
    size_t announced_ = 0; // the receiver's side: the chunks it told of as ready
    bool whole_ = false;
    std::atomic<bool> stopping_ {false};
    std::atomic<int> shown_depth_ {0};
    std::mutex blocks_mutex_;
    std::shared_ptr<Block> block_; // the block the helpers' text goes into now
    // The walk's side: the chunk it last looked at, settled, and its runs (null: none).
    size_t settled_ = SIZE_MAX;
    std::vector<RowRun>* settled_runs_ = nullptr;
    std::vector<std::thread> threads_;
};

} // namespace

ReportReading::Pace ReportReading::Pace::for_machine() {
    // Helpers where the machine has cores to spare beside the transfer and the walk.
    const unsigned cores = std::thread::hardware_concurrency();
    Pace pace;
    pace.helpers = cores >= 4 ? std::min(cores - 2, 6u) : 0;
    return pace;
}

RowRun* ReportStream::run_here(size_t nesting) {
    if (!workers || nesting + 1 + RUN_NESTING > max_nesting) return nullptr;
    in.peek();
    if (!in.looks_at(RUN_START)) return nullptr;
    return workers->run_at(in.position(), shown_depth);
}

bool Report::stream_report(std::string_view body, OutputFormat format, std::ostream& out) {
    const OutputFormatter shape(format);
    Output pieces(Output::Mode::hold);
    PieceReader in(body);
    if (!ReportStream {*this, shape, pieces, in}.run(format)) return false;
    pieces.text += '\n';
    pieces.write_held(out);
    out.flush();
    return true;
}

struct ReportReading::Reading {
    PieceQueue queue;
    Output pieces {Output::Mode::hold};
    std::unique_ptr<RowWorkers> workers;
    std::thread reader;
    size_t handed = 0;   // bytes of the body given to the reader
    bool failed = false; // the reading could not be set going: the body is read whole
    bool taken = false;
    size_t rows_from_helpers = 0;

    // Stops the reader and its helpers; what they read is kept.
    void shut_down() {
        if (reader.joinable()) {
            queue.abort();
            reader.join();
        }
        workers.reset();
    }
};

ReportReading::ReportReading(Report& report, OutputFormat format, Pace pace)
    : report_(report), format_(format), pace_(pace), reading_(std::make_unique<Reading>()) {}

ReportReading::~ReportReading() { reading_->shut_down(); }

void ReportReading::begin() {
    reading_->shut_down();
    reading_ = std::make_unique<Reading>();
}

void ReportReading::grown(const std::string& body, size_t) {
    Reading& reading = *reading_;
    if (reading.failed) return;
    try {
        if (!reading.reader.joinable()) {
            // A small answer is read once it is whole; a large one from here on, while it comes.
            if (body.size() < pace_.thread_from) return;
            if (pace_.helpers) reading.workers = std::make_unique<RowWorkers>(report_, format_, body.data(), pace_);
            reading.reader = std::thread([this, &reading] {
                try {
                    const OutputFormatter shape(format_);
                    PieceReader in(reading.queue);
                    ReportStream stream {report_, shape, reading.pieces, in};
                    stream.workers = reading.workers.get();
                    reading.taken = stream.run(format_);
                    reading.rows_from_helpers = stream.rows_from_helpers;
                } catch (...) {
                    reading.taken = false; // out of memory, say: the tree path decides
                }
                reading.queue.close();
            });
        }
        reading.queue.add(std::string_view(body.data() + reading.handed, body.size() - reading.handed));
        reading.handed = body.size();
        if (reading.workers) reading.workers->available(body.size());
    } catch (...) {
        // No thread, or no room for a piece: stop the reading, and read the body once whole.
        reading.shut_down();
        reading.failed = true;
    }
}

void ReportReading::moving() {
    Reading& reading = *reading_;
    // The helpers read the body where it is: they end here, and the reader goes on alone.
    if (reading.workers) reading.workers->stop();
    if (reading.reader.joinable()) reading.queue.drain();
}

void ReportReading::end() {
    Reading& reading = *reading_;
    if (!reading.reader.joinable()) return;
    if (reading.workers) reading.workers->available(reading.handed, true);
    reading.queue.finish();
    reading.reader.join();
    if (reading.workers) reading.workers->stop();
}

bool ReportReading::finish(std::string_view body) {
    Reading& reading = *reading_;
    if (reading.reader.joinable()) end(); // a transport that did not say the transfer ended
    if (reading.failed || reading.handed != body.size() || reading.handed == 0) {
        // Read whole: a small answer, or one the transport did not show while it came.
        begin();
        const OutputFormatter shape(format_);
        PieceReader in(body);
        reading_->taken = ReportStream {report_, shape, reading_->pieces, in}.run(format_);
    }
    if (!reading_->taken) begin(); // what was written goes
    return reading_->taken;
}

std::size_t ReportReading::rows_from_helpers() const { return reading_->rows_from_helpers; }

void ReportReading::write_to(std::ostream& out) {
    Output& pieces = reading_->pieces;
    pieces.text += '\n';
    pieces.write_held(out);
    out.flush();
}

std::string Report::report_text(Json document, bool debug, const std::string& format) {
    return report_text(std::move(document), debug,
                       parse_named(FORMATS, wexlib::to_lower(format)).value_or(OutputFormat::csv));
}

std::string Report::report_text(Json document, bool debug, OutputFormat format) {
    if (debug) return debug_report_object(document, std::string(), "rep");
    formatter.emplace(format, guard_formulas() && format_row(format).text_table);
    if (format_row(format).json_rows)
        formatter->add_row(OutputFormatter::Row {OutputFormatter::Value(wexlib::to_line_json(document))});
    else
        parse_report_object(document, -1, "rep");
    // The rows now hold everything that is shown: free the tree before the text is built.
    document = Json();
    std::string text = formatter->render();
    formatter.reset();
    return text;
}

std::string Report::debug_report_object(const Json& value, std::string text, const std::string& path) const {
    std::string buffer = path;
    dump(value, text, buffer);
    return text;
}

void Report::dump(const Json& value, std::string& text, std::string& path) const {
    const auto append_line = [&text](const std::string& at, const Json& leaf) {
        text += at;
        text += " = ";
        text += cell_text(leaf);
        text += '\n';
    };
    if (!value.is_object() && !value.is_array()) {
        append_line(path, value);
        return;
    }
    traverse(value, 0, path,
             [&](const Json& child, const std::string*, int, const std::string& at) -> std::optional<int> {
                 if (child.is_object() || child.is_array()) return 0;
                 append_line(at, child);
                 return std::nullopt;
             });
}

void Report::parse_report_object(Json& value, int depth, const std::string& path) {
    if (!formatter) formatter.emplace(model.output_format());
    std::string buffer = path;
    walk(value, depth, buffer);
}

void Report::walk(Json& value, int depth, std::string& path) {
    // Texts, numbers, booleans and null outside a header, a heading or a data row add nothing.
    traverse(value, depth, path, [this](Json& child, const std::string* name, int at_depth, const std::string& at) {
        if (!name) return std::optional<int>(at_depth);
        if (*name == "Header" && child.is_object() && child.contains("ReportName")) {
            parse_report_header(child);
            return std::optional<int>();
        }
        if (*name == "Column") {
            parse_column_headings(child, at_depth, at);
            return std::optional<int>();
        }
        if (*name == "ColData") {
            parse_columns(child, at_depth, at);
            return std::optional<int>();
        }
        return std::optional<int>(*name == "Row" ? at_depth + 1 : at_depth);
    });
}

void Report::parse_report_header(const Json& header) {
    if (!formatter) formatter.emplace(model.output_format());
    std::string name = wexlib::spaced_name(required_text(header, "ReportName"));
    std::string period;
    if (header.contains("StartPeriod")) period = required_text(header, "StartPeriod") + " to ";
    if (header.contains("EndPeriod")) period += required_text(header, "EndPeriod");
    std::string printed = required_text(header, "Time");
    for (char& c : printed)
        if (c == 'T') c = ' ';
    add_row({OutputFormatter::Value(std::move(name))}, ReportRowKind::title);
    add_row({OutputFormatter::Value(std::move(period))}, ReportRowKind::title);
    add_row({OutputFormatter::Value("Printed " + printed)}, ReportRowKind::title);
    add_row({OutputFormatter::Value(std::string())}, ReportRowKind::title);
}

void Report::parse_column_headings(Json& columns, int, const std::string&) {
    if (!columns.is_array()) return;
    if (!formatter) formatter.emplace(model.output_format());
    OutputFormatter::Row row;
    row.reserve(columns.size());
    for (Json& column : columns) {
        if (!column.is_object()) throw wexlib::KeyError("ColTitle");
        auto it = column.find("ColTitle");
        if (it == column.end()) throw wexlib::KeyError("ColTitle");
        row.push_back(take_text(*it));
    }
    add_row(std::move(row), ReportRowKind::heading);
}

void Report::parse_columns(Json& columns, int depth, const std::string& path) {
    if (!columns.is_array()) return;
    if (!formatter) formatter.emplace(model.output_format());
    OutputFormatter::Row row;
    row.reserve(columns.size());
    for (Json& column : columns) {
        // An element that is not an object, or has no value, is an empty column.
        Json* value = nullptr;
        if (column.is_object()) {
            auto it = column.find("value");
            if (it != column.end()) value = &*it;
        }
        if (row.empty() && depth > 0) {
            std::string text;
            text.reserve(static_cast<size_t>(depth) * indent_token.size());
            for (int level = 0; level < depth; ++level)
                text += indent_token;
            if (value) text += cell_text(*value);
            row.emplace_back(std::move(text));
        } else {
            row.push_back(value ? take_text(*value) : Json(std::string()));
        }
    }
    const auto ends_with = [&path](const std::string& tail) {
        return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    const ReportRowKind kind = ends_with(".Summary.ColData")  ? ReportRowKind::total
                               : ends_with(".Header.ColData") ? ReportRowKind::section
                                                              : ReportRowKind::data;
    add_row(std::move(row), kind, depth);
}

} // namespace controllers
