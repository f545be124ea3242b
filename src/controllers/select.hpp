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
};

} // namespace controllers
