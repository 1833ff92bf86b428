#include "shell/embedded_viewport.h"

#include <string>

namespace skiffdeck::shell {

bool draw_embedded_viewport(ViewportId id, const ViewportBuilder& builder, const std::function<void()>& content) {
    if (builder.inner_size) ImGui::SetNextWindowSize(*builder.inner_size, ImGuiCond_FirstUseEver);
    bool open = true;
    // The id after "###" keeps the window's memory when its title changes with the language.
    const std::string label = builder.title + "###viewport" + std::to_string(id.value);
    if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse)) content();
    ImGui::End();
    return open;
}

}  // namespace skiffdeck::shell
