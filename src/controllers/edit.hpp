#pragma once

#include "controllers/base.hpp"

#include <string>
#include <vector>

namespace controllers {

/// Changes a stored record by merging the JSON argument into it.
class Edit : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
    /// The stored map with the changes merged one level deep: a member of the same name takes
    /// the new value in its place, a new member goes to the end, values are replaced whole.
    static qbo::Json merge(qbo::Json stored, const qbo::Json& changes);
    /// What the merge changes, one line a member in the order of the changes: "Name: before
    /// → after" (an arrow, U+2192), each value as compact JSON and "(none)" for a member the record lacks;
    /// members given with their stored value are left out, and "No member changes" stands
    /// alone when every one is.
    static std::vector<std::string> changed_members(const qbo::Json& stored, const qbo::Json& changes);
};

} // namespace controllers
