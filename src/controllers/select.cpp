#include "controllers/select.hpp"

#include "wexlib/text_util.hpp"

namespace controllers {
namespace {

// The five places: entity key, WHERE, ORDER BY, StartPosition, MaxResults. With no WHERE
// the statement holds two blanks after the entity key, as the service has always received.
constexpr const char* SELECT_TEMPLATE = "SELECT * FROM %s %s %s %s %s";

} // namespace

std::string Select::statement() const {
    const std::string where = view.args.text("where");
    const std::string order = view.args.text("order");
    const Args::Json start = view.args.get("start");
    const Args::Json max = view.args.get("max");
    auto number = [](const Args::Json& value) -> long long {
        return value.is_number_integer() ? value.get<long long>() : 0;
    };
    return wexlib::fill(SELECT_TEMPLATE,
                {qb_entity, where.empty() ? "" : "WHERE " + where, "ORDER BY " + (order.empty() ? "Id" : order),
                 "StartPosition " + std::to_string(number(start) != 0 ? number(start) : 1),
                 "MaxResults " + std::to_string(number(max) != 0 ? number(max) : 25)});
}

int Select::process() {
    connect();
    return query_and_show(statement());
}

} // namespace controllers
