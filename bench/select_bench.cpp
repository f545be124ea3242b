// The hot paths of a 1000-record select: parsing the service's answer, writing records as
// one-line JSON, and the output formatter's rendering, on a generated answer shaped like the
// service's (and varmo-sandbox's) query answer for invoices.

#include "heap_meter.hpp"

#include "output/formatters.hpp"
#include "wexlib/json/read.hpp"
#include "wexlib/json/write.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int RECORDS = 1000;

Json reference(const std::string& value, const std::string& name) { return {{"value", value}, {"name", name}}; }

// Builds the n-th invoice from n alone, so each run measures the same data. ordered_json keeps the
// members in the order written here, which is also the order in which dump() and the rows of all
// members give them.
Json invoice(int n) {
    const std::string id = std::to_string(n);
    // Amounts run from 50 to 999 and vary in length: n = 1 gives 50 + 37 = 87, and n = 26 gives 50
    // + 962 % 950 = 62.
    const double amount = 50 + (n * 37) % 950;
    Json line = {{"Id", "1"},
                 {"LineNum", 1},
                 {"Description", "Custom garden design, per hour"},
                 {"Amount", amount},
                 {"DetailType", "SalesItemLineDetail"},
                 {"SalesItemLineDetail",
                  {{"ItemRef", reference("3", "Garden Design")},
                   {"UnitPrice", amount},
                   {"Qty", 1},
                   {"ItemAccountRef", reference("13", "Landscaping Services")},
                   {"TaxCodeRef", {{"value", "NON"}}}}}};
    // The subtotal repeats the line's amount, as TotalAmt does below, so the invoice adds up.
    // Json::object() is spelled out because an empty {} would make a null.
    Json subtotal = {{"Amount", amount}, {"DetailType", "SubTotalLineDetail"}, {"SubTotalLineDetail", Json::object()}};
    // Every seventh record has a customer name outside ASCII, so the parsers and writers also meet
    // multi-byte UTF-8. Every third has a balance of 0.0, the others their full amount.
    return {{"DocNumber", std::to_string(1000 + n)},
            {"TxnDate", "2026-03-14"},
            {"CurrencyRef", reference("USD", "United States Dollar")},
            {"Line", Json::array({line, subtotal})},
            {"TxnTaxDetail", {{"TotalTax", 0}}},
            {"CustomerRef", reference(id, n % 7 ? "Benchmark Customer " + id : "Søren's Smørrebrød")},
            {"BillEmail", {{"Address", "accounts@example.com"}}},
            {"DueDate", "2026-04-13"},
            {"TotalAmt", amount},
            {"Balance", n % 3 ? amount : 0.0},
            {"PrintStatus", "NeedToPrint"},
            {"EmailStatus", "NotSet"},
            {"domain", "QBO"},
            {"sparse", false},
            {"Id", id},
            {"SyncToken", "0"},
            {"MetaData",
             {{"CreateTime", "2026-03-14T09:12:44-07:00"},
              {"LastUpdatedTime", "2026-03-14T09:12:44-07:00"},
              {"LastModifiedByRef", {{"value", "9341453908064512"}}}}}};
}

// The query answer as the service sends it (compact JSON), and its parsed records.
struct Answer {
    std::string text;
    // Copies of the generated trees, not the result of parsing text: the writer and formatter
    // benchmarks do not depend on either parser.
    std::vector<Json> records;
};

// Built on the first call and shared by the benchmarks after that. Callers fetch it before their
// timing loop, so the building is not measured.
const Answer& answer() {
    static const Answer built = [] {
        Json list = Json::array();
        for (int n = 1; n <= RECORDS; ++n)
            list.push_back(invoice(n));
        // list is copied into the document, so it is still whole for the loop that fills records
        // below.
        Json doc = {{"QueryResponse", {{"Invoice", list}, {"startPosition", 1}, {"maxResults", RECORDS}}},
                    {"time", "2026-03-14T09:15:02.125-07:00"}};
        Answer a;
        a.text = doc.dump();
        for (const Json& record : list)
            a.records.push_back(record);
        return a;
    }();
    return built;
}

// Parsing the answer: the library's parser against the one the client uses (wexlib::parse_json_value).
void BM_QueryAnswerParse_Library(benchmark::State& state) {
    const Answer& a = answer();
    // The tree is made and destroyed inside the loop, so the time covers freeing it as well as
    // parsing.
    for (auto _ : state) {
        Json doc = Json::parse(a.text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.text.size()));
}

// One object of 100,000 members (an answer or a new argument of that shape): linear building,
// where a duplicate check per member made it quadratic.
void BM_ObjectOf100000Members(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the text is built once. It reads {"k0": 0,"k1": 1,...}, with no comma
    // before the first member and no name repeated.
    static const std::string text = [] {
        std::string t = "{";
        for (int i = 0; i < 100000; ++i)
            t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
        return t + "}";
    }();
    for (auto _ : state) {
        // A new doc for each pass: parsing starts from an empty value, and the previous tree has
        // been freed.
        Json doc;
        benchmark::DoNotOptimize(wexlib::parse_json_value(text, doc));
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Does the same work on the same text as the Library benchmark, so the two throughput figures can
// be compared directly.
void BM_QueryAnswerParse_Varmo(benchmark::State& state) {
    const Answer& a = answer();
    for (auto _ : state) {
        Json doc;
        benchmark::DoNotOptimize(wexlib::parse_json_value(a.text, doc));
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.text.size()));
}

// The one-line JSON writer on every record (the json rows of --fields all).
void BM_LineJson_1000Invoices(benchmark::State& state) {
    const Answer& a = answer();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each pass, so that after the loop bytes holds the output of one pass. The
        // multiplication by the iterations below relies on that; a running total would count the
        // passes twice.
        bytes = 0;
        for (const Json& record : a.records) {
            std::string text = wexlib::to_line_json(record);
            bytes += text.size();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

// The rows a select adds: the essential fields of an invoice (Id, CustomerRef, Balance), or
// every member, or for json one text per record.
std::vector<OutputFormatter::Row> rows(const std::string& format, bool all) {
    std::vector<OutputFormatter::Row> out;
    for (const Json& record : answer().records) {
        // With json, all has no effect: the row is a single cell that holds the whole record as
        // text, already written here and so outside the formatter's timing.
        if (format == "json") {
            out.push_back({OutputFormatter::Value(wexlib::to_line_json(record))});
            continue;
        }
        // With all, a row gets the 17 members of an invoice; otherwise three. Cells stay JSON
        // values, so CustomerRef arrives as an object with value and name, and rendering it is
        // left to the formatter. at() throws if a record lacks one of the three names.
        OutputFormatter::Row row;
        if (all)
            for (const auto& item : record.items())
                row.push_back(item.value());
        else
            for (const char* name : {"Id", "CustomerRef", "Balance"})
                row.push_back(record.at(name));
        out.push_back(std::move(row));
    }
    return out;
}

// add_row of 1000 prepared rows and render(), with the heap peak of the pass.
void formatter_bench(benchmark::State& state, const std::string& format, bool all) {
    // Rows are prepared once, outside the loop, so writing the json texts and picking the members
    // is not timed.
    const std::vector<OutputFormatter::Row> prepared = rows(format, all);
    std::size_t output = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // add_row is given each row by move, so every pass needs its own copy; prepared stays
        // intact for the next. The copying is done while the timer is paused.
        std::vector<OutputFormatter::Row> copy = prepared;
        // Taken after the copy, so the input rows are not part of the reported peak. The new peak
        // starts from the bytes in use at this point, so it cannot be below before and the
        // unsigned subtraction further down cannot wrap.
        const std::size_t before = bench::heap_in_use();
        bench::reset_heap_peak();
        state.ResumeTiming();

        OutputFormatter formatter(format);
        for (OutputFormatter::Row& row : copy)
            formatter.add_row(std::move(row));
        std::string text = formatter.render();

        state.PauseTiming();
        output = text.size();
        peak = bench::heap_peak() - before;
        benchmark::DoNotOptimize(text);
        // Timing resumes before the end of the scope, so freeing the text, the formatter and the
        // copied rows is part of the measured time.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output));
    state.SetItemsProcessed(state.iterations() * RECORDS);
    // output and peak are those of the last pass; the passes have the same input.
    state.counters["output_MB"] = bench::megabytes(output);
    state.counters["peak_MB"] = bench::megabytes(peak);
}

void BM_Formatter_Essential_Csv(benchmark::State& state) { formatter_bench(state, "csv", false); }
void BM_Formatter_Essential_Tsv(benchmark::State& state) { formatter_bench(state, "tsv", false); }
void BM_Formatter_All_Csv(benchmark::State& state) { formatter_bench(state, "csv", true); }
void BM_Formatter_All_Tsv(benchmark::State& state) { formatter_bench(state, "tsv", true); }
// The true only fills the parameter: rows() takes the json branch before it looks at all.
void BM_Formatter_Json(benchmark::State& state) { formatter_bench(state, "json", true); }

} // namespace

BENCHMARK(BM_QueryAnswerParse_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectOf100000Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAnswerParse_Varmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineJson_1000Invoices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Formatter_Essential_Csv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Formatter_Essential_Tsv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Formatter_All_Csv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Formatter_All_Tsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Formatter_Json)->Unit(benchmark::kMicrosecond);
