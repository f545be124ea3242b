#include "controllers/delete.hpp"

namespace controllers {

int Delete::process() {
    view.abort("The command 'delete' is not available yet");
    return 1;
}

} // namespace controllers
