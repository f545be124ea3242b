#include "controllers/select.hpp"

#include "wexlib/text_util.hpp"

#include <algorithm>
#include <cstdint>

namespace controllers {
namespace {

// The five places: entity key, WHERE, ORDER BY, StartPosition, MaxResults. With no WHERE
// the statement holds two blanks after the entity key, as the service has always received.
constexpr const char* SELECT_TEMPLATE = "SELECT * FROM %s %s %s %s %s";
constexpr const char* MSG_STOPPED = "Stopped after %s records:";
constexpr const char* MSG_MORE = "%s shown; more with --max N or --all";

long long number(const Args::Json& value) { return value.is_number_integer() ? value.get<long long>() : 0; }

} // namespace

std::string Select::statement() const {
    const long long start = number(view.args.get("start"));
    const long long max = number(view.args.get("max"));
    return page_statement(start != 0 ? start : 1, max != 0 ? max : 25);
}

std::string Select::page_statement(long long start, long long max) const {
    const std::string where = view.args.text("where");
    const std::string order = view.args.text("order");
    return wexlib::fill(SELECT_TEMPLATE,
                        {qb_entity, where.empty() ? "" : "WHERE " + where, "ORDER BY " + (order.empty() ? "Id" : order),
                         "StartPosition " + std::to_string(start), "MaxResults " + std::to_string(max)});
}

int Select::process() {
    connect();
    if (!exporting()) {
        std::size_t shown = 0;
        const int code = query_and_show(statement(), &shown);
        if (code == model.EXIT_SUCCESS) tell_of_more(shown);
        return code;
    }
    return export_pages();
}

void Select::tell_of_more(std::size_t shown) {
    // A full page likely has more behind it; a person at a terminal is told how to see them.
    const long long max = number(view.args.get("max"));
    const long long limit = max != 0 ? max : 25;
    if (!view.stdout_is_terminal() || limit <= 0 || static_cast<long long>(shown) != limit) return;
    view.show_stderr(wexlib::fill(MSG_MORE, {std::to_string(shown)}));
}

int Select::export_pages() {
    int code = 0;
    if (!start_export(qb_class_name, code)) return code;
    if (!view.args.flag("all")) {
        const std::size_t records = export_page(statement(), SIZE_MAX);
        const int finished = finish_export();
        if (finished == model.EXIT_SUCCESS) tell_of_more(records);
        return finished;
    }
    const long long given_start = number(view.args.get("start"));
    long long start = given_start > 0 ? given_start : 1;
    const long long ceiling = number(view.args.get("max"));
    long long total = 0;
    int page = 0;
    try {
        for (;;) {
            // The last page of a ceiling asks only for what is left.
            const long long size = ceiling > 0 ? std::min(PAGE_SIZE, ceiling - total) : PAGE_SIZE;
            if (size <= 0) break;
            ++page;
            // A page that holds more than it was asked for shows only what was asked for.
            const std::size_t records = export_page(page_statement(start, size), static_cast<std::size_t>(size));
            total += std::min(static_cast<long long>(records), size);
            flush_export();
            view.status_line().set("records", std::to_string(total) + " records");
            if (static_cast<long long>(records) < size) break;
            start += size;
        }
    } catch (...) {
        view.status_line().set("records", "");
        flush_export();
        view.discard_output();
        if (page > 1) view.show_stderr(wexlib::fill(MSG_STOPPED, {std::to_string(total)}));
        throw;
    }
    view.status_line().set("records", "");
    return finish_export();
}

} // namespace controllers
