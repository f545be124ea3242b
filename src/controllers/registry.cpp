// The controller registry (controllers/registry.hpp): one row per controller a command runs.

#include "controllers/registry.hpp"

#include "controllers/activate.hpp"
#include "controllers/delete.hpp"
#include "controllers/edit.hpp"
#include "controllers/get.hpp"
#include "controllers/inactivate.hpp"
#include "controllers/new.hpp"
#include "controllers/print.hpp"
#include "controllers/query.hpp"
#include "controllers/report.hpp"
#include "controllers/select.hpp"
#include "controllers/void.hpp"

namespace controllers {

namespace {

// Gives each controller a factory of one common signature, so that a plain function pointer to it
// fits the constexpr table. Controller must derive from BaseController and be constructible from
// the Model and the view.
template <typename Controller> std::unique_ptr<BaseController> make(Model& model, VarmoConsoleView& view) {
    return std::make_unique<Controller>(model, view);
}

// class_name views a string literal, which lives as long as the program, so the row owns nothing.
struct Row {
    std::string_view class_name;
    std::unique_ptr<BaseController> (*factory)(Model&, VarmoConsoleView&);
};

// clang-format off
constexpr Row REGISTRY[] = {
    {"Activate", make<Activate>},
    {"Delete", make<Delete>},
    {"Edit", make<Edit>},
    {"Get", make<Get>},
    {"Inactivate", make<Inactivate>},
    {"New", make<New>},
    {"Print", make<Print>},
    {"Query", make<Query>},
    {"Report", make<Report>},
    {"Select", make<Select>},
    {"Void", make<Void>},
};
// clang-format on

} // namespace

// The match is exact and case-sensitive: "Get" runs make<Get>, while "get" passes every row and
// gives nullptr. A new controller is built on each call, and the caller owns it.
std::unique_ptr<BaseController> make_twin(std::string_view class_name, Model& model, VarmoConsoleView& view) {
    for (const Row& row : REGISTRY)
        if (row.class_name == class_name) return row.factory(model, view);
    return nullptr;
}

} // namespace controllers
