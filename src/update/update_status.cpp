// InstallKind's log form, beside its type: the player logs it when it installs an update, and must
// not link the check (HTTPS, signatures) for that, since the check runs in a program of its own.
#include "update/update_status.h"

#include <fmt/format.h>

namespace skiffdeck::update {

std::string to_string(const InstallKind& kind) {
    struct Visitor {
        std::string operator()(const InstallKind::Windows&) const { return "Windows"; }
        std::string operator()(const InstallKind::MacApp& k) const { return fmt::format("MacApp(\"{}\")", k.bundle.string()); }
        std::string operator()(const InstallKind::AppImage& k) const {
            return fmt::format("AppImage(\"{}\")", k.file.string());
        }
        std::string operator()(const InstallKind::Elsewhere&) const { return "Elsewhere"; }
    };
    return std::visit(Visitor{}, kind.value);
}

}  // namespace skiffdeck::update
