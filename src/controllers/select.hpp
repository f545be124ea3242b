#pragma once

#include "controllers/base.hpp"

#include <string>

namespace controllers {

/// Lists the records of one entity through a SELECT statement built from the options.
class Select : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
    /// The SELECT statement of the entity key and the options where, order, start and max;
    /// an option absent, empty or 0 leaves its default.
    std::string statement() const;
    /// The same statement for one page: StartPosition start, MaxResults max.
    std::string page_statement(long long start, long long max) const;

    /// Records in one request to the service: its limit.
    static constexpr long long PAGE_SIZE = 1000;

private:
    /// Shows the records through the export writer: one page, or with --all every page from
    /// --start on, at most --max records in all, each page written as it arrives.
    int export_pages();
    /// On a terminal, when the records shown filled the page (the limit was reached), one
    /// stderr line says how to see more.
    void tell_of_more(std::size_t shown);
};

} // namespace controllers
