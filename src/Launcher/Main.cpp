/*
 * Hands the command-line arguments, without the program name, to Program::Main and returns its
 * result.
 */
#include <string>
#include <vector>

#include "Launcher/Program.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return Fenwix::Launcher::Program::Main(arguments);
}
