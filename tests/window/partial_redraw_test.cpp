// The software renderer's partial frames against whole ones, in a real SDL window: a window of the
// player's size draws a background, text at the atlas's size and scaled, a picture from the atlas,
// 32 moving bars, a moving translucent square over the picture and a running clock, frame after
// frame. After each frame the window's pixels are read, then the same frame is drawn whole and read
// again: the two must be the same to the byte, and most frames must have been drawn in part. So at
// each content scale the window may have, those that are not whole numbers of pixels per point
// included (an edge of a rectangle drawn in part then lies inside a pixel).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "shell/imgui_context.h"
#include "shell/sdl_renderer.h"
#include "shell/texture_store.h"

using namespace skiffdeck::shell;

namespace {

class PartialRedraw : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the X server of scripts/with-services.sh";
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        const float ppp = GetParam();
        const int window_width = int(std::lround(420 * ppp)), window_height = int(std::lround(154 * ppp));
        window_ = SDL_CreateWindow("partial redraw test", 0, 0, window_width, window_height, SDL_WINDOW_BORDERLESS);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_Renderer* sdl = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(sdl, nullptr) << SDL_GetError();
        renderer_ = std::make_unique<SdlImGuiRenderer>(sdl, textures_);
        imgui_ = ImGui::CreateContext(&atlas_);
        ImGui::SetCurrentContext(imgui_);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas_.GetTexDataAsRGBA32(&pixels, &width, &height);
        RgbaImage image{uint32_t(width), uint32_t(height), std::vector<uint8_t>(pixels, pixels + width * height * 4)};
        textures_.set(TextureStore::kFontAtlas, "font atlas", std::move(image),
                      TextureOptions{TextureFilter::Linear, TextureFilter::Linear});
        atlas_.SetTexID(TextureStore::kFontAtlas.texture_id());
        ImGui::GetIO().DisplaySize = ImVec2(420, 154);
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override {
        if (imgui_ != nullptr) ImGui::DestroyContext(imgui_);
        renderer_.reset();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // One frame of the scene at step `n`.
    const ImDrawData& build(int n, std::mt19937& random) {
        ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 154));
        ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddRectFilled(ImVec2(0, 0), ImVec2(420, 154), IM_COL32(24, 24, 27, 255), 8.0f);
        // A picture: the atlas's own pixels, scaled.
        d->AddImage(TextureStore::kFontAtlas.texture_id(), ImVec2(10, 10), ImVec2(110, 60), ImVec2(0, 0),
                    ImVec2(0.3f, 0.5f));
        // A square sliding over the picture's edge, half transparent.
        const float x = 90.0f + float(n % 7) * 3.0f;
        d->AddRectFilled(ImVec2(x, 40), ImVec2(x + 14, 54), IM_COL32(250, 80, 80, 128), 3.0f);
        ImGui::SetCursorPos(ImVec2(10, 70));
        ImGui::TextUnformatted("Title of the track that plays");
        ImGui::SetWindowFontScale(1.37f);
        ImGui::SetCursorPos(ImVec2(10, 90));
        char clock[32];
        std::snprintf(clock, sizeof clock, "%d:%02d", n / 60, n % 60);
        ImGui::TextUnformatted(clock);
        ImGui::SetWindowFontScale(1.0f);
        std::uniform_real_distribution<float> level(0.0f, 1.0f);
        for (int i = 0; i < 32; ++i) {
            const float bx = 200.0f + 6.5f * float(i);
            const float top = 130.0f - 60.0f * (n % 3 == 0 ? 0.5f : level(random));
            d->AddRectFilledMultiColor(ImVec2(bx, top), ImVec2(bx + 4.5f, 130), IM_COL32(16, 185, 129, 255),
                                       IM_COL32(16, 185, 129, 255), IM_COL32(5, 90, 60, 255), IM_COL32(5, 90, 60, 255));
        }
        d->AddLine(ImVec2(10, 145), ImVec2(10.0f + float(n) * 3.3f, 145), IM_COL32(230, 230, 230, 255), 2.0f);
        ImGui::End();
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

    SDL_Window* window_ = nullptr;
    TextureStore textures_;
    ImFontAtlas atlas_;
    ImGuiContext* imgui_ = nullptr;
    std::unique_ptr<SdlImGuiRenderer> renderer_;
};

TEST_P(PartialRedraw, EveryFrameDrawnInPartLooksExactlyAsDrawnWhole) {
    const float ppp = GetParam();
    ASSERT_TRUE(renderer_->draws_in_part());
    const std::array<float, 4> clear{8 / 255.f, 8 / 255.f, 8 / 255.f, 1.0f};
    std::mt19937 random(11);
    int in_part = 0;
    for (int n = 0; n < 60; ++n) {
        const ImDrawData& data = build(n, random);
        renderer_->render(data, ppp, clear);
        const auto partial = renderer_->read_pixels();
        const bool whole = renderer_->last_drawn().whole;
        renderer_->present();
        if (!whole) ++in_part;
        renderer_->invalidate();
        renderer_->render(data, ppp, clear);
        ASSERT_TRUE(renderer_->last_drawn().whole);
        const auto reference = renderer_->read_pixels();
        ASSERT_TRUE(partial && reference);
        ASSERT_EQ(partial->pixels.size(), reference->pixels.size());
        size_t differing = 0;
        for (size_t i = 0; i < partial->pixels.size(); ++i) differing += partial->pixels[i] != reference->pixels[i];
        ASSERT_EQ(differing, 0u) << "frame " << n;
        renderer_->present();
        // The next frame compares with this one, drawn whole: the window holds the same either way.
        renderer_->render(data, ppp, clear);
        EXPECT_FALSE(renderer_->last_drawn().whole) << "frame " << n;
        EXPECT_TRUE(renderer_->last_drawn().rects.empty()) << "frame " << n << ": the same frame again drew something";
    }
    EXPECT_GE(in_part, 55);
}

INSTANTIATE_TEST_SUITE_P(ContentScales, PartialRedraw, ::testing::Values(1.0f, 1.25f, 1.5f, 2.0f, 0.5f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return "Scale" + std::to_string(int(std::lround(info.param * 100)));
                         });

}  // namespace
