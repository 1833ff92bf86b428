// engine-tool: a developer harness over the engine library. Each subcommand lives in its own file
// and registers itself with ENGINE_TOOL_COMMAND.
#pragma once

#include <string>
#include <vector>

namespace engine_tool {

struct Command {
    const char* name;
    const char* usage;  // arguments after the name
    int (*run)(const std::vector<std::string>& args);
};

// Returns a dummy so that registration can run as a static initializer.
int register_command(Command command);
const std::vector<Command>& commands();

}  // namespace engine_tool

#define ENGINE_TOOL_CONCAT_INNER(a, b) a##b
#define ENGINE_TOOL_CONCAT(a, b) ENGINE_TOOL_CONCAT_INNER(a, b)
#define ENGINE_TOOL_COMMAND(name, usage, fn) \
    static const int ENGINE_TOOL_CONCAT(engine_tool_registered_, __LINE__) = \
        ::engine_tool::register_command({name, usage, fn})
