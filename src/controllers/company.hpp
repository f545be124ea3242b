#pragma once
// The five controllers of the company subcommands.

#include "controllers/base.hpp"

namespace controllers {

class CompanyConnect : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

class CompanyDisconnect : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

class CompanyRefresh : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

class CompanySwitch : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

class CompanyUserInfo : public BaseController {
public:
    using BaseController::BaseController;
    int process() override;
};

} // namespace controllers
