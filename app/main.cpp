// The kestrin tool's entry point: everything happens in runKestrin; nothing escapes main.
#include <exception>
#include <iostream>

#include "app/commands.h"

int main(int argc, char** argv) {
    try {
        return kestrin::runKestrin(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "kestrin: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "kestrin: unexpected failure\n";
    }
    return 1;
}
