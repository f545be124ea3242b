#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Runs the statement of the argument sql and shows the records as customers.
class Query : public BaseController {
public:
    /// The base construction, then the entity customer.
    Query(Model& model, VarmoConsoleView& view);
    int process() override;
};

} // namespace controllers
