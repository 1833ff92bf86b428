// Reading environment variables through a function, so that code which depends on them can be
// given a made-up environment in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skiffdeck::sys {

// The value of a variable, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment. Read it on one thread at a time with anything that changes it.
EnvLookup process_environment();

}  // namespace skiffdeck::sys
