#include "controllers/report.hpp"

namespace controllers {

int Report::process() {
    view.abort("The command 'report' is not available yet");
    return 1;
}

} // namespace controllers
