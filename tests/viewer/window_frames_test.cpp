// The renderer and the window's widget renderer (Dear ImGui's OpenGL ES 2 backend, which uses no
// vertex array object of its own) drawing in turn in one context: the panorama must come out the
// same after widget frames as before them.
#include "viewer_fixture.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>

using namespace viewertest;
using namespace tavrix;

namespace {

void widgetFrame(int width, int height)
{
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DeltaTime = 1.0f / 30;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("bar");
    ImGui::Text("Ball  Glasses  Dome  Planet");
    ImGui::Button("Back");
    ImGui::End();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 200), ImVec2(300, 260), IM_COL32(255, 0, 0, 128));
    ImGui::Render();
    glViewport(0, 0, width, height);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

// Catches attribute pointers or state the widgets rewrite between the renderer's frames.
TEST_F(ViewerFixture, WidgetFramesLeaveThePanoramaUnchanged)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 100"));

    auto c = makeController(RenderTypeImage);
    auto image = std::make_shared<platform::Image>(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t *p = image->row(y) + x * 4;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(2 * y), p[2] = static_cast<uint8_t>(x ^ y), p[3] = 255;
        }
    c->setupTextureWithImage(image);
    c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 256, 128);
    ASSERT_TRUE(waitResults(*c, 1));
    platform::MainQueue::shared()->runOnce();

    c->frameDriver()->step();
    platform::Image before = ctx->readPixels();
    for (int round = 0; round < 3; ++round) {
        widgetFrame(kWidth, kHeight);
        c->frameDriver()->step();
        platform::Image after = ctx->readPixels();
        EXPECT_EQ(after.pixels, before.pixels) << "round " << round;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
}
