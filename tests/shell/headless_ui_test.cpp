#include <gtest/gtest.h>

#include "shell/testing/headless_ui.h"
#include "shell/texture_store.h"

using namespace skiffdeck::shell;
using skiffdeck::shell::testing::HeadlessUi;

namespace {

// A full-window panel with one button and one key shortcut; appends what was asked.
void draw_panel(UiContext& ctx, std::vector<std::string>& actions) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(20, 20));
    if (ImGui::Button("Play", ImVec2(80, 30))) actions.push_back("play");
    if (ImGui::IsItemHovered()) ctx.set_cursor(CursorShape::PointingHand);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(300, 100), ImVec2(340, 140), IM_COL32(16, 185, 129, 255));
    if (ctx.input().keys.consume_exact(Key::Escape, {})) actions.push_back("escape");
    ImGui::End();
}

}  // namespace

TEST(HeadlessUi, AClickOnAButtonGivesItsActionOnceAndDrawsItsLabel) {
    HeadlessUi ui;
    std::vector<std::string> actions;
    auto draw = [&](UiContext& ctx) { draw_panel(ctx, actions); };

    ui.input().pointer_moved(ImVec2(50, 35));
    ui.frame(draw);  // ImGui finds hovered items among the windows of the previous frame
    auto hover = ui.frame(draw);
    EXPECT_EQ(hover.cursors.at(ViewportId::root()), CursorShape::PointingHand);
    EXPECT_NE(hover.player().text.find("Play"), std::string::npos);

    // Press and release before one frame: the press is latched, the release seen a frame later.
    ui.input().mouse_button(0, true);
    ui.input().mouse_button(0, false);
    ui.frame(draw);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_EQ(actions, std::vector<std::string>{"play"});
}

TEST(HeadlessUi, AQuickClickOnAComboOpensItsPopupTwoFramesLater) {
    // A press and release that arrive together (a tap on a touchpad, xdotool's click): the press
    // is the first frame's input, the release the second's, and the popup that the release opens
    // is laid out hidden in that frame and shown in the third. The shell therefore runs the frame
    // after a held release as an input frame, with its own follow-up.
    HeadlessUi ui;
    int item = 0;
    auto draw = [&](UiContext&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorPos(ImVec2(20, 20));
        ImGui::SetNextItemWidth(150);
        if (ImGui::BeginCombo("##language", item == 0 ? "Alpha" : "Bravo")) {
            if (ImGui::Selectable("Alpha", item == 0)) item = 0;
            if (ImGui::Selectable("Bravo", item == 1)) item = 1;
            ImGui::EndCombo();
        }
        ImGui::End();
    };
    ui.input().pointer_moved(ImVec2(60, 28));
    ui.frame(draw);
    EXPECT_FALSE(ui.frame(draw).release_held);

    ui.input().mouse_button(0, true);
    ui.input().mouse_button(0, false);
    const auto press = ui.frame(draw);
    EXPECT_TRUE(press.release_held);
    const auto release = ui.frame(draw);
    EXPECT_FALSE(release.release_held);
    EXPECT_EQ(release.player().text.find("Bravo"), std::string::npos) << "the popup's first frame is hidden";
    const auto shown = ui.frame(draw);
    EXPECT_NE(shown.player().text.find("Bravo"), std::string::npos) << shown.player().text;

    // A press still held when the frame runs holds nothing back; neither does a key still down.
    ui.input().mouse_button(0, true);
    EXPECT_FALSE(ui.frame(draw).release_held);
    ui.input().mouse_button(0, false);
    EXPECT_FALSE(ui.frame(draw).release_held);
    ui.input().key(Key::Escape, {}, true, false);
    EXPECT_FALSE(ui.frame(draw).release_held);
    ui.input().key(Key::Escape, {}, false, false);
    ui.frame(draw);
    ui.tap(Key::Escape);
    EXPECT_TRUE(ui.frame(draw).release_held);
}

TEST(HeadlessUi, KeysAreConsumedByTheViewAndLastOneFrame) {
    HeadlessUi ui;
    std::vector<std::string> actions;
    ui.tap(Key::Escape);
    ui.tap(Key::Escape, Modifiers{.shift = true});
    std::vector<KeyPress> left;
    ui.frame([&](UiContext& ctx) {
        draw_panel(ctx, actions);
        left = ctx.input().keys.presses();
    });
    EXPECT_EQ(actions, std::vector<std::string>{"escape"});
    ASSERT_EQ(left.size(), 1u) << "the Shift+Escape press stays for later views";
    ui.frame([&](UiContext& ctx) { EXPECT_TRUE(ctx.input().keys.empty()); });
}

TEST(HeadlessUi, DrawListsShowColoursWhereTheyArePainted) {
    HeadlessUi ui;
    std::vector<std::string> actions;
    auto out = ui.frame([&](UiContext& ctx) { draw_panel(ctx, actions); });
    EXPECT_EQ(out.player().colour_at(ImVec2(320, 120)), IM_COL32(16, 185, 129, 255));
    EXPECT_GT(out.player().triangles_with_texture(TextureStore::kFontAtlas.value), 0u);
}

TEST(HeadlessUi, SecondViewportIsDrawnInItsOwnContextOrEmbedded) {
    const ViewportId playlist = ViewportId::from_name("skiffdeck.playlist");
    ViewportBuilder builder;
    builder.title = "Playlist";
    builder.position = ImVec2(528, 100);
    builder.inner_size = ImVec2(340, 420);

    for (ViewportClass kind : {ViewportClass::Immediate, ViewportClass::Embedded}) {
        HeadlessUi ui;
        ui.ctx().set_viewport_class(kind);
        std::optional<ViewportClass> seen;
        std::optional<ViewportId> current;
        ImVec2 display;
        auto out = ui.frame([&](UiContext& ctx) {
            ctx.show_viewport_immediate(playlist, builder, [&](UiContext& inner, ViewportClass c) {
                seen = c;
                current = inner.current_viewport();
                display = ImGui::GetIO().DisplaySize;
                ImGui::Text("rows");
                inner.send_viewport_cmd(command::Focus{});
            });
            EXPECT_EQ(ctx.current_viewport(), ViewportId::root());
        });
        EXPECT_EQ(seen, kind);
        EXPECT_EQ(current, playlist);
        ASSERT_EQ(out.commands[playlist].size(), 1u);
        if (kind == ViewportClass::Immediate) {
            EXPECT_EQ(display.x, 340.0f);
            EXPECT_EQ(display.y, 420.0f);
            ASSERT_TRUE(out.drawn.count(playlist));
            EXPECT_NE(out.drawn.at(playlist).text.find("rows"), std::string::npos);
            EXPECT_EQ(ui.ctx().viewport_info(playlist)->inner_rect->min.x, 528.0f);
        } else {
            EXPECT_FALSE(out.drawn.count(playlist)) << "embedded content is part of the player window";
            EXPECT_NE(out.player().text.find("rows"), std::string::npos) << "[" << out.player().text << "]";
            EXPECT_FALSE(ui.ctx().viewport_info(playlist)->inner_rect.has_value());
        }
    }
}

TEST(HeadlessUi, ASecondWindowTakesTheLookOfThePlayerWindow) {
    HeadlessUi ui;
    ImGui::SetCurrentContext(ui.imgui());
    ImGui::GetStyle().ItemSpacing = ImVec2(6, 4);
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.1f, 0.1f, 0.1f, 1.0f);
    ImGui::GetIO().FontGlobalScale = 0.5f;
    ImGuiStyle seen;
    float scale = 0;
    ui.frame([&](UiContext& ctx) {
        ctx.show_viewport_immediate(ViewportId::from_name("skiffdeck.playlist"), ViewportBuilder{},
                                    [&](UiContext&, ViewportClass) {
                                        seen = ImGui::GetStyle();
                                        scale = ImGui::GetIO().FontGlobalScale;
                                    });
    });
    EXPECT_EQ(seen.ItemSpacing.x, 6.0f);
    EXPECT_EQ(seen.ItemSpacing.y, 4.0f);
    EXPECT_EQ(seen.Colors[ImGuiCol_WindowBg].x, 0.1f);
    EXPECT_EQ(scale, 0.5f);
}

TEST(FakeUiContext, RecordsUploadsOnlyForImagesThatMatchTheirSize) {
    HeadlessUi ui;
    RgbaImage good{2, 2, std::vector<uint8_t>(16, 255)};
    RgbaImage short_pixels{2, 2, std::vector<uint8_t>(15, 255)};
    RgbaImage huge{0x10000, 0x10000, std::vector<uint8_t>(16, 255)};
    EXPECT_TRUE(ui.ctx().upload_texture("skiffdeck-cover", good, {}));
    EXPECT_FALSE(ui.ctx().upload_texture("bad", short_pixels, {}));
    EXPECT_FALSE(ui.ctx().upload_texture("bad", huge, {}));
    ASSERT_EQ(ui.ctx().uploads().size(), 1u);
    EXPECT_EQ(ui.ctx().uploads()[0].name, "skiffdeck-cover");
}

TEST(HeadlessUi, APressIsSeenWhereItHappenedAndTheMovesAfterItInTheNextFrame) {
    // A press on a small area and, before the next frame, the pointer already past it (a drag that
    // starts at once, as from a resize corner): the press must land on the area.
    HeadlessUi ui;
    bool activated = false, dragging = false;
    auto draw = [&](UiContext&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(300, 100));
        ImGui::InvisibleButton("corner", ImVec2(12, 12));
        activated |= ImGui::IsItemActivated();
        dragging |= ImGui::IsItemActive() && ImGui::IsMouseDragging(0);
        ImGui::End();
    };
    ui.input().pointer_moved(ImVec2(309, 109));
    ui.frame(draw);
    ui.frame(draw);
    ui.input().mouse_button(0, true);
    ui.input().pointer_moved(ImVec2(319, 117));
    const auto pressed = ui.frame(draw);
    EXPECT_TRUE(activated);
    EXPECT_FALSE(dragging);
    EXPECT_TRUE(pressed.release_held);  // the move waits for the next frame, which is owed
    ui.frame(draw);
    EXPECT_TRUE(dragging);
}


TEST(HeadlessUi, AReleaseIsSeenWhereItHappenedThoughThePointerLeftRightAfter) {
    // A drag that ends outside the window: the release arrives with its position, then the notice
    // that the pointer left, before the next frame. ImGui must see the release there, and the pointer
    // gone only in the frame after.
    HeadlessUi ui;
    std::optional<ImVec2> released_at;
    bool pointer_known = true;
    auto draw = [&](UiContext&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(20, 90));
        ImGui::InvisibleButton("slider", ImVec2(280, 18));
        if (ImGui::IsItemDeactivated()) released_at = ImGui::GetIO().MousePos;
        pointer_known = ImGui::IsMousePosValid();
        ImGui::End();
    };
    ui.input().pointer_moved(ImVec2(60, 99));
    ui.frame(draw);
    ui.input().mouse_button(0, true);
    ui.frame(draw);
    ui.input().pointer_moved(ImVec2(230, 300));
    ui.frame(draw);
    ui.input().mouse_button(0, false);
    ui.input().pointer_left();
    const auto released = ui.frame(draw);
    ASSERT_TRUE(released_at);
    EXPECT_FLOAT_EQ(released_at->x, 230);
    EXPECT_FLOAT_EQ(released_at->y, 300);
    EXPECT_TRUE(released.release_held);  // the leave waits for the next frame, which is owed
    ui.frame(draw);
    EXPECT_FALSE(pointer_known);
}
