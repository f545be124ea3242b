// The report walk on a large generated report: a general ledger of about 50 MB of JSON, as a
// busy company's year gives. Measures the time and the heap peak of turning the parsed
// document into the shown text, per output form.

#include "heap_meter.hpp"

#include "controllers/report.hpp"
#include "models.hpp"
#include "views.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <string>

namespace {

using Json = controllers::Report::Json;

constexpr std::size_t TARGET_BYTES = 50u << 20;

Json cell(std::string value, const char* id = nullptr) {
    Json c = {{"value", std::move(value)}};
    if (id) c["id"] = id;
    return c;
}

// A GeneralLedger-shaped document: one section per account, sections nested three deep,
// eight columns of data rows, a few names outside ASCII.
Json make_ledger(std::size_t target_bytes) {
    Json doc = Json::object();
    doc["Header"] = {{"Time", "2026-01-15T10:24:31-08:00"},
                     {"ReportName", "GeneralLedger"},
                     {"ReportBasis", "Accrual"},
                     {"StartPeriod", "2025-01-01"},
                     {"EndPeriod", "2025-12-31"},
                     {"Currency", "USD"},
                     {"Option", Json::array({{{"Name", "NoReportData"}, {"Value", "false"}}})}};
    Json columns = Json::array();
    for (const char* title :
         {"Date", "Transaction Type", "Num", "Name", "Memo/Description", "Split", "Amount", "Balance"})
        columns.push_back({{"ColTitle", title}, {"ColType", "String"}});
    doc["Columns"] = {{"Column", std::move(columns)}};

    Json sections = Json::array();
    std::size_t bytes = 0, n = 0;
    while (bytes < target_bytes) {
        Json outer_rows = Json::array();
        for (int sub = 0; sub < 4 && bytes < target_bytes; ++sub) {
            Json data = Json::array();
            for (int line = 0; line < 60; ++line, ++n) {
                const std::string id = std::to_string(n % 997);
                Json row = {
                    {"ColData",
                     Json::array(
                         {cell("2025-" + std::to_string(1 + n % 12) + "-14"), cell(n % 3 ? "Invoice" : "Payment"),
                          cell(std::to_string(1000 + n)), cell(n % 5 ? "Sonnenschein Family Store" : "Café Zoë", "58"),
                          cell("Line " + std::to_string(n) + " of the ledger"), cell("Accounts Receivable (A/R)", "84"),
                          cell("1234.50"), cell(std::to_string(n * 7 % 100000) + ".25")})},
                    {"type", "Data"}};
                data.push_back(std::move(row));
                bytes += 262;
            }
            outer_rows.push_back(
                {{"Header", {{"ColData", Json::array({cell("Sub account " + std::to_string(sub)), cell("")})}}},
                 {"Rows", {{"Row", std::move(data)}}},
                 {"Summary", {{"ColData", Json::array({cell("Total"), cell("74070.00")})}}},
                 {"type", "Section"}});
        }
        sections.push_back(
            {{"Header", {{"ColData", Json::array({cell("Account " + std::to_string(sections.size())), cell("")})}}},
             {"Rows", {{"Row", std::move(outer_rows)}}},
             {"type", "Section"}});
    }
    doc["Rows"] = {{"Row", std::move(sections)}};
    return doc;
}

// The document as the service sends it, and as the client parses it; built once.
struct Ledger {
    std::string text;
    Json tree;
    std::size_t tree_bytes = 0;
};

// The generated ledger, or the saved answer that VARMO_BENCH_REPORT_FILE names (a real
// report to measure the streaming path on); its tree is built only for the benchmarks that
// take one.
const Ledger& ledger(bool with_tree = true) {
    static Ledger built = [] {
        Ledger l;
        if (const char* file = std::getenv("VARMO_BENCH_REPORT_FILE")) {
            std::ifstream in(file, std::ios::binary);
            l.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            l.text = make_ledger(TARGET_BYTES).dump();
        }
        return l;
    }();
    if (with_tree && built.tree.is_null()) {
        const std::size_t before = bench::heap_in_use();
        built.tree = Json::parse(built.text);
        built.tree_bytes = bench::heap_in_use() - before;
    }
    return built;
}

void BM_ReportParse(benchmark::State& state) {
    const Ledger& l = ledger();
    for (auto _ : state) {
        Json tree = Json::parse(l.text);
        benchmark::DoNotOptimize(tree);
    }
    state.counters["document_MB"] = bench::megabytes(l.text.size());
    state.counters["tree_MB"] = bench::megabytes(l.tree_bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.text.size()));
}

// report_text takes the document over, as process() hands it the parsed answer: the peak
// counts that tree, the rows and the text built from them.
void report_text_bench(benchmark::State& state, const std::string& format, bool debug) {
    const Ledger& l = ledger();
    static Model model("varmo", "0.83");
    static VarmoConsoleView view;
    std::size_t peak = 0, output = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json tree = l.tree;
        const std::size_t before = bench::heap_in_use() - l.tree_bytes;
        bench::reset_heap_peak();
        state.ResumeTiming();

        controllers::Report report(model, view);
        std::string text = report.report_text(std::move(tree), debug, format);

        state.PauseTiming();
        peak = bench::heap_peak() - before;
        output = text.size();
        benchmark::DoNotOptimize(text);
        text = std::string();
        state.ResumeTiming();
    }
    state.counters["document_MB"] = bench::megabytes(l.text.size());
    state.counters["tree_MB"] = bench::megabytes(l.tree_bytes);
    state.counters["peak_MB"] = bench::megabytes(peak);
    state.counters["peak_per_document"] = static_cast<double>(peak) / static_cast<double>(l.text.size());
    state.counters["output_MB"] = bench::megabytes(output);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.text.size()));
}

// The streaming path that process() takes: the answer's text in, the output written to a
// discarding stream; the peak counts what the parser holds beside the text.
void stream_bench(benchmark::State& state, OutputFormat format) {
    const Ledger& l = ledger(false);
    static Model model("varmo", "0.83");
    static VarmoConsoleView view;
    std::size_t peak = 0;
    bool taken = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = l.text;
        body.reserve(body.size() + 64);
        const std::size_t before = bench::heap_in_use();
        bench::reset_heap_peak();
        std::ostream nowhere(nullptr);
        state.ResumeTiming();

        controllers::Report report(model, view);
        taken = report.stream_report(body, format, nowhere) && taken;

        state.PauseTiming();
        peak = bench::heap_peak() - before;
        state.ResumeTiming();
    }
    if (!taken) state.SkipWithError("the streaming path left the document to the tree path");
    state.counters["document_MB"] = bench::megabytes(l.text.size());
    state.counters["peak_MB"] = bench::megabytes(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.text.size()));
}

void BM_ReportStreamCsv(benchmark::State& state) { stream_bench(state, OutputFormat::csv); }
void BM_ReportStreamJson(benchmark::State& state) { stream_bench(state, OutputFormat::json); }

void BM_ReportCsv(benchmark::State& state) { report_text_bench(state, "csv", false); }
void BM_ReportTsv(benchmark::State& state) { report_text_bench(state, "tsv", false); }
void BM_ReportJson(benchmark::State& state) { report_text_bench(state, "json", false); }
void BM_ReportDebug(benchmark::State& state) { report_text_bench(state, "tsv", true); }

} // namespace

BENCHMARK(BM_ReportParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportStreamCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportStreamJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportTsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportDebug)->Unit(benchmark::kMillisecond)->Iterations(3);
