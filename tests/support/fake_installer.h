// A stand-in for an update package's installer: a shell script that writes the arguments it was
// started with, one per line, to "installer-args" beside itself (renamed into place, so that a test
// never reads it half written).
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace test_support {

inline std::filesystem::path write_fake_installer(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path script = folder / name;
    write_text(script.string(),
               "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/installer-args\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace test_support
