/*
 * Pins the theme's values in two places: the ImGui style that install_theme fills in, and the
 * constant tables kStyle, palette and kVisuals. The fixture themes two contexts, and its tests
 * make each one current before reading, because ImGui::GetStyle returns the current context's
 * style. Style colours are floats, so they are turned back into bytes before being compared. The
 * palette and visuals tests read constants alone and need no context.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace skiffdeck::ui {
namespace {

// Packs red, green and blue as 0xRRGGBB and leaves alpha out. Adding 0.5 rounds to the nearest
// byte, so a 38 stored as 38/255 still reads as 0x26 if the product lands just under 38.
// Components must lie in 0..1, as a larger one would spill into the next channel.
uint32_t hex_of(const ImVec4& c) {
    auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
    return (byte(c.x) << 16) | (byte(c.y) << 8) | byte(c.z);
}
uint32_t alpha_of(const ImVec4& c) { return static_cast<uint32_t>(c.w * 255.0f + 0.5f); }

// Two ImGui contexts, as the player and the playlist windows have, each given the theme.
class TwoContexts : public testing::Test {
protected:
    void SetUp() override {
        // The reference to the pointer stores each new context in the member array, where TearDown
        // finds it.
        for (auto*& context : contexts_) {
            context = ImGui::CreateContext(&atlas_);
            // Needed for the second context: CreateContext puts back the context that was current
            // before, so without this line the theme would go to the first one twice.
            ImGui::SetCurrentContext(context);
            install_theme(ImGui::GetStyle());
        }
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the atlas outlives both contexts
        // that use it.
        for (auto* context : contexts_) ImGui::DestroyContext(context);
    }
    // Passed to CreateContext, so the contexts share it and neither owns it.
    ImFontAtlas atlas_;
    ImGuiContext* contexts_[2] = {};
};

TEST_F(TwoContexts, BuiltInWidgetsUseThePlayerColours) {
    struct Slot {
        ImGuiCol slot;
        uint32_t rgb;
        uint32_t alpha;
    };
    const Slot slots[] = {
        {ImGuiCol_Text, 0xF2F2F2, 255},
        {ImGuiCol_WindowBg, 0x1A1A1A, 255},  // the views' panels
        {ImGuiCol_PopupBg, 0x141414, 255},   // menus, combo lists, tooltips
        {ImGuiCol_Border, 0x3A3A3A, 255},
        {ImGuiCol_FrameBg, 0x262626, 255},
        {ImGuiCol_FrameBgHovered, 0x333333, 255},
        {ImGuiCol_FrameBgActive, 0x059669, 255},
        {ImGuiCol_Button, 0x262626, 255},
        {ImGuiCol_ButtonHovered, 0x333333, 255},
        {ImGuiCol_ButtonActive, 0x059669, 255},
        {ImGuiCol_Header, 0x10B981, 89},  // the selection, straight alpha
        {ImGuiCol_HeaderHovered, 0x333333, 255},
        {ImGuiCol_HeaderActive, 0x059669, 255},
        {ImGuiCol_CheckMark, 0xF2F2F2, 255},
        {ImGuiCol_TextSelectedBg, 0x10B981, 89},
        {ImGuiCol_Separator, 0x3A3A3A, 255},
    };
    for (ImGuiContext* context : contexts_) {
        ImGui::SetCurrentContext(context);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (const Slot& s : slots) {
            // Names the slot in a failure message, since the loop goes on after a mismatch.
            SCOPED_TRACE(ImGui::GetStyleColorName(s.slot));
            EXPECT_EQ(hex_of(style.Colors[s.slot]), s.rgb);
            EXPECT_EQ(alpha_of(style.Colors[s.slot]), s.alpha);
        }
    }
}

TEST_F(TwoContexts, EveryContextHasTheSameSpacingAndShapes) {
    for (ImGuiContext* context : contexts_) {
        ImGui::SetCurrentContext(context);
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_EQ(style.ItemSpacing.x, 6);
        EXPECT_EQ(style.ItemSpacing.y, 4);
        EXPECT_EQ(style.FramePadding.x, 10);
        EXPECT_EQ(style.FramePadding.y, 4);
        EXPECT_EQ(style.WindowPadding.x, 6);
        EXPECT_EQ(style.WindowPadding.y, 6);
        EXPECT_EQ(style.WindowRounding, 4);
        EXPECT_EQ(style.PopupRounding, 4);
        EXPECT_EQ(style.FrameRounding, 3);
        EXPECT_EQ(style.WindowBorderSize, 1);
        EXPECT_EQ(style.FrameBorderSize, 1);
    }
    // What ImGui's style has no slot for, the widgets read from the shared table.
    EXPECT_EQ(kStyle.interact_size.x, 24);
    EXPECT_EQ(kStyle.interact_size.y, 22);
    EXPECT_EQ(kStyle.menu_margin, 4);
    // 0.4 has no exact binary form, hence the tolerant comparison; the sizes around it are whole
    // numbers that floats hold exactly.
    EXPECT_FLOAT_EQ(kStyle.tooltip_delay_s, 0.4f);
    EXPECT_FALSE(kStyle.selectable_labels);
    EXPECT_EQ(kStyle.text_size(TextStyle::Small), 11);
    EXPECT_EQ(kStyle.text_size(TextStyle::Body), 13);
    EXPECT_EQ(kStyle.text_size(TextStyle::Button), 13);
    EXPECT_EQ(kStyle.text_size(TextStyle::Heading), 15);
}

TEST(Palette, SelectionFillIsStoredStraightAndPremultipliesToTheTableBytes) {
    EXPECT_EQ(palette::kSelectionFill, (Colour{16, 185, 129, 89}));
    // Each channel is scaled by 89/255 and rounded: 16 gives 5.58, so 6; 185 gives 64.57, so 65;
    // 129 gives 45.02, so 45. Alpha itself is kept.
    EXPECT_EQ(palette::kSelectionFill.premultiplied(), (Colour{6, 65, 45, 89}));
    EXPECT_EQ(palette::kAccent.premultiplied(), palette::kAccent) << "opaque colours are unchanged";
    // Packing keeps the straight channels, in ImGui's own byte order, and does not premultiply.
    EXPECT_EQ(palette::kSelectionFill.packed(), IM_COL32(16, 185, 129, 89));
}

TEST(Visuals, PressedAndHoveredWidgetsShowTheirFillsAndBorders) {
    EXPECT_EQ(kVisuals.active.fill, rgb(0x059669));
    EXPECT_EQ(kVisuals.active.border, (Stroke{1, rgb(0x10B981)}));
    EXPECT_EQ(kVisuals.hovered.fill, rgb(0x333333));
    EXPECT_EQ(kVisuals.hovered.border, (Stroke{1, rgb(0x4A4A4A)}));
    // With one radius and no expansion in all five states, a change of state alters neither.
    for (const WidgetVisuals* state :
         {&kVisuals.noninteractive, &kVisuals.inactive, &kVisuals.hovered, &kVisuals.active, &kVisuals.open}) {
        EXPECT_EQ(state->corner_radius, 3);
        EXPECT_EQ(state->expansion, 0);
    }
}

}  // namespace
}  // namespace skiffdeck::ui
