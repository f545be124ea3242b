// The readers that render the rows of a query or get answer straight from its text: whatever
// they take, the tree path (the client's records, the controller's columns, the formatter)
// shows the same bytes, in every format and field choice it lays out; an answer the tree path
// refuses, they leave to it.
#include "controllers/answer_rows.hpp"
#include "controllers/get.hpp"
#include "models.hpp"
#include "output/formatters.hpp"
#include "qbo/client.hpp"
#include "qbo/entities.hpp"
#include "views.hpp"
#include "wexlib/http.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace {

// Answers every request with the one body.
class OneAnswer : public wexlib::http::Transport {
public:
    explicit OneAnswer(std::string body) : body_(std::move(body)) {}
    wexlib::http::Response send(const wexlib::http::Request&) override { return {200, {}, body_}; }

private:
    std::string body_;
};

// What select (a query) or get shows for the answer through the tree; nullopt where the client
// refuses it.
std::optional<std::string> tree(const std::string& body, const char* format, const char* fields, bool get) {
    Model model("varmo", "0.83");
    model.set_global_config_variable("fields", fields);
    model.set_global_config_variable("format", format);
    VarmoConsoleView view("varmo", "0.83", "c");
    view.args.set("entity", "invoice");
    controllers::Get controller(model, view);
    OneAnswer transport(body);
    qbo::Client client({"http://127.0.0.1:9", "1", "t"}, transport);
    try {
        OutputFormatter formatter(model.output_format());
        if (get) {
            formatter.add_row(controller.columns(client.get("Invoice", "1")));
        } else {
            for (const qbo::Record& record : client.query("Invoice", "SELECT"))
                formatter.add_row(controller.columns(record));
        }
        return formatter.render();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string>& essential = qbo::entity_by_key("invoice")->essential;
    for (const char* format : {"csv", "tsv", "json"}) {
        for (const char* fields : {"essential", "all"}) {
            for (const bool get : {false, true}) {
                std::string body = text;
                const auto render = get ? controllers::record_row_text : controllers::query_rows_text;
                const std::optional<std::string> direct = render(body, "Invoice", *parse_named(FORMATS, format),
                                                                 *parse_named(FIELD_CHOICES, fields), essential);
                if (direct && tree(text, format, fields, get) != direct) std::abort();
            }
        }
    }
    return 0;
}
