// The window's painter: draws the screen model with Dear ImGui, one frame at a time, and records
// every control it draws with its area in the order a press reaches them (the window's hit
// order). Beside it what the drawing uses: the pictures as textures, the fonts, where the
// phone-sized screen lies in the window, and the boxes of alerts and action sheets.
//
// Everything here runs on the window's thread, with its GL context and ImGui context current,
// except FontMeasurer::measure, which any thread may call.
#pragma once

#include <platform/clock.h>
#include <platform/image/image.h>
#include <platform/main_queue.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <GLES2/gl2.h>
#include <imgui.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The screen model's names, as the window's files use them.
using platform::ui::Color;
using platform::ui::ContentMode;
using platform::ui::Grid;
using platform::ui::Point;
using platform::ui::Screen;
using platform::ui::Size;
using platform::ui::Slider;
using platform::ui::Table;
using platform::ui::TextAlignment;
using platform::ui::TextField;
using platform::ui::TextMeasurer;
using platform::ui::View;
using platform::ui::Window;

// The window's frame time, 30 frames a second; the painter turns a drag's last move into a speed
// with it.
constexpr double kFrameSeconds = 1.0 / 30.0;

// ---- Textures and fonts ----

struct Texture {
    GLuint id = 0;
    int width = 0, height = 0;
};

class Textures {
public:
    ~Textures();
    // The picture named `name` (with or without extension), or an empty texture.
    const Texture &get(const std::string &name);

    // An in-memory picture as a texture, uploaded once per picture; pictures not drawn in a
    // frame lose their texture at its end.
    const Texture &get(const std::shared_ptr<const platform::Image> &image);
    // Drops the textures of pictures no view drew this frame.
    void endFrame();

private:
    struct Picture {
        std::shared_ptr<const platform::Image> image;  // kept, so the address is not reused meanwhile
        Texture texture;
        bool used = false;
    };
    std::map<std::string, Texture> cache_;
    std::map<const platform::Image *, Picture> pictures_;
};

struct Fonts {
    ImFont *regular = nullptr;
    ImFont *bold = nullptr;
    ImFont *title = nullptr;
    ImFont *pick(double size, bool isBold) const
    {
        if (size >= 24 && title)
            return title;
        if (isBold && bold)
            return bold;
        return regular ? regular : ImGui::GetFont();
    }
};

Fonts loadFonts();

// Measures with the real fonts, so a toast's box fits the drawn text.
// Made with the services before the window opens: until the window has loaded its fonts
// (before the first screen is made) it estimates.
class FontMeasurer : public TextMeasurer {
public:
    void setFonts(const Fonts &fonts);
    Size measure(const std::string &text, double fontSize, bool bold, double maxWidth) override;

private:
    std::mutex mutex_;  // guards fonts_
    std::optional<Fonts> fonts_;
};

// ---- Drawing ----

// Where the phone-sized screen lies in the window: scaled to fit it, keeping its aspect ratio,
// and centred. ImGui works in window points divided by the scale; the screen's own points are
// ImGui's less `origin`.
struct ViewMapping {
    float scale = 1;
    ImVec2 origin;   // the screen's top-left corner in ImGui's coordinates
    ImVec2 content;  // the screen's size in its own points
    ImVec2 toImGui(double wx, double wy) const { return ImVec2(float(wx / scale), float(wy / scale)); }
    Point toScreen(double wx, double wy) const { return {wx / scale - origin.x, wy / scale - origin.y}; }
    ImVec2 toWindow(double sx, double sy) const { return ImVec2(float((sx + origin.x) * scale), float((sy + origin.y) * scale)); }
};

ViewMapping mapView(int winW, int winH, Size content);

// A control as the window's hit test sees it: its name for scripts and its area in window points.
struct HitControl {
    std::string name;
    ImVec2 p0, p1;
    std::function<void()> submit;  // its ImGui item, when the painter defers it
    bool enabled = true;           // a disabled control takes a press and does nothing with it
};

// The first control of `order` (the window's hit order) under `p`, or nullptr.
const HitControl *hitAt(const std::vector<HitControl> &order, ImVec2 p);

class Painter {
public:
    // `origin` and `content`: where the phone-sized screen lies in ImGui's coordinates.
    Painter(Textures &textures, const Fonts &fonts, std::shared_ptr<platform::MainQueue> queue, ImVec2 origin,
            ImVec2 content);

    // Draws `view` and its subviews with its parent's origin at `origin`.
    void draw(const std::shared_ptr<View> &view, ImVec2 origin, double alpha);

    // A modal box on the screen (a progress box): nothing drawn but it takes presses.
    void setModal(const View *box);

    // Draws a whole screen, with the navigation bar of containers, at a horizontal offset.
    void drawScreen(const std::shared_ptr<Screen> &screen, float dx, double alpha);

    // The window's hit order: ImGui gives a press to the first item submitted under the mouse,
    // so the controls are submitted last-drawn first. A control drawn over another (an edit
    // bar's buttons over the grid beneath it) then takes the press, as the user sees it on top.
    // Text fields are submitted while drawn and come first.
    std::vector<HitControl> hitOrder() const;
    void submitControls();

    ImVec2 absoluteCentre(const View &view) const;

private:
    void image(const std::string &name, ImVec2 p0, ImVec2 p1, double a, ContentMode mode);
    void texture(const Texture &t, ImVec2 p0, ImVec2 p1, double a, ContentMode mode);
    void text(const std::string &s, double fontSize, bool bold, const Color &c, TextAlignment align, ImVec2 p0, ImVec2 p1,
              double a, int maxLines = 1);
    void editText(TextField &field, ImVec2 p0, ImVec2 p1);
    void drawCells(Table &table, ImVec2 origin, ImVec2 p0, ImVec2 p1, double a);
    void drawRows(Table &table, ImVec2 p0, ImVec2 p1, double a);
    void interact(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1);
    void drawSlider(const std::shared_ptr<Slider> &slider, const Slider &s, ImVec2 p0, ImVec2 p1, double a);
    void interactGrid(const std::shared_ptr<Grid> &grid, ImVec2 p0, ImVec2 p1);
    static void submitGrid(const std::shared_ptr<platform::MainQueue> &queue, const std::shared_ptr<Grid> &grid,
                           ImVec2 p0, ImVec2 p1);
    static void tableRowInput(const std::shared_ptr<platform::MainQueue> &queue, const std::weak_ptr<View> &table,
                              int row, bool released, bool deletes);
    void drag(const std::shared_ptr<View> &view, ImVec2 p0);
    void control(std::string name, ImVec2 p0, ImVec2 p1, std::function<void()> submit);
    void disabledControl(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1);

    Textures &textures_;
    const Fonts &fonts_;
    std::shared_ptr<platform::MainQueue> queue_;
    platform::TimePoint now_;
    ImVec2 origin_, content_;
    // Drawing a screen that another covers, or views inside one whose touch input is off: their
    // controls take no input.
    bool inert_ = false;
    const View *modal_ = nullptr;
    std::vector<HitControl> immediate_;  // text fields: they draw themselves, so take input as drawn
    std::vector<HitControl> deferred_;   // every other control, in drawing order
};

// Draws the newest alert or action sheet; their buttons, in the window's hit order, go to
// `controls` (ImGui's modal popup takes every press while one is shown).
void drawAlerts(Window &window, const Fonts &fonts, platform::MainQueue &queue, std::vector<HitControl> &controls,
                ImVec2 origin, ImVec2 content);

}  // namespace tavrix
