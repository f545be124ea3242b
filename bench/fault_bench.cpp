// The refusal of a request that comes as a large HTML page (a gateway's 403): what the client
// spends reading the page into its failure text, per answer.

#include "qbo/client.hpp"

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

} // namespace

BENCHMARK(BM_Refused403HtmlPageOf1MiB)->Unit(benchmark::kMillisecond);
