#include "platform/console.hpp"
#include "varmo.hpp"
#include "views.hpp"

#include "platform/process.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    // Before anything is read: no core file may carry the tokens or the client secret.
    platform::forbid_memory_dumps();
    platform::attach_console_streams();
    escape_terminal_streams();
    try {
        // Codes above 255 reach a POSIX parent modulo 256 (302 shows as 46); a Windows parent
        // sees the full value.
        return varmo::run(platform::command_words(argc, argv), varmo::Ending::exit_process);
    } catch (const std::exception& e) {
        // The last resort: a fault that escaped every other handler ends with its text, never
        // through std::terminate (and its core file).
        std::cerr << "Aborting because:\n" << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Aborting because:\nan unknown exception" << std::endl;
    }
    return 1;
}
