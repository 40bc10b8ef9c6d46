// The kestrin tool's entry point: everything happens in runKestrin; nothing escapes main.
// At exit the plug-in libraries are unloaded as the host unloads them (the scene first).
#include <exception>
#include <iostream>

#include "app/commands.h"
#include "platform/plugins.h"

int main(int argc, char** argv) {
    int code = 1;
    try {
        code = kestrin::runKestrin(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "kestrin: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "kestrin: unexpected failure\n";
    }
    kestrin::platform::UnloadPlugins();
    return code;
}
