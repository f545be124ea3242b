#include "controllers/company.hpp"

namespace controllers {

int CompanyConnect::process() {
    view.abort("The command 'company' is not available yet");
    return 1;
}

int CompanyDisconnect::process() {
    view.abort("The command 'company' is not available yet");
    return 1;
}

int CompanyRefresh::process() {
    view.abort("The command 'company' is not available yet");
    return 1;
}

int CompanySwitch::process() {
    view.abort("The command 'company' is not available yet");
    return 1;
}

int CompanyUserInfo::process() {
    view.abort("The command 'company' is not available yet");
    return 1;
}

} // namespace controllers
