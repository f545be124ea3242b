// Hostile answers: the refusal of a request that comes as a large HTML page (a gateway's 403),
// what the client spends reading the page into its failure text, per answer; and an object of
// 160,000 members in a query, get and report answer, which the direct readers check for a
// repeated name in time linear in the members.

#include "controllers/answer_rows.hpp"
#include "controllers/report.hpp"
#include "models.hpp"
#include "qbo/client.hpp"
#include "qbo/entities.hpp"
#include "views.hpp"

#include <ostream>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Answers every request with the same 403 page.
class RefusingTransport : public wexlib::http::Transport {
public:
    explicit RefusingTransport(std::string page) : page_(std::move(page)) {}
    wexlib::http::Response send(const wexlib::http::Request&) override {
        wexlib::http::Response response;
        response.status = 403;
        response.headers = {{"Content-Type", "text/html"}};
        response.body = page_;
        return response;
    }

private:
    std::string page_;
};

// A 1 MiB page whose text is mostly character references, as an error page of a proxy can be.
std::string forbidden_page() {
    std::string page = "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>";
    while (page.size() < (1u << 20))
        page += "Access &amp; denied &#38; &lt;here&gt; &unknown; & ";
    return page + "</p></body></html>";
}

void BM_Refused403HtmlPageOf1MiB(benchmark::State& state) {
    RefusingTransport transport(forbidden_page());
    qbo::Client client({"http://127.0.0.1:9", "93414", "token"}, transport);
    for (auto _ : state) {
        try {
            client.get("Customer", "1");
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}

constexpr int WIDE_MEMBERS = 160000;

// ", "m0": 0, "m1": 1, ...: the members of the wide object after its first.
const std::string& wide_members() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < WIDE_MEMBERS; ++i)
            t += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
        return t;
    }();
    return text;
}

void direct_rows_bench(benchmark::State& state, bool get) {
    const std::string text = get ? R"({"Invoice": {"Id": "1")" + wide_members() + R"(}, "time": "t"})"
                                 : R"({"QueryResponse": {"Invoice": [{"Id": "1")" + wide_members() + "}]}}";
    const qbo::EntityInfo& entity = *qbo::entity_by_key("invoice");
    const auto render = get ? controllers::record_row_text : controllers::query_rows_text;
    bool taken = true;
    for (auto _ : state) {
        std::string body = text;
        const auto rows = render(body, entity.class_name, OutputFormat::tsv, FieldChoice::essential, entity.essential);
        taken = rows.has_value() && taken;
        benchmark::DoNotOptimize(rows);
    }
    if (!taken) state.SkipWithError("the direct reader left the answer to the tree path");
    state.SetItemsProcessed(state.iterations() * WIDE_MEMBERS);
}

void BM_QueryAnswerOf160000Members(benchmark::State& state) { direct_rows_bench(state, false); }
void BM_GetAnswerOf160000Members(benchmark::State& state) { direct_rows_bench(state, true); }

void BM_ReportOf160000Members(benchmark::State& state) {
    const std::string text = R"({"Rows": {"Row": []})" + wide_members() + "}";
    static Model model("varmo", "0.83");
    static VarmoConsoleView view;
    bool taken = true;
    for (auto _ : state) {
        std::ostream nowhere(nullptr);
        controllers::Report report(model, view);
        taken = report.stream_report(text, OutputFormat::csv, nowhere) && taken;
    }
    if (!taken) state.SkipWithError("the streaming path left the report to the tree path");
    state.SetItemsProcessed(state.iterations() * WIDE_MEMBERS);
}

} // namespace

BENCHMARK(BM_QueryAnswerOf160000Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAnswerOf160000Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportOf160000Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refused403HtmlPageOf1MiB)->Unit(benchmark::kMillisecond);
