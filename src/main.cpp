// Corvanta's entry point.
#include <cstdio>

#include "constants.hpp"

int main() {
    std::printf("%.*s %.*s\n", static_cast<int>(corvanta::APP_NAME.size()), corvanta::APP_NAME.data(),
                static_cast<int>(corvanta::VERSION.size()), corvanta::VERSION.data());
    return 0;
}
