// vx: the project's command-line program over archives, self-extractors and coded streams.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tools/vx/Command.h"

namespace vxtool {
namespace {

struct Entry {
    const char* usage;
    CommandFunction function;
};

// The table is built at the first call, so a CommandRegistrar constructed before main finds it
// ready whatever the order of static initialisation.
std::map<std::string, Entry>& commands() {
    static std::map<std::string, Entry> table;
    return table;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFunction function) {
    commands()[name] = Entry{usage, function};
}

}  // namespace vxtool

int main(int argc, char** argv) {
    auto& table = vxtool::commands();
    // count looks the name up without inserting it, so an unknown command does not show up as an
    // empty entry in the list printed below.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !table.count(argv[1])) {
        std::fprintf(stderr, "usage: vx COMMAND ...\n");
        for (auto& c : table) std::fprintf(stderr, "  vx %s\n", c.second.usage);
        // Asking for help succeeds; an unknown command is an error.
        return argc < 2 || !std::strcmp(argv[1], "--help") ? 0 : 2;
    }
    vxtool::Args args(argv + 2, argv + argc);
    return table[argv[1]].function(args);
}
