// The factories of the twin controllers (commands/twin.hpp): one line per command with a twin.

#include "commands/twin.hpp"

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

namespace commands {

// make_unique needs the complete Controller type, both to construct it and to convert the result
// to a BaseController pointer, so this body cannot move to the header, where the controllers are
// only forward declared. The caller owns the returned object.
template <typename Controller> std::unique_ptr<controllers::BaseController> twin(Model& model, VarmoConsoleView& view) {
    return std::make_unique<Controller>(model, view);
}

// The template's body is visible in this file alone, so each explicit instantiation emits the
// function that a command links to. A new twin needs its controller's include above, a forward
// declaration in the header and a line here, after the template's definition.
template std::unique_ptr<controllers::BaseController> twin<controllers::Activate>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Delete>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Edit>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Get>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Inactivate>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::New>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Print>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Query>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Report>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Select>(Model&, VarmoConsoleView&);
template std::unique_ptr<controllers::BaseController> twin<controllers::Void>(Model&, VarmoConsoleView&);

} // namespace commands
