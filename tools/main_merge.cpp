/*
 * Hands the arguments after the program name to runMerge and returns its exit code.
 */
#include <iostream>

#include "tools.h"

int main(int argc, char** argv) {
    return quendra_tools::runMerge(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
