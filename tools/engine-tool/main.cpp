/*
 * Looks up the first argument among the registered commands and returns that command's exit
 * status; the commands put themselves into one shared table during static initialization, so main
 * only reads it, and a missing or unknown name prints the usage list and gives 2.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "common/log.h"

namespace engine_tool {

// A function-local static is built on first use, so the table exists whichever file's registration
// runs first.
static std::vector<Command>& command_table() {
    static std::vector<Command> table;
    return table;
}

int register_command(Command command) {
    command_table().push_back(command);
    return 0;
}

const std::vector<Command>& commands() { return command_table(); }

}  // namespace engine_tool

static void usage() {
    std::fprintf(stderr, "usage: engine-tool COMMAND [ARG]...\n");
    // A copy: sorting it leaves the shared table in registration order.
    auto table = engine_tool::commands();
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto& c : table) std::fprintf(stderr, "  engine-tool %s %s\n", c.name, c.usage);
}

int main(int argc, char** argv) {
    orrisong::log::init();
    if (argc < 2) {
        usage();
        return 2;
    }
    for (const auto& c : engine_tool::commands()) {
        if (std::strcmp(c.name, argv[1]) == 0) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    usage();
    return 2;
}
