// A made-up environment for code that reads variables through sys::EnvLookup.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sys/environment.h"

namespace test_support {

inline skiffdeck::sys::EnvLookup fake_environment(std::map<std::string, std::string, std::less<>> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace test_support
