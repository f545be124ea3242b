#include "varmo.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Codes above 255 reach a POSIX parent modulo 256 (302 shows as 46).
    return varmo::run(words);
}
