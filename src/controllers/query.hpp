#pragma once

#include "controllers/base.hpp"

namespace controllers {

/// Runs the statement of the argument sql and shows the records as customers. Its command is
/// kept off the command line on purpose (commands/query.hpp); the controller stays with it.
class Query : public BaseController {
public:
    /// The base construction, then the entity customer.
    Query(Model& model, VarmoConsoleView& view);
    int process() override;
};

} // namespace controllers
