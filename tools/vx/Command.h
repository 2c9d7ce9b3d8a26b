// The vx tool's sub-commands: each lives in its own file and registers itself here.
#pragma once

#include <string>
#include <vector>

namespace vxtool {

using Args = std::vector<std::string>;
// Returns the process exit status.
using CommandFunction = int (*)(const Args& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFunction function);
};

}  // namespace vxtool

#define VX_COMMAND(id, name, usage, function) \
    static ::vxtool::CommandRegistrar vxCommand_##id(name, usage, function)
