// The controller registry: every controller class, found by its class name.

#include "controllers/registry.hpp"

#include "controllers/activate.hpp"
#include "controllers/company.hpp"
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

#include <map>

namespace controllers {
namespace {

using Factory = std::unique_ptr<BaseController> (*)(Model&, VarmoConsoleView&);

template <typename T>
std::unique_ptr<BaseController> make(Model& model, VarmoConsoleView& view) {
    return std::make_unique<T>(model, view);
}

} // namespace

std::unique_ptr<BaseController> make_controller(const std::string& class_name, Model& model, VarmoConsoleView& view) {
    static const std::map<std::string, Factory> registry = {
        {"Activate", make<Activate>},
        {"CompanyConnect", make<CompanyConnect>},
        {"CompanyDisconnect", make<CompanyDisconnect>},
        {"CompanyRefresh", make<CompanyRefresh>},
        {"CompanySwitch", make<CompanySwitch>},
        {"CompanyUserInfo", make<CompanyUserInfo>},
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
    auto it = registry.find(class_name);
    return it == registry.end() ? nullptr : it->second(model, view);
}

} // namespace controllers
