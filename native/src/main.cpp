#include <cstdio>
#include <cstdlib>

#include "lib.hpp"

// A command may still be running on its own thread when the window has closed: the process
// ends here without running static destructors under its feet. Its tool children carry the
// parent-death signal and end with it.
int main(int argc, char** argv) {
    const int status = mavrix::run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}
