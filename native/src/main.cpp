#include "lib.hpp"

int main(int argc, char** argv) { return mavrix::run(argc, argv); }
