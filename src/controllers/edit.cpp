#include "controllers/edit.hpp"

namespace controllers {

int Edit::process() {
    view.abort("The command 'edit' is not available yet");
    return 1;
}

} // namespace controllers
