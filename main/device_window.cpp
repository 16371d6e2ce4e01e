// The desktop window: SDL2 + OpenGL ES 2 + Dear ImGui drawing the screen model.
//
// Index
//   Textures and fonts      pictures from resources/images, DejaVu fonts, the text measurer
//   Drawing                 the view tree, transitions, navigation bar, alerts, sheets
//   Device menu             rotate, background, become active, lose camera
//   Frame loop              events, main queue, draw, pacing; script and screenshots
#include "device_window.h"

#include <viewer/base_gl_controller.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/seams.h>
#include <export/share/activity.h>
#include <export/convert/convert_presenter.h>

#include <platform/gl/gl_functions.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/paths.h>
#include <platform/user_defaults.h>
#include <platform/ui/alert.h>
#include <platform/ui/draggable.h>
#include <platform/ui/gestures.h>
#include <platform/ui/gl_view.h>
#include <platform/ui/idle_frames.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <SDL.h>
#include <SDL_opengles2.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string.h>  // explicit_bzero
#include <thread>

namespace tavrix {
namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;
constexpr double kFrameSeconds = 1.0 / 30.0;
constexpr const char *kFontDir = "/usr/share/fonts/truetype/dejavu/";

// ---- Textures and fonts ----

struct Texture {
    GLuint id = 0;
    int width = 0, height = 0;
};

class Textures {
public:
    ~Textures()
    {
        for (auto &[name, t] : cache_)
            if (t.id)
                glDeleteTextures(1, &t.id);
    }
    // The picture named `name` (with or without extension), or an empty texture.
    const Texture &get(const std::string &name)
    {
        auto it = cache_.find(name);
        if (it != cache_.end())
            return it->second;
        Texture &t = cache_[name];
        std::vector<fs::path> dirs;
#ifdef TAVRIX_GENERATED_IMAGE_DIR
        dirs.emplace_back(TAVRIX_GENERATED_IMAGE_DIR);  // drawn at build time (the guide's pages)
#endif
        dirs.push_back(platform::Paths::resources() / "images");
        for (const fs::path &dir : dirs) {
            for (const std::string &candidate : {name, name + ".png", name + ".jpg"}) {
                fs::path file = dir / candidate;
                if (!fs::is_regular_file(file))
                    continue;
                int w = 0, h = 0, n = 0;
                unsigned char *pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
                if (!pixels)
                    continue;
                glGenTextures(1, &t.id);
                glBindTexture(GL_TEXTURE_2D, t.id);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
                stbi_image_free(pixels);
                t.width = w;
                t.height = h;
                break;
            }
            if (t.id)
                break;
        }
        if (!t.id)
            platform::logLine("no picture %s", name.c_str());
        return t;
    }

    // An in-memory picture as a texture, uploaded once per picture; pictures not drawn in a
    // frame lose their texture at its end.
    const Texture &get(const std::shared_ptr<const platform::Image> &image)
    {
        auto it = pictures_.find(image.get());
        if (it != pictures_.end() && it->second.image == image) {
            it->second.used = true;
            return it->second.texture;
        }
        if (it != pictures_.end()) {
            glDeleteTextures(1, &it->second.texture.id);
            pictures_.erase(it);
        }
        Picture &p = pictures_[image.get()];
        p.image = image;
        p.used = true;
        if (image->empty() || image->pixels.size() < image->stride() * static_cast<std::size_t>(image->height))
            return p.texture;
        glGenTextures(1, &p.texture.id);
        glBindTexture(GL_TEXTURE_2D, p.texture.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image->pixels.data());
        p.texture.width = image->width;
        p.texture.height = image->height;
        return p.texture;
    }
    // Drops the textures of pictures no view drew this frame.
    void endFrame()
    {
        for (auto it = pictures_.begin(); it != pictures_.end();) {
            if (!it->second.used) {
                if (it->second.texture.id)
                    glDeleteTextures(1, &it->second.texture.id);
                it = pictures_.erase(it);
            } else {
                it->second.used = false;
                ++it;
            }
        }
    }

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

Fonts loadFonts()
{
    ImGuiIO &io = ImGui::GetIO();
    Fonts f;
    std::string regular = std::string(kFontDir) + "DejaVuSans.ttf";
    std::string bold = std::string(kFontDir) + "DejaVuSans-Bold.ttf";
    if (fs::exists(regular))
        f.regular = io.Fonts->AddFontFromFileTTF(regular.c_str(), 17.0f);
    if (fs::exists(bold)) {
        f.bold = io.Fonts->AddFontFromFileTTF(bold.c_str(), 14.0f);
        f.title = io.Fonts->AddFontFromFileTTF(bold.c_str(), 28.0f);
    }
    if (!f.regular) {
        platform::logLine("fonts-dejavu-core is missing: using the built-in font");
        f.regular = io.Fonts->AddFontDefault();
    }
    return f;
}

// Measures with the real fonts, so a toast's box fits the drawn text.
// Made with the services before the window opens: until the window has loaded its fonts
// (before the first screen is made) it estimates.
class FontMeasurer : public TextMeasurer {
public:
    void setFonts(const Fonts &fonts)
    {
        std::lock_guard lock(mutex_);
        fonts_ = fonts;
    }
    Size measure(const std::string &text, double fontSize, bool bold, double maxWidth) override
    {
        std::optional<Fonts> fonts;
        {
            std::lock_guard lock(mutex_);
            fonts = fonts_;
        }
        if (!fonts)
            return EstimatingMeasurer().measure(text, fontSize, bold, maxWidth);
        ImFont *font = fonts->pick(fontSize, bold);
        ImVec2 s = font->CalcTextSizeA(static_cast<float>(fontSize), FLT_MAX, static_cast<float>(maxWidth), text.c_str());
        return {std::min<double>(s.x, maxWidth), s.y};
    }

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

ViewMapping mapView(int winW, int winH, Size content)
{
    ViewMapping m;
    m.content = ImVec2(float(content.width), float(content.height));
    if (winW > 0 && winH > 0 && content.width > 0 && content.height > 0)
        m.scale = float(std::min(winW / content.width, winH / content.height));
    m.origin = ImVec2((float(winW) / m.scale - m.content.x) / 2, (float(winH) / m.scale - m.content.y) / 2);
    return m;
}

// A disabled control's title, picture or track is drawn at this share of its opacity: the user
// sees that a click on it does nothing.
constexpr double kDisabledAlpha = 0.4;

// The window's size for a screen of `turned` points after a turn, the window having been `winW`
// x `winH` for a screen of `shown` points: the screen keeps its scale on the desktop (a window
// the user enlarged stays as large) and the window takes the turned screen's shape.
std::pair<int, int> turnedWindowSize(int winW, int winH, Size shown, Size turned)
{
    const float scale = mapView(winW, winH, shown).scale;
    return {std::max(1, static_cast<int>(std::lround(turned.width * scale))),
            std::max(1, static_cast<int>(std::lround(turned.height * scale)))};
}

ImU32 color(const Color &c, double alpha)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(static_cast<float>(c.r), static_cast<float>(c.g),
                                                 static_cast<float>(c.b), static_cast<float>(c.a * alpha)));
}

// A control as the window's hit test sees it: its name for scripts and its area in window points.
struct HitControl {
    std::string name;
    ImVec2 p0, p1;
    std::function<void()> submit;  // its ImGui item, when the painter defers it
    bool enabled = true;           // a disabled control takes a press and does nothing with it
};

// The first control of `order` (the window's hit order) under `p`, or nullptr.
const HitControl *hitAt(const std::vector<HitControl> &order, ImVec2 p)
{
    for (const auto &c : order)
        if (p.x >= c.p0.x && p.x < c.p1.x && p.y >= c.p0.y && p.y < c.p1.y)
            return &c;
    return nullptr;
}

class Painter {
public:
    // `origin` and `content`: where the phone-sized screen lies in ImGui's coordinates.
    Painter(Textures &textures, const Fonts &fonts, platform::TimePoint now, ImVec2 origin, ImVec2 content)
        : textures_(textures), fonts_(fonts), now_(now), origin_(origin), content_(content)
    {
    }

    // Draws `view` and its subviews with its parent's origin at `origin`.
    void draw(const std::shared_ptr<View> &view, ImVec2 origin, double alpha)
    {
        if (!view || view->hidden())
            return;
        double a = alpha * view->presentationAlpha(now_);
        if (a <= 0.001)
            return;
        // A view whose touch input is off takes no click, nor does any view inside it: the
        // click goes to what lies beneath, as a touch does on the phone (the export screen's
        // trim slider while an export runs).
        const bool wasInert = inert_;
        if (modal_ && view.get() == modal_)
            inert_ = false;  // the modal box takes the presses that nothing around it takes
        inert_ = inert_ || !view->userInteractionEnabled();
        struct Restore {
            bool &inert;
            bool was;
            ~Restore() { inert = was; }
        } restore{inert_, wasInert};
        Point centre = view->presentationCenter(now_);
        Rect frame = view->frame();
        ImVec2 min(origin.x + static_cast<float>(centre.x - frame.width() / 2),
                   origin.y + static_cast<float>(centre.y - frame.height() / 2));
        Transform t = view->presentationTransform(now_);
        ImVec2 size(static_cast<float>(frame.width() * std::hypot(t.a, t.b)),
                    static_cast<float>(frame.height() * std::hypot(t.c, t.d)));
        ImVec2 mid(min.x + static_cast<float>(frame.width()) / 2, min.y + static_cast<float>(frame.height()) / 2);
        ImVec2 p0(mid.x - size.x / 2, mid.y - size.y / 2), p1(mid.x + size.x / 2, mid.y + size.y / 2);
        ImDrawList *dl = ImGui::GetWindowDrawList();
        float rounding = static_cast<float>(view->layer().cornerRadius);

        if (view->backgroundColor().a > 0)
            dl->AddRectFilled(p0, p1, color(view->backgroundColor(), a), rounding);
        if (!view->backgroundImage().empty())
            image(view->backgroundImage(), p0, p1, a, ContentMode::ScaleToFill);
        if (view->layer().borderWidth > 0)
            dl->AddRect(p0, p1, color(view->layer().borderColor, a), rounding, 0,
                        static_cast<float>(view->layer().borderWidth));

        std::string kind = view->kind();
        if (auto *picture = dynamic_cast<ImageView *>(view.get()); picture && picture->image) {
            texture(textures_.get(picture->image), p0, p1, a, picture->contentMode);
        } else if (auto *iv = dynamic_cast<ImageView *>(view.get()); iv && !iv->imageName.empty()) {
            image(iv->imageName, p0, p1, a, iv->contentMode);
        } else if (auto *grid = dynamic_cast<Grid *>(view.get())) {
            grid->layoutVisible();
            interactGrid(std::static_pointer_cast<Grid>(view), p0, p1);
            dl->PushClipRect(p0, p1, true);
            for (const auto &child : std::vector<std::shared_ptr<View>>(view->subviews()))
                draw(child, min, a);
            dl->PopClipRect();
            return;
        } else if (auto *label = dynamic_cast<Label *>(view.get())) {
            text(label->text, label->fontSize, label->bold, label->textColor, label->alignment, p0, p1, a,
                 label->numberOfLines);
        } else if (auto *button = dynamic_cast<Button *>(view.get())) {
            const double shown = button->enabled ? a : a * kDisabledAlpha;  // its face, not its frame
            if (button->toggle && button->selected)  // a switch that is on: lit behind its picture or title
                dl->AddRectFilled(p0, p1, color({0.16, 0.5, 0.95, 0.9}, shown), std::max(rounding, 6.0f));
            if (!button->imageName.empty())
                image(button->imageName, p0, p1, shown, ContentMode::AspectFit);
            if (!button->title.empty())
                text(button->title, button->fontSize, button->bold, button->titleColor, TextAlignment::Center, p0, p1,
                     shown);
            interact(view, p0, p1);
        } else if (auto *spinner = dynamic_cast<Spinner *>(view.get())) {
            if (spinner->animating) {
                float r = std::min(size.x, size.y) / 2 - 2;
                double phase = std::chrono::duration<double>(now_.time_since_epoch()).count() * 6.0;
                dl->PathArcTo(mid, r, static_cast<float>(phase), static_cast<float>(phase + 4.5), 24);
                dl->PathStroke(color(spinner->white ? Color::white() : Color{0.4, 0.4, 0.4, 1}, a), 0, 3);
            }
        } else if (auto *slider = dynamic_cast<Slider *>(view.get())) {
            drawSlider(std::static_pointer_cast<Slider>(view), *slider, p0, p1, slider->enabled ? a : a * kDisabledAlpha);
        } else if (auto *bar = dynamic_cast<ProgressBar *>(view.get())) {
            dl->AddRectFilled(p0, p1, color({0.8, 0.8, 0.8, 1}, a), 3);
            ImVec2 fill(p0.x + (p1.x - p0.x) * static_cast<float>(std::clamp(bar->progress, 0.0, 1.0)), p1.y);
            // Rounded corners wider than the fill are drawn anyway: a bar at 0 showed a blue start.
            if (const float w = fill.x - p0.x; w >= 1)
                dl->AddRectFilled(p0, fill, color({0.1, 0.5, 1.0, 1}, a), std::min(3.0f, w / 2));
        } else if (auto *field = dynamic_cast<TextField *>(view.get())) {
            dl->AddRect(p0, p1, color({0.6, 0.6, 0.6, 1}, a), 4);
            editText(*field, p0, p1);
        } else if (auto *table = dynamic_cast<Table *>(view.get()); table && table->cellForRow) {
            drawCells(*table, min, p0, p1, a);
        } else if (auto *rows = dynamic_cast<Table *>(view.get()); rows && rows->rowAt) {
            drawRows(*rows, p0, p1, a);
        }
        (void)kind;
        for (const auto &child : view->subviews())
            draw(child, min, a);
    }

    // A modal box on the screen (a progress box): nothing drawn but it takes presses.
    void setModal(const View *box)
    {
        modal_ = box;
        inert_ = box != nullptr;
    }

    // Draws a whole screen, with the navigation bar of containers, at a horizontal offset.
    void drawScreen(const std::shared_ptr<Screen> &screen, float dx, double alpha);

    // The window's hit order: ImGui gives a press to the first item submitted under the mouse,
    // so the controls are submitted last-drawn first. A control drawn over another (an edit
    // bar's buttons over the grid beneath it) then takes the press, as the user sees it on top.
    // Text fields are submitted while drawn and come first.
    std::vector<HitControl> hitOrder() const
    {
        std::vector<HitControl> order;
        for (const auto &c : immediate_)
            order.push_back({c.name, c.p0, c.p1, nullptr, c.enabled});
        for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it)
            order.push_back({it->name, it->p0, it->p1, nullptr, it->enabled});
        return order;
    }
    void submitControls()
    {
        for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it)
            it->submit();
    }

    ImVec2 absoluteCentre(const View &view) const
    {
        double x = view.frame().midX(), y = view.frame().midY();
        for (View *p = view.superview(); p; p = p->superview())
            x += p->frame().x(), y += p->frame().y();
        return ImVec2(static_cast<float>(x), static_cast<float>(y));
    }

private:
    void image(const std::string &name, ImVec2 p0, ImVec2 p1, double a, ContentMode mode)
    {
        texture(textures_.get(name), p0, p1, a, mode);
    }

    void texture(const Texture &t, ImVec2 p0, ImVec2 p1, double a, ContentMode mode)
    {
        if (!t.id)
            return;
        float w = p1.x - p0.x, h = p1.y - p0.y;
        ImVec2 uv0(0, 0), uv1(1, 1);
        ImVec2 q0 = p0, q1 = p1;
        double ti = static_cast<double>(t.width) / t.height, vi = w / std::max(1.0f, h);
        if (mode == ContentMode::AspectFill) {
            if (ti > vi) {
                float keep = static_cast<float>(vi / ti);
                uv0.x = (1 - keep) / 2, uv1.x = 1 - uv0.x;
            } else {
                float keep = static_cast<float>(ti / vi);
                uv0.y = (1 - keep) / 2, uv1.y = 1 - uv0.y;
            }
        } else if (mode == ContentMode::AspectFit) {
            if (ti > vi) {
                float fh = static_cast<float>(w / ti);
                q0.y = p0.y + (h - fh) / 2, q1.y = q0.y + fh;
            } else {
                float fw = static_cast<float>(h * ti);
                q0.x = p0.x + (w - fw) / 2, q1.x = q0.x + fw;
            }
        }
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), q0, q1, uv0,
                                             uv1, color(Color::white(), a));
    }

    // `maxLines`: 0 for any number, else at most that many, and never fewer than the box holds.
    // Lines break between words (see labelLines): a title's file name too long for its line is
    // cut short, not split.
    void text(const std::string &s, double fontSize, bool bold, const Color &c, TextAlignment align, ImVec2 p0, ImVec2 p1,
              double a, int maxLines = 1)
    {
        if (s.empty())
            return;
        ImFont *font = fonts_.pick(fontSize, bold);
        float size = static_cast<float>(fontSize);
        float wrap = std::max(1.0f, p1.x - p0.x);
        if (maxLines > 0)
            maxLines = std::max(maxLines, static_cast<int>((p1.y - p0.y) / size));
        const std::vector<std::string> lines =
            labelLines(s, wrap, maxLines, [&](const std::string &line) { return font->CalcTextSizeA(size, FLT_MAX, 0, line.c_str()).x; });
        float y = p0.y + (p1.y - p0.y - size * static_cast<float>(lines.size())) / 2;
        for (const auto &line : lines) {
            const float width = font->CalcTextSizeA(size, FLT_MAX, 0, line.c_str()).x;
            float x = p0.x;
            if (align == TextAlignment::Center)
                x = p0.x + (wrap - width) / 2;
            else if (align == TextAlignment::Right)
                x = p1.x - width;
            ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(x, y), color(c, a), line.c_str());
            y += size;
        }
    }

    // A text field takes typing; the text changes on the main thread as the user types.
    void editText(TextField &field, ImVec2 p0, ImVec2 p1)
    {
        if (p1.x - p0.x < 8 || p1.y - p0.y < 8)
            return;
        if (inert_) {  // covered: shown, not edited
            const std::string shown = field.secure ? std::string(field.text.size(), '*') : field.text;
            text(shown.empty() ? field.placeholder : shown, 15, false, Color{0.2, 0.2, 0.2, 1}, TextAlignment::Left,
                 ImVec2(p0.x + 6, p0.y), p1, 1);
            return;
        }
        immediate_.push_back({field.id(), p0, p1, nullptr});
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s", field.text.c_str());
        ImGui::SetCursorScreenPos(ImVec2(p0.x + 2, p0.y + 2));
        ImGui::PushID(&field);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(1, 1, 1, 1));
        ImGuiInputTextFlags flags = field.secure ? ImGuiInputTextFlags_Password : 0;
        bool changed = p1.y - p0.y > 50
                           ? ImGui::InputTextMultiline("##text", buffer, sizeof buffer, ImVec2(p1.x - p0.x - 4, p1.y - p0.y - 4), flags)
                           : (ImGui::SetNextItemWidth(p1.x - p0.x - 4),
                              ImGui::InputTextWithHint("##text", field.placeholder.c_str(), buffer, sizeof buffer, flags));
        if (changed)
            field.text = buffer;
        ImGui::PopStyleColor(2);
        ImGui::PopID();
    }

    // Cell views of a table, one row each, with a delete button on rows that can be deleted.
    void drawCells(Table &table, ImVec2 origin, ImVec2 p0, ImVec2 p1, double a)
    {
        ImDrawList *dl = ImGui::GetWindowDrawList();
        int rows = table.rowCount();
        double width = table.frame().width();
        for (int row = 0; row < rows; ++row) {
            double y = row * table.rowHeight;
            if (p0.y + static_cast<float>(y) > p1.y)
                break;
            auto cell = table.cellForRow(row);
            if (!cell)
                continue;
            cell->setFrame(makeRect(0, y, width, table.rowHeight));
            draw(cell, origin, a);
            float bottom = p0.y + static_cast<float>(y + table.rowHeight);
            dl->AddLine(ImVec2(p0.x + 12, bottom - 0.5f), ImVec2(p1.x, bottom - 0.5f), color({0.85, 0.85, 0.87, 1}, a));
            if (!table.commitDelete || (table.canEditRow && !table.canEditRow(row)))
                continue;
            ImVec2 d0(p1.x - 80, p0.y + static_cast<float>(y) + 12), d1(p1.x - 8, bottom - 12);
            dl->AddRectFilled(d0, d1, color({0.9, 0.2, 0.2, 1}, a), 5);
            text(table.deleteTitle, 14, true, Color::white(), TextAlignment::Center, d0, d1, a);
            if (inert_)
                continue;
            std::weak_ptr<View> weak = table.weak_from_this();
            const void *key = &table;
            control(table.id() + "#0." + std::to_string(row) + " delete", d0, d1, [weak, key, row, d0, d1] {
                ImGui::SetCursorScreenPos(d0);
                ImGui::PushID(key);
                ImGui::PushID(row);
                if (ImGui::InvisibleButton("##delete", ImVec2(d1.x - d0.x, d1.y - d0.y))) {
                    platform::MainQueue::shared()->post([weak, row] {
                        if (auto t = std::dynamic_pointer_cast<Table>(weak.lock()))
                            t->commitDeleteRow(row);
                    });
                }
                ImGui::PopID();
                ImGui::PopID();
            });
        }
    }

    // Plain rows of a table: the title at the left, the detail at the right (or on a second line),
    // a check mark or a disclosure mark; a click selects the row.
    void drawRows(Table &table, ImVec2 p0, ImVec2 p1, double a)
    {
        ImDrawList *dl = ImGui::GetWindowDrawList();
        const int count = table.rowCount();
        const float h = static_cast<float>(table.rowHeight);
        for (int row = 0; row < count; ++row) {
            const float top = p0.y + h * static_cast<float>(row);
            if (top > p1.y)
                break;
            const TableRow r = table.rowAt(row);
            ImVec2 r0(p0.x, top), r1(p1.x, std::min(p1.y, top + h));
            const float right = r.disclosure || r.checkmark ? r1.x - 28 : r1.x - 14;
            if (r.detailBelow) {
                text(r.title, 16, false, Color::white(), TextAlignment::Left, ImVec2(r0.x + 14, r0.y + 2),
                     ImVec2(right, r0.y + h / 2), a);
                text(r.detail, 13, false, Color{0.75, 0.75, 0.78, 1}, TextAlignment::Left,
                     ImVec2(r0.x + 14, r0.y + h / 2), ImVec2(right, r1.y - 2), a);
            } else {
                text(r.title, 16, false, Color::white(), TextAlignment::Left, ImVec2(r0.x + 14, r0.y), ImVec2(right, r1.y), a);
                if (!r.detail.empty())
                    text(r.detail, 15, false, Color{0.75, 0.75, 0.78, 1}, TextAlignment::Right, ImVec2(r0.x + 14, r0.y),
                         ImVec2(right, r1.y), a);
            }
            if (r.checkmark) {
                const float cy = (r0.y + r1.y) / 2;
                dl->AddLine(ImVec2(r1.x - 24, cy), ImVec2(r1.x - 19, cy + 5), color({0.25, 0.6, 1, 1}, a), 2.5f);
                dl->AddLine(ImVec2(r1.x - 19, cy + 5), ImVec2(r1.x - 10, cy - 6), color({0.25, 0.6, 1, 1}, a), 2.5f);
            }
            if (r.disclosure)
                text(">", 16, true, Color{0.7, 0.7, 0.72, 1}, TextAlignment::Center, ImVec2(r1.x - 26, r0.y),
                     ImVec2(r1.x - 8, r1.y), a);
            dl->AddLine(ImVec2(r0.x + 14, r1.y - 0.5f), ImVec2(r1.x, r1.y - 0.5f), color({1, 1, 1, 0.25}, a));
            if (inert_)
                continue;
            std::weak_ptr<View> weak = table.weak_from_this();
            const void *key = &table;
            control(table.id() + "#0." + std::to_string(row), r0, r1, [weak, key, row, r0, r1, a] {
                ImGui::SetCursorScreenPos(r0);
                ImGui::PushID(key);
                ImGui::PushID(row);
                if (ImGui::InvisibleButton("##row", ImVec2(r1.x - r0.x, std::max(1.0f, r1.y - r0.y)))) {
                    platform::MainQueue::shared()->post([weak, row] {
                        if (auto t = std::dynamic_pointer_cast<Table>(weak.lock()))
                            t->select(row);
                    });
                }
                if (ImGui::IsItemActive())
                    ImGui::GetWindowDrawList()->AddRectFilled(r0, r1, color({1, 1, 1, 0.15}, a));
                ImGui::PopID();
                ImGui::PopID();
            });
        }
    }

    // A button reacts to the mouse: touch-down handlers on press, tap handlers on release.
    // The handlers change the tree, so they run from the main queue after this frame.
    void interact(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1)
    {
        auto button = std::static_pointer_cast<Button>(view);
        if (inert_ || p1.x - p0.x < 1 || p1.y - p0.y < 1)
            return;
        if (!button->enabled) {
            disabledControl(view, p0, p1);
            return;
        }
        control(view->id(), p0, p1, [this, view, button, p0, p1] {
            ImGui::SetCursorScreenPos(p0);
            ImGui::PushID(view.get());
            bool released = ImGui::InvisibleButton("##b", ImVec2(p1.x - p0.x, p1.y - p0.y));
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                platform::MainQueue::shared()->post([button] { button->touchDown(); });
            if (released)
                platform::MainQueue::shared()->post([button] { button->touchUpInside(); });
            drag(view, p0);
            ImGui::PopID();
        });
    }

    // A slider: a track filled up to the value and a round thumb. A press on it is a touch-down
    // (and moves the thumb there), a drag changes the value, a release is a touch-up inside.
    // The handlers change the tree, so they run from the main queue after this frame.
    void drawSlider(const std::shared_ptr<Slider> &slider, const Slider &s, ImVec2 p0, ImVec2 p1, double a)
    {
        ImDrawList *dl = ImGui::GetWindowDrawList();
        const float midY = (p0.y + p1.y) / 2, radius = std::min(10.0f, (p1.y - p0.y) / 2);
        const float left = p0.x + radius, right = std::max(left, p1.x - radius);
        const double fraction = s.maximumValue() > 0 ? std::clamp(s.value() / s.maximumValue(), 0.0, 1.0) : 0.0;
        const float x = left + (right - left) * static_cast<float>(fraction);
        dl->AddRectFilled(ImVec2(left, midY - 2), ImVec2(right, midY + 2), color({0.75, 0.75, 0.75, 1}, a), 2);
        dl->AddRectFilled(ImVec2(left, midY - 2), ImVec2(x, midY + 2), color({0.1, 0.5, 1.0, 1}, a), 2);
        dl->AddCircleFilled(ImVec2(x, midY), radius, color(Color::white(), a), 16);
        if (inert_ || p1.x - p0.x < 1 || p1.y - p0.y < 1)
            return;
        if (!s.enabled) {
            disabledControl(slider, p0, p1);
            return;
        }
        const double maximum = s.maximumValue();
        control(slider->id(), p0, p1, [slider, p0, p1, left, right, maximum] {
            ImGui::SetCursorScreenPos(p0);
            ImGui::PushID(slider.get());
            ImGui::InvisibleButton("##slider", ImVec2(p1.x - p0.x, p1.y - p0.y));
            const auto queue = platform::MainQueue::shared();
            auto valueAt = [left, right, maximum](float mouseX) {
                return right > left ? std::clamp((mouseX - left) / (right - left), 0.0f, 1.0f) * maximum : 0.0;
            };
            const double at = valueAt(ImGui::GetIO().MousePos.x);
            if (ImGui::IsItemActivated()) {
                queue->post([slider, at] {
                    slider->touchDown();
                    slider->dragTo(at);
                });
            } else if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0) {
                queue->post([slider, at] { slider->dragTo(at); });
            }
            if (ImGui::IsItemDeactivated()) {
                const ImVec2 mouse = ImGui::GetIO().MousePos;
                const auto slop = static_cast<float>(Slider::kTouchUpSlop);
                const bool inside = mouse.x >= p0.x - slop && mouse.x < p1.x + slop && mouse.y >= p0.y - slop &&
                                    mouse.y < p1.y + slop;
                queue->post([slider, inside] {
                    if (inside)
                        slider->touchUpInside();
                });
            }
            ImGui::PopID();
        });
    }

    // A grid scrolls with mouse drags and the wheel, and selects on a click without a drag. The
    // events change the tree, so they run from the main queue after this frame.
    void interactGrid(const std::shared_ptr<Grid> &grid, ImVec2 p0, ImVec2 p1)
    {
        if (inert_ || p1.x - p0.x < 1 || p1.y - p0.y < 1)
            return;
        control(grid->id(), p0, p1, [grid, p0, p1] { submitGrid(grid, p0, p1); });
    }

    static void submitGrid(const std::shared_ptr<Grid> &grid, ImVec2 p0, ImVec2 p1)
    {
        ImGuiIO &io = ImGui::GetIO();
        ImGui::SetCursorScreenPos(p0);
        ImGui::PushID(grid.get());
        ImGui::InvisibleButton("##grid", ImVec2(p1.x - p0.x, p1.y - p0.y));
        const auto queue = platform::MainQueue::shared();
        const float dy = -io.MouseDelta.y;
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 4.0f)) {
            queue->post([grid, dy] {
                grid->beginDrag();
                grid->dragBy(dy);
            });
        }
        if (ImGui::IsItemDeactivated()) {
            const ImVec2 at(io.MousePos.x - p0.x, io.MousePos.y - p0.y);
            const double velocity = dy / kFrameSeconds;
            queue->post([grid, at, velocity] {
                if (!grid->isDragging()) {
                    grid->tapAt({at.x, at.y});
                    return;
                }
                grid->endDrag(velocity);
                if (grid->isDecelerating())
                    platform::MainQueue::shared()->postAfter(std::chrono::milliseconds(250),
                                                            [grid] { grid->decelerationEnded(); });
            });
        }
        if (ImGui::IsItemHovered() && io.MouseWheel != 0) {
            const double step = -io.MouseWheel * 60.0;
            queue->post([grid, step] { grid->scrollWheel(step); });
        }
        ImGui::PopID();
    }

    // A draggable view follows the mouse while its button is held: press, every move, release,
    // in the view's own coordinates. Views whose chain has interaction switched off stay put.
    void drag(const std::shared_ptr<View> &view, ImVec2 p0)
    {
        auto draggable = std::dynamic_pointer_cast<platform::ui::Draggable>(view);
        if (!draggable || inert_)
            return;
        for (const View *v = view.get(); v; v = v->superview()) {
            if (!v->userInteractionEnabled())
                return;
        }
        const ImGuiIO &io = ImGui::GetIO();
        const platform::ui::Point local{io.MousePos.x - p0.x, io.MousePos.y - p0.y};
        if (ImGui::IsItemActivated())
            platform::MainQueue::shared()->post([draggable, local] { draggable->touchBegan(local); });
        else if (ImGui::IsItemActive() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
            platform::MainQueue::shared()->post([draggable, local] { draggable->touchMoved(local); });
        if (ImGui::IsItemDeactivated())
            platform::MainQueue::shared()->post([draggable] { draggable->touchEnded(); });
    }

    // A control's input, submitted after the whole tree is drawn (see submitControls).
    void control(std::string name, ImVec2 p0, ImVec2 p1, std::function<void()> submit)
    {
        deferred_.push_back({std::move(name), p0, p1, std::move(submit)});
    }

    // A disabled button or slider still lies on top of what is drawn beneath it (a grid, a row,
    // another button): it takes the press, as the user sees it there, and does nothing with it.
    void disabledControl(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1)
    {
        control(view->id(), p0, p1, [view, p0, p1] {
            ImGui::SetCursorScreenPos(p0);
            ImGui::PushID(view.get());
            ImGui::InvisibleButton("##off", ImVec2(p1.x - p0.x, p1.y - p0.y));
            ImGui::PopID();
        });
        deferred_.back().enabled = false;
    }

    Textures &textures_;
    const Fonts &fonts_;
    platform::TimePoint now_;
    ImVec2 origin_, content_;
    // Drawing a screen that another covers, or views inside one whose touch input is off: their
    // controls take no input.
    bool inert_ = false;
    const View *modal_ = nullptr;
    std::vector<HitControl> immediate_;  // text fields: they draw themselves, so take input as drawn
    std::vector<HitControl> deferred_;   // every other control, in drawing order
};

bool hasGlView(const std::shared_ptr<View> &view)
{
    if (!view || view->hidden())
        return false;
    if (std::dynamic_pointer_cast<GlView>(view))
        return true;
    for (const auto &child : view->subviews())
        if (hasGlView(child))
            return true;
    return false;
}

// Whether a GL screen lies over everything `screen` shows: its own GL view, its container's
// shown screen's (or, while the container slides, either screen of the slide's), or one
// presented over either.
bool coveredByGl(const std::shared_ptr<Screen> &screen)
{
    if (!screen || !screen->isViewLoaded())
        return false;
    if (hasGlView(screen->view()))
        return true;
    // A navigation container's own view holds no children: its shown screen's view counts. During
    // a slide no panorama is drawn, and a GL screen of the slide would show what lies beneath the
    // container (home behind the live view) where its picture goes.
    if (auto *nav = dynamic_cast<NavigationContainer *>(screen.get())) {
        if (auto running = nav->running()) {
            if (coveredByGl(running->from) || coveredByGl(running->to))
                return true;
        } else if (auto top = nav->topScreen(); top && coveredByGl(top)) {
            return true;
        }
    }
    return coveredByGl(screen->presentedScreen());
}

void Painter::drawScreen(const std::shared_ptr<Screen> &screen, float dx, double alpha)
{
    if (!screen)
        return;
    auto *nav = dynamic_cast<NavigationContainer *>(screen.get());
    // A GL screen presented over this one covers it: its panorama is drawn before the widgets,
    // so whatever lay under it would be painted over the picture.
    if (auto presented = screen->presentedScreen(); presented && coveredByGl(presented)) {
        drawScreen(presented, dx, alpha);
        return;
    }
    // A screen with another presented over it takes no input: a tap on the presented one (a
    // sheet's cancel) must not also reach the button drawn beneath it.
    const bool covered = screen->presentedScreen() != nullptr;
    const bool wasInert = inert_;
    inert_ = inert_ || covered;
    if (!nav) {
        draw(screen->view(), ImVec2(dx, origin_.y), alpha);
    } else if (auto running = nav->running()) {
        float w = content_.x;
        float h = content_.y;
        double p = nav->transitionProgress(now_);
        const Transition &t = running->transition;
        float sign = (t.subtype == Transition::FromLeft || t.subtype == Transition::FromTop) ? -1.f : 1.f;
        float travel = (t.subtype == Transition::FromTop || t.subtype == Transition::FromBottom) ? h : w;
        float in = sign * travel * static_cast<float>(1 - p);
        bool vertical = t.subtype == Transition::FromTop || t.subtype == Transition::FromBottom;
        auto at = [&](const std::shared_ptr<Screen> &s, float offset, double a) {
            if (!s)
                return;
            ImVec2 o = vertical ? ImVec2(dx, origin_.y + offset) : ImVec2(dx + offset, origin_.y);
            draw(s->view(), o, alpha * a);
        };
        switch (t.type) {
        case Transition::Fade:
            at(running->from, 0, 1 - p);
            at(running->to, 0, p);
            break;
        case Transition::MoveIn:
            at(running->from, 0, 1);
            at(running->to, in, 1);
            break;
        case Transition::Reveal:
            at(running->to, 0, 1);
            at(running->from, -sign * travel * static_cast<float>(p), 1);
            break;
        default:  // Push (and None): both move
            at(running->from, -sign * travel * static_cast<float>(p), 1);
            at(running->to, in, 1);
            break;
        }
    } else {
        auto top = nav->topScreen();
        drawScreen(top, dx, alpha);
        if (top && top->navigationItem().leftButton) {
            float w = content_.x;
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(dx, origin_.y), ImVec2(dx + w, origin_.y + 64),
                                                      color({0.1, 0.1, 0.12, 1}, alpha));
            auto button = top->navigationItem().leftButton;
            Rect old = button->frame();
            button->setFrame(makeRect(0, 20, old.width(), old.height()));
            draw(button, ImVec2(dx, origin_.y), alpha);
            button->setFrame(old);
        }
    }
    inert_ = wasInert;
    if (auto presented = screen->presentedScreen())
        drawScreen(presented, dx, alpha);
}

void drawAlertsStyled(Window &window, const Fonts &fonts, std::vector<HitControl> &controls, ImVec2 origin, ImVec2 content);

// Draws the newest alert or action sheet; their buttons, in the window's hit order, go to
// `controls` (ImGui's modal popup takes every press while one is shown).
void drawAlerts(Window &window, const Fonts &fonts, std::vector<HitControl> &controls, ImVec2 origin, ImVec2 content)
{
    // Opaque boxes and buttons: the dark style's translucent ones let the screen's own buttons
    // beneath (an edit bar's Download and Delete) show through a sheet's Cancel.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.12f, 0.12f, 0.13f, 1));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.17f, 0.29f, 0.46f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.23f, 0.39f, 0.62f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.28f, 0.48f, 0.76f, 1));
    drawAlertsStyled(window, fonts, controls, origin, content);
    ImGui::PopStyleColor(4);
}

void drawAlertsStyled(Window &window, const Fonts &fonts, std::vector<HitControl> &controls, ImVec2 origin, ImVec2 content)
{
    auto record = [&](std::string name) {
        controls.push_back({std::move(name), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), nullptr});
    };
    // A box that was answered is closed at once: ImGui keeps a modal popup that is no longer
    // drawn open, and it took the next click meant for the screen (Cancel right after an OK).
    auto closeAnswered = [](const char *name) {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        const ImGuiID id = ImGui::GetID(name);
        for (int n = 0; n < g.OpenPopupStack.Size; ++n) {
            if (g.OpenPopupStack[n].PopupId == id) {
                ImGui::ClosePopupToLevel(n, false);
                return;
            }
        }
    };
    if (window.alerts().empty())
        closeAnswered("##alert");
    if (window.sheets().empty())
        closeAnswered("##sheet");
    if (!window.alerts().empty()) {
        auto alert = window.alerts().back();
        ImGui::OpenPopup("##alert");
        ImGui::SetNextWindowPos(ImVec2(origin.x + content.x / 2, origin.y + content.y / 2),
                                ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(290, 0));
        if (ImGui::BeginPopupModal("##alert", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
            if (!alert->title().empty()) {  // an alert without a title starts with its message
                ImGui::PushFont(fonts.pick(17, true));
                ImGui::TextWrapped("%s", alert->title().c_str());
                ImGui::PopFont();
            }
            ImGui::TextWrapped("%s", alert->message().c_str());
            for (const auto &field : alert->textFields()) {
                char buffer[256];
                std::snprintf(buffer, sizeof buffer, "%s", field->text.c_str());
                ImGui::PushID(field.get());
                ImGui::SetNextItemWidth(-1);
                if (ImGui::InputTextWithHint("##f", field->placeholder.c_str(), buffer, sizeof buffer,
                                             field->secure ? ImGuiInputTextFlags_Password : 0))
                    field->text = buffer;
                if (field->secure)
                    explicit_bzero(buffer, sizeof buffer);  // no copy of a password left on the stack
                ImGui::PopID();
            }
            for (const auto &child : alert->content().subviews())
                if (auto spinner = std::dynamic_pointer_cast<Spinner>(child); spinner && spinner->animating)
                    ImGui::TextUnformatted("...");
            for (int i = 0; i < static_cast<int>(alert->buttons().size()); ++i) {
                const bool enabled = alert->isButtonEnabled(i);
                ImGui::BeginDisabled(!enabled);
                if (ImGui::Button(alert->buttons()[i].c_str(), ImVec2(-1, 0)) && enabled)
                    platform::MainQueue::shared()->post([alert, i] { alert->click(i); });
                if (enabled)
                    record("alert button \"" + alert->buttons()[i] + "\"");
                ImGui::EndDisabled();
            }
            ImGui::EndPopup();
        }
    }
    if (!window.sheets().empty()) {
        auto sheet = window.sheets().back();
        ImGui::OpenPopup("##sheet");
        ImGui::SetNextWindowPos(ImVec2(origin.x + content.x / 2, origin.y + content.y - 10), ImGuiCond_Always,
                                ImVec2(0.5f, 1.0f));
        ImGui::SetNextWindowSize(ImVec2(content.x - 20, 0));
        if (ImGui::BeginPopupModal("##sheet", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
            if (!sheet->title().empty())
                ImGui::TextWrapped("%s", sheet->title().c_str());
            for (int i = 0; i < static_cast<int>(sheet->buttons().size()); ++i) {
                bool destructive = i == sheet->destructiveIndex();
                if (destructive)
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0.3f, 0.3f, 1));
                if (ImGui::Button(sheet->buttons()[i].c_str(), ImVec2(-1, 0)))
                    platform::MainQueue::shared()->post([sheet, i] { sheet->click(i); });
                record("sheet button \"" + sheet->buttons()[i] + "\"");
                if (destructive)
                    ImGui::PopStyleColor();
            }
            ImGui::EndPopup();
        }
    }
}

// `audit`: every control in `order` (the window's hit order) lies inside the window and a press
// at its centre reaches it and nothing else. Returns one line per fault, naming the control and
// what took its press.
std::vector<std::string> auditControls(const std::vector<HitControl> &order, ImVec2 origin, ImVec2 display, float menuBar)
{
    std::vector<std::string> faults;
    auto rect = [](const HitControl &c) {
        char text[96];
        std::snprintf(text, sizeof text, "(%.0f,%.0f)-(%.0f,%.0f)", c.p0.x, c.p0.y, c.p1.x, c.p1.y);
        return std::string(text);
    };
    for (const auto &c : order) {
        if (!c.enabled)  // nothing to reach; it still takes the presses that land on it
            continue;
        if (c.p0.x < origin.x - 0.5f || c.p0.y < origin.y - 0.5f || c.p1.x > origin.x + display.x + 0.5f ||
            c.p1.y > origin.y + display.y + 0.5f) {
            char size[48];
            std::snprintf(size, sizeof size, "%.0fx%.0f", display.x, display.y);
            faults.push_back(c.name + " at " + rect(c) + " reaches outside the " + size + " window");
            continue;
        }
        const ImVec2 centre((c.p0.x + c.p1.x) / 2, (c.p0.y + c.p1.y) / 2);
        if (centre.y < menuBar) {
            faults.push_back(c.name + " at " + rect(c) + ": its tap goes to the device menu");
            continue;
        }
        const HitControl *hit = hitAt(order, centre);
        if (hit != &c)
            faults.push_back(c.name + " at " + rect(c) + ": its tap goes to " +
                             (hit ? hit->name + " at " + rect(*hit) : std::string("nothing")));
    }
    return faults;
}

// Every view of the window, for script taps: the screens and the overlays.
std::shared_ptr<View> findView(Window &window, const std::string &id)
{
    std::function<std::shared_ptr<View>(const std::shared_ptr<Screen> &)> inScreen =
        [&](const std::shared_ptr<Screen> &s) -> std::shared_ptr<View> {
        if (!s)
            return nullptr;
        if (auto presented = s->presentedScreen())
            if (auto v = inScreen(presented))
                return v;
        if (auto *nav = dynamic_cast<NavigationContainer *>(s.get())) {
            auto top = nav->topScreen();
            if (top && top->navigationItem().leftButton && top->navigationItem().leftButton->id() == id)
                return top->navigationItem().leftButton;
            return inScreen(top);
        }
        return s->view()->findById(id);
    };
    for (auto it = window.overlays().rbegin(); it != window.overlays().rend(); ++it)
        if (auto v = (*it)->findById(id))
            return v;
    return inScreen(window.rootScreen());
}

// Whether a navigation container of the window slides between two of its screens: during the
// slide the screens are drawn moving, so a click aimed at where a control rests misses it.
bool slideRunning(Window &window)
{
    std::function<bool(const std::shared_ptr<Screen> &)> sliding = [&](const std::shared_ptr<Screen> &screen) {
        if (!screen)
            return false;
        if (auto *nav = dynamic_cast<NavigationContainer *>(screen.get())) {
            if (nav->running())
                return true;
            if (sliding(nav->topScreen()))
                return true;
        }
        return sliding(screen->presentedScreen());
    };
    return sliding(window.rootScreen());
}

// Escape on a screen with a back button: the button the user would click to go back (the
// navigation bar's left button, else a shown button named "back" or "..._back", or the share
// sheet's Cancel), or null. `faded`: also one whose bar has faded out (a panorama's bars hide
// themselves a while after a tap; Escape still goes back).
std::shared_ptr<View> backButtonOf(Window &window, bool faded)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded() || top->isTransitioning())
        return nullptr;
    auto shown = [faded](const View *v) {
        for (; v; v = v->superview())
            if (v->hidden() || (!faded && v->alpha() <= 0) || !v->userInteractionEnabled())
                return false;
        return true;
    };
    if (auto left = top->navigationItem().leftButton; left && shown(left.get()))
        return left;
    // The share sheet stands in for the system's sheet, which Escape closes; an edit mode's
    // Cancel (the camera library's, shown where its back button was) is its way back.
    auto isBack = [](const std::string &id) {
        return id == "back" || id == "share.cancel" ||
               (id.size() > 5 && (id.ends_with("_back") || id.ends_with(".back") || id.ends_with("_edit_cancel")));
    };
    std::function<std::shared_ptr<View>(const std::shared_ptr<View> &)> walk =
        [&](const std::shared_ptr<View> &v) -> std::shared_ptr<View> {
        if (!v || v->hidden())
            return nullptr;
        if (std::dynamic_pointer_cast<Button>(v) && isBack(v->id()) && shown(v.get()))
            return v;
        for (const auto &child : v->subviews())
            if (auto found = walk(child))
                return found;
        return nullptr;
    };
    return walk(top->view());
}

// The centre, in window points, of the back button Escape clicks (backButtonOf), or none.
std::optional<Point> backControl(Window &window)
{
    auto back = backButtonOf(window, false);
    if (!back)
        return std::nullopt;
    auto top = window.topScreen();
    if (back == top->navigationItem().leftButton)
        return Point{back->frame().width() / 2, 20 + back->frame().height() / 2};  // where the bar draws it
    Point centre{back->frame().midX(), back->frame().midY()};
    for (View *p = back->superview(); p; p = p->superview())
        centre.x += p->frame().x(), centre.y += p->frame().y();
    return centre;
}

// The progress box shown on the screen the user sees (a download's, a delete's), or null: it
// is modal, as an alert is.
std::shared_ptr<View> progressBoxOf(Window &window)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded())
        return nullptr;
    std::function<std::shared_ptr<View>(const std::shared_ptr<View> &)> walk =
        [&](const std::shared_ptr<View> &v) -> std::shared_ptr<View> {
        if (!v || v->hidden() || v->alpha() <= 0.01)
            return nullptr;
        if (std::dynamic_pointer_cast<ProgressView>(v))
            return v;
        for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it)
            if (auto found = walk(*it))
                return found;
        return nullptr;
    };
    return walk(top->view());
}

// Whether something modal is up: an alert, an action sheet, a progress box, or one of ImGui's
// popups (the Device menu opened). It takes every press, drag and wheel; nothing of them reaches
// the screen beneath (a click on a sheet's button, or on a menu item over a browser, toggled the
// browser's bars; a drag over a sheet turned the panorama behind it).
bool modalShown(Window &window)
{
    if (!window.alerts().empty() || !window.sheets().empty() || progressBoxOf(window))
        return true;
    const ImGuiContext *context = ImGui::GetCurrentContext();
    return context && context->OpenPopupStack.Size > 0;
}

// ---- GL views ----

// The first GL view of the screen the user sees, with its frame in window points.
struct GlViewAt {
    std::shared_ptr<GlView> view;
    Rect frame;
    std::shared_ptr<View> owner;  // the screen's root view: it holds the recognisers
};

// `beneath`: also the GL view of a screen under the top one, which presented it (a share sheet
// over the export screen): its panorama still shows around the sheet.
std::optional<GlViewAt> topGlView(Window &window, bool beneath = false)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded() || top->isTransitioning())
        return std::nullopt;
    std::function<std::optional<GlViewAt>(const std::shared_ptr<View> &, double, double)> walk =
        [&](const std::shared_ptr<View> &v, double x, double y) -> std::optional<GlViewAt> {
        if (!v || v->hidden())
            return std::nullopt;
        double ax = x + v->frame().x(), ay = y + v->frame().y();
        if (auto gl = std::dynamic_pointer_cast<GlView>(v))
            return GlViewAt{gl, makeRect(ax, ay, v->frame().width(), v->frame().height()), nullptr};
        for (const auto &child : v->subviews())
            if (auto found = walk(child, ax, ay))
                return found;
        return std::nullopt;
    };
    auto found = walk(top->view(), 0, 0);
    if (found) {
        found->owner = top->view();
        return found;
    }
    if (!beneath)
        return std::nullopt;
    for (Screen *s = top->presentingScreen(); s; s = s->presentingScreen()) {
        Screen *shown = s;
        if (auto *nav = dynamic_cast<NavigationContainer *>(s); nav && nav->topScreen())
            shown = nav->topScreen().get();
        if (!shown->isViewLoaded() || shown->isTransitioning())
            return std::nullopt;
        if ((found = walk(shown->view(), 0, 0))) {
            found->owner = shown->view();
            return found;
        }
    }
    return std::nullopt;
}

// The deepest visible view under a point (later subviews lie on top), for the recognisers'
// delegates: a press on a button is no press on the panorama. A stopped spinner draws nothing and
// is no more in the way than a hidden view: the browsers keep theirs stopped over the middle of
// the panorama, where a drag must still turn it.
View *viewAt(const std::shared_ptr<View> &v, Point p, double x, double y)
{
    if (!v || v->hidden() || v->alpha() <= 0.01 || !v->userInteractionEnabled())
        return nullptr;
    if (auto *spinner = dynamic_cast<const Spinner *>(v.get()); spinner && !spinner->animating)
        return nullptr;
    Rect f = makeRect(x + v->frame().x(), y + v->frame().y(), v->frame().width(), v->frame().height());
    if (!f.contains(p))
        return nullptr;
    for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it)
        if (View *hit = viewAt(*it, p, f.x(), f.y()))
            return hit;
    return v.get();
}

// ---- Device menu ----

void deviceAction(AppDelegate &app, const std::string &item, const WindowOptions &options)
{
    using platform::NotificationCenter;
    Window *window = app.window();
    if (item == "Rotate") {
        int next = window->orientation() == kOrientationPortrait ? kOrientationLandscapeLeft : kOrientationPortrait;
        // A turn reaches the SDL window with the next frame, as a screen's own turn does.
        if (!window->rotate(next)) {
            platform::logLine("the screen on top does not turn to %s",
                              next == kOrientationPortrait ? "portrait" : "landscape");
        }
    } else if (item == "Background") {
        NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
        app.applicationWillResignActive();
        NotificationCenter::shared()->post(platform::kDidEnterBackgroundNotification);
        app.applicationDidEnterBackground();
        platform::logLine("application went to the background");
    } else if (item == "Become active") {
        NotificationCenter::shared()->post(platform::kWillEnterForegroundNotification);
        app.applicationWillEnterForeground();
        NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
        app.applicationDidBecomeActive();
        platform::logLine("application became active");
    } else if (item == "Lose camera") {
        if (!options.loseCamera || !options.loseCamera())
            platform::logLine("device menu: lose camera (a real camera is not switched off from here)");
    } else if (item == "Memory warning") {
        if (auto top = window->topScreen())
            top->didReceiveMemoryWarning();
        platform::logLine("memory warning sent to the top screen");
    } else {
        platform::logLine("unknown device menu item %s", item.c_str());
    }
}

}  // namespace

// ---- Frame loop ----

void addWindowServices(const WindowOptions &options, platform::Services &services)
{
    if (options.interactive())
        services.clock = std::make_shared<platform::SteadyClock>();
    else
        services.clock = std::make_shared<platform::ManualClock>();
    services.mainQueue = std::make_shared<platform::MainQueue>(services.clock);  // bound to this thread
    services.textMeasurer = std::make_shared<FontMeasurer>();
}

int runDeviceWindow(const WindowOptions &options, AppSeamsRef seams)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "tavrix360: cannot start SDL: %s\n", SDL_GetError());
        return 1;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    std::string driverName = driver ? driver : "none";
    if (options.interactive() && (driverName == "offscreen" || driverName == "dummy")) {
        std::fprintf(stderr,
                     "tavrix360: no display found (SDL video driver \"%s\"). Start it from a desktop session, "
                     "or use --screenshot FILE --frames N (for example under xvfb-run).\n",
                     driverName.c_str());
        SDL_Quit();
        return 1;
    }

    // OpenGL ES 2.0; the minor version must be set explicitly or Mesa refuses the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);  // the panorama renderer's depth test
    SDL_Window *sdlWindow = SDL_CreateWindow("Tavrix 360", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                             kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!sdlWindow) {
        std::fprintf(stderr, "tavrix360: cannot open the window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(sdlWindow);
    if (!gl) {
        platform::logLine("no OpenGL ES 2 context (%s); trying desktop OpenGL", SDL_GetError());
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        gl = SDL_GL_CreateContext(sdlWindow);
    }
    if (!gl) {
        std::fprintf(stderr, "tavrix360: cannot create an OpenGL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(sdlWindow);
        SDL_Quit();
        return 1;
    }
    SDL_GL_MakeCurrent(sdlWindow, gl);
    SDL_GL_SetSwapInterval(options.interactive() ? 1 : 0);
    if (std::string missing; !platform::gl::loadExtensions(&missing, &SDL_GL_GetProcAddress))
        platform::logLine("the GL context lacks %s: panoramas will not draw", missing.c_str());
    std::string glVersion = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    std::string glRenderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    platform::logLine("video driver %s, GL_VERSION %s, GL_RENDERER %s", driverName.c_str(), glVersion.c_str(),
                      glRenderer.c_str());

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(sdlWindow, gl);
    ImGui_ImplOpenGL3_Init("#version 100");
    Fonts fonts = loadFonts();
    const auto services = platform::Services::current();
    if (auto measurer = std::dynamic_pointer_cast<FontMeasurer>(services->textMeasurer))
        measurer->setFonts(fonts);

    // Scripts and screenshots run on a manual clock, one frame time per frame: the same
    // pictures every run, as fast as the machine draws (addWindowServices made it).
    std::shared_ptr<platform::ManualClock> manual;
    if (!options.interactive())
        manual = std::dynamic_pointer_cast<platform::ManualClock>(services->clock);
    const auto queue = platform::MainQueue::shared();
    if (!queue->isMainThread()) {
        std::fprintf(stderr, "tavrix360: the window runs on the thread that made the main queue\n");
        return 1;
    }

    int winW = 0, winH = 0, drawW = 0, drawH = 0;
    SDL_GetWindowSize(sdlWindow, &winW, &winH);
    SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
    AppDelegate app(std::move(seams));
    LaunchEnvironment environment;
    environment.screenSize = {static_cast<double>(winW), static_cast<double>(winH)};
    environment.screenScale = winW > 0 ? static_cast<double>(drawW) / winW : 1.0;
    environment.disableIdleTimer = [] { SDL_DisableScreenSaver(); };
    environment.idleTimerHook = [](bool disabled) {
        if (disabled)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    };
    environment.storageProblem = options.storageProblem;
    app.didFinishLaunching(environment);

    int exitCode = 0;
    bool running = true;
    // Set on the main queue by a script's export that could not be presented.
    auto convertFailed = std::make_shared<bool>(false);
    bool minimised = false;
    std::size_t step = 0;      // next script command
    int framesLeft = options.script ? 0 : options.frames;
    bool shotPending = !options.screenshot.empty();
    std::string scriptShot;
    ViewMapping screenMap = mapView(winW, winH, app.window()->size());  // this frame's, see mapView
    std::optional<ImVec2> mouseAt;  // the pointer's last position from the window's events, in window points
    bool mouseHeld = false;         // the left button, as the window's events tell it
    bool mousePressed = false;      // pressed since the last frame (even if released again)
    std::vector<SDL_Event> dragEvents;  // `drag`: mouse events fed one a frame, oldest last
    std::optional<ImVec2> tapAt;  // a scripted tap: pressed this frame, released the next
    bool escapeSeen = false;      // the Escape key pressed in this frame's events
    bool escapePending = false;   // an Escape to answer in the next frame
    bool tapRelease = false;
    // The frame after a tap's release, whose main queue runs what the release posted: the next
    // command runs after it, so that a wait right after a tap sees the screen the tap made (a
    // spinner not yet started, a page not yet changed, passed such a wait at once).
    bool tapSettle = false;
    ImVec2 tapPos;
    // The waits (and a resize): frames run until the screen is on top (or the spinner has
    // stopped, the screen shows a picture, the view is shown or at rest, the window has its
    // size), the camera's work and the X server's in real time.
    std::optional<ScriptCommand> waitTop;
    std::chrono::steady_clock::time_point waitStart;
    // hold: until then frames run at the frame rate in real time, the manual clock keeping pace.
    std::optional<std::chrono::steady_clock::time_point> holdUntil;
    std::chrono::steady_clock::time_point holdFrame;
    Textures textures;
    // `press`: the button clicked once a frame has drawn it, and the frames waited for that.
    std::optional<ScriptCommand> pressPending;
    int pressFrames = 0;
    bool pressSeen = false;          // a frame drew it, at pressAt
    ImVec2 pressAt(0, 0);
    std::chrono::steady_clock::time_point auditStart;
    int auditLine = 0;             // `audit`'s line, checked once the next frame is drawn; 0: none
    float menuBarHeight = 0;       // the device menu, drawn over the top of the screen

    // A mouse event of the window at (ex, ey) in window points, as the mouse reports it (a
    // motion reports the left button held).
    auto mouseEvent = [&](Uint32 type, double ex, double ey) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = SDL_GetWindowID(sdlWindow);
            e.motion.x = static_cast<Sint32>(std::lround(ex));
            e.motion.y = static_cast<Sint32>(std::lround(ey));
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.windowID = SDL_GetWindowID(sdlWindow);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = static_cast<Sint32>(std::lround(ex));
            e.button.y = static_cast<Sint32>(std::lround(ey));
        }
        return e;
    };
    auto topId = [&] {
        auto top = app.window()->topScreen();
        return top ? top->screenId() : std::string("none");
    };
    // Whether the view of that id is in the window with none of its chain hidden.
    auto viewShown = [&](const std::string &id) {
        auto view = findView(*app.window(), id);
        for (const View *v = view.get(); v; v = v->superview())
            if (v->hidden())
                return false;
        return view != nullptr;
    };
    // Whether the view of that id stands still: no animation moves it, a view it lies in or one
    // inside it, and no navigation container of the window slides between its screens (a page
    // or screen caught mid-slide is a picture no user keeps looking at).
    auto atRest = [&](const std::string &id) {
        const platform::TimePoint now = queue->clock().now();
        auto view = findView(*app.window(), id);
        if (!view)
            return false;
        for (const View *v = view->superview(); v; v = v->superview())
            if (v->isAnimating(now))
                return false;
        std::function<bool(const View &)> still = [&](const View &v) {
            if (v.isAnimating(now))
                return false;
            for (const auto &child : v.subviews())
                if (child && !still(*child))
                    return false;
            return true;
        };
        if (!still(*view))
            return false;
        return !slideRunning(*app.window());
    };
    // What a label or a button of that id reads, or with "<table>#<section>.<row>" the value
    // that row of the table shows; empty for other views.
    auto textOf = [&](const std::string &id) {
        if (auto hash = id.find('#'); hash != std::string::npos) {
            auto table = std::dynamic_pointer_cast<Table>(findView(*app.window(), id.substr(0, hash)));
            const auto dot = id.find('.', hash);
            const int row = dot == std::string::npos ? -1 : std::atoi(id.c_str() + dot + 1);
            if (!table || !table->rowAt || row < 0 || row >= table->rowCount())
                return std::string();
            return table->rowAt(row).detail;
        }
        auto view = findView(*app.window(), id);
        if (auto *label = dynamic_cast<Label *>(view.get()))
            return label->text;
        if (auto *button = dynamic_cast<Button *>(view.get()))
            return button->title;
        return std::string();
    };
    // Whether that view or one inside it is an image view showing a picture made in memory.
    std::function<bool(const View &)> showsPicture = [&](const View &v) {
        if (auto *image = dynamic_cast<const ImageView *>(&v); image && image->image)
            return true;
        for (const auto &child : v.subviews())
            if (child && !child->hidden() && showsPicture(*child))
                return true;
        return false;
    };
    auto waitDone = [&](const ScriptCommand &c) {
        if (c.kind == ScriptCommand::WaitTop)
            return topId() == c.argument;
        if (c.kind == ScriptCommand::WaitPicture) {
            // A picture uploaded for the panorama: a video frame's planes or a decoded image.
            auto gl = std::dynamic_pointer_cast<BaseGLController>(app.window()->topScreen());
            return topId() == c.argument && gl && (gl->lumaTexture() != 0 || gl->imageTexture() != 0);
        }
        if (c.kind == ScriptCommand::WaitButton) {
            // A button of that title on the newest sheet, else the newest alert: what `press` takes.
            Window &window = *app.window();
            std::vector<std::string> titles;
            if (!window.sheets().empty())
                titles = window.sheets().back()->buttons();
            else if (!window.alerts().empty())
                titles = window.alerts().back()->buttons();
            return std::find(titles.begin(), titles.end(), c.argument) != titles.end();
        }
        if (c.kind == ScriptCommand::WaitView)
            return viewShown(c.argument);
        if (c.kind == ScriptCommand::WaitStill)
            return viewShown(c.argument) && atRest(c.argument);
        if (c.kind == ScriptCommand::WaitOn) {
            auto button = std::dynamic_pointer_cast<Button>(findView(*app.window(), c.argument));
            return button && button->toggle && button->selected && viewShown(c.argument);
        }
        if (c.kind == ScriptCommand::WaitEnabled) {
            auto button = std::dynamic_pointer_cast<Button>(findView(*app.window(), c.argument));
            return button && button->enabled && viewShown(c.argument);
        }
        if (c.kind == ScriptCommand::Resize) {
            int w = 0, h = 0, haveW = 0, haveH = 0;
            std::istringstream(c.argument) >> w >> h;
            SDL_GetWindowSize(sdlWindow, &haveW, &haveH);
            return haveW == w && haveH == h;
        }
        if (c.kind == ScriptCommand::WaitText) {
            const auto space = c.argument.find_first_of(" \t");
            const std::string id = c.argument.substr(0, space);
            return viewShown(id.substr(0, id.find('#'))) &&
                   textOf(id) == c.argument.substr(c.argument.find_first_not_of(" \t", space));
        }
        if (c.kind == ScriptCommand::WaitImage) {
            auto view = findView(*app.window(), c.argument);
            return view && viewShown(c.argument) && showsPicture(*view);
        }
        auto spinner = std::dynamic_pointer_cast<Spinner>(findView(*app.window(), c.argument));
        return spinner && !spinner->animating;
    };
    auto screenshot = [&](const std::string &file) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(sdlWindow, &w, &h);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<unsigned char> flipped(pixels.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(&pixels[static_cast<std::size_t>(h - 1 - y) * w * 4], w * 4, &flipped[static_cast<std::size_t>(y) * w * 4]);
        for (std::size_t i = 3; i < flipped.size(); i += 4)
            flipped[i] = 255;  // the window is opaque
        if (!stbi_write_png(file.c_str(), w, h, 4, flipped.data(), w * 4)) {
            std::fprintf(stderr, "tavrix360: cannot write %s\n", file.c_str());
            exitCode = 1;
            return;
        }
        std::printf("screenshot %s top=%s driver=%s gl=%s\n", file.c_str(), topId().c_str(), driverName.c_str(),
                    glVersion.c_str());
        std::fflush(stdout);
    };

    // A GL screen on top: each frame its frame driver draws into its area of the framebuffer
    // after the clear and before the widgets.
    auto drawGlView = [&] {
        auto at = topGlView(*app.window(), true);
        if (!at)
            return;
        auto driver = at->view->frameDriver();
        if (!driver)
            return;
        SDL_GetWindowSize(sdlWindow, &winW, &winH);
        double sx = winW > 0 ? static_cast<double>(drawW) / winW : 1.0, sy = winH > 0 ? static_cast<double>(drawH) / winH : 1.0;
        sx *= screenMap.scale, sy *= screenMap.scale;
        at->view->setFramebufferOrigin(static_cast<int>((screenMap.origin.x + at->frame.x()) * sx),
                                       static_cast<int>(drawH - (screenMap.origin.y + at->frame.y() + at->frame.height()) * sy));
        at->view->setFramebufferScale(sx);
        driver->step();
        glViewport(0, 0, drawW, drawH);
    };

    // Mouse, wheel and touch over a GL screen become its gestures: a left drag pans, a click
    // taps, the wheel pinches; presses on the screen's buttons and bars reach no recogniser.
    std::unique_ptr<PointerGestures> pointer;
    View *pointerOwner = nullptr;
    auto handlePointer = [&](const SDL_Event &e) {
        auto at = topGlView(*app.window());
        if (!at || modalShown(*app.window())) {
            if (pointer)
                pointer->cancel();
            pointer.reset();
            pointerOwner = nullptr;
            return;
        }
        if (at->owner.get() != pointerOwner) {
            pointer = std::make_unique<PointerGestures>(at->owner.get());
            pointerOwner = at->owner.get();
        }
        platform::TimePoint now = queue->clock().now();
        const float menuBar = ImGui::GetFrameHeight();
        switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT && e.button.y >= menuBar * screenMap.scale) {
                Point p = screenMap.toScreen(e.button.x, e.button.y);
                pointer->press(viewAt(at->owner, p, 0, 0), p, now);
            }
            break;
        case SDL_MOUSEMOTION:
            if (pointer->pressed())
                pointer->move(screenMap.toScreen(e.motion.x, e.motion.y), now);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                pointer->release(screenMap.toScreen(e.button.x, e.button.y), now);
            break;
        case SDL_MOUSEWHEEL: {
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            Point p = screenMap.toScreen(mx, my);
            pointer->wheel(viewAt(at->owner, p, 0, 0), p, e.wheel.y);
            break;
        }
        case SDL_MULTIGESTURE: {
            Point p = screenMap.toScreen(e.mgesture.x * winW, e.mgesture.y * winH);
            pointer->pinch(viewAt(at->owner, p, 0, 0), p, 1.0 + 2.0 * e.mgesture.dDist, true);
            break;
        }
        case SDL_FINGERUP:
            if (SDL_GetNumTouchFingers(e.tfinger.touchId) < 2)
                pointer->pinch(nullptr, {}, 1.0, false);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                pointer->cancel();
            break;
        default:
            break;
        }
    };

    int shownOrientation = app.window()->orientation();
    Size shownSize = app.window()->size();  // the screen's size the window was last sized for
    auto nextFrame = std::chrono::steady_clock::now();
    // On the real clock a post to the main queue wakes the frame wait (one wake event at a time),
    // so a live picture can be drawn as it comes rather than at the next regular frame.
    const Uint32 wakeEvent = manual ? static_cast<Uint32>(-1) : SDL_RegisterEvents(1);
    auto wakePending = std::make_shared<std::atomic<bool>>(false);
    if (wakeEvent != static_cast<Uint32>(-1))
        queue->setWakeHandler([wakeEvent, wakePending] {
            if (wakePending->exchange(true))
                return;
            SDL_Event e{};
            e.type = wakeEvent;
            SDL_PushEvent(&e);
        });
    // On the real clock a screen that stands still is drawn only now and then (see IdleFrames);
    // input or a task run since the last frame makes the next one busy.
    platform::ui::IdleFrames idleFrames;
    bool busyFrame = true;
    while (running) {
        if (*convertFailed) {
            exitCode = 2;
            break;
        }
        if (waitTop) {
            if (waitDone(*waitTop)) {
                waitTop.reset();
            } else if (std::chrono::steady_clock::now() - waitStart >
                       std::chrono::duration<double>(waitTop->seconds)) {
                if (waitTop->kind == ScriptCommand::WaitIdle)
                    std::fprintf(stderr, "tavrix360: script line %d: %s still busy (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitView)
                    std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::Resize)
                    std::fprintf(stderr, "tavrix360: script line %d: the window never took the size %s\n", waitTop->line,
                                 waitTop->argument.c_str());
                else if (waitTop->kind == ScriptCommand::WaitOn)
                    std::fprintf(stderr, "tavrix360: script line %d: no switch \"%s\" shown on (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitEnabled)
                    std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" shown enabled (top=%s)\n",
                                 waitTop->line, waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitStill)
                    std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), viewShown(waitTop->argument) ? "still moving" : "not shown",
                                 topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitText)
                    std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", waited for \"%s\" (top=%s)\n",
                                 waitTop->line, waitTop->argument.substr(0, waitTop->argument.find_first_of(" \t")).c_str(),
                                 textOf(waitTop->argument.substr(0, waitTop->argument.find_first_of(" \t"))).c_str(),
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitImage)
                    std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(),
                                 viewShown(waitTop->argument) ? "shows no picture" : "not shown", topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitButton)
                    std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert (top=%s)\n",
                                 waitTop->line, waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitPicture && topId() == waitTop->argument)
                    std::fprintf(stderr, "tavrix360: script line %d: no picture on %s\n", waitTop->line,
                                 waitTop->argument.c_str());
                else
                    std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", waitTop->line,
                                 topId().c_str(), waitTop->argument.c_str());
                exitCode = 2;
                break;
            } else {
                SDL_Delay(5);  // frames on the manual clock need not outrun the camera's real time
            }
        }
        if (holdUntil && std::chrono::steady_clock::now() >= *holdUntil)
            holdUntil.reset();
        // Script: run commands until one needs frames.
        if (options.script && framesLeft == 0 && !tapAt && !tapRelease && !tapSettle && !escapePending && !waitTop &&
            !holdUntil && dragEvents.empty() && !pressPending && auditLine == 0) {
            bool needFrame = false;
            while (!needFrame && step < options.script->size()) {
                const ScriptCommand &c = (*options.script)[step++];
                switch (c.kind) {
                case ScriptCommand::Frames:
                    framesLeft = c.count;
                    needFrame = c.count > 0;
                    break;
                case ScriptCommand::Tap: {
                    // "<table>#<section>.<row>" taps a row of a table (tables have one section).
                    std::string id = c.argument;
                    int tableRow = -1;
                    if (auto hash = id.find('#'); hash != std::string::npos) {
                        const std::string where = id.substr(hash + 1);
                        id = id.substr(0, hash);
                        const auto dot = where.find('.');
                        tableRow = dot == std::string::npos ? -1 : std::atoi(where.c_str() + dot + 1);
                    }
                    auto view = findView(*app.window(), id);
                    if (view && tableRow >= 0) {
                        auto table = std::dynamic_pointer_cast<Table>(view);
                        if (!table || tableRow >= table->rowCount())
                            view.reset();
                    }
                    if (!view) {
                        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", c.line,
                                     c.argument.c_str(), topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    double x = view->frame().midX(), y = view->frame().midY();
                    if (tableRow >= 0)
                        y = view->frame().y() + (tableRow + 0.5) * std::static_pointer_cast<Table>(view)->rowHeight;
                    for (View *p = view->superview(); p; p = p->superview())
                        x += p->frame().x(), y += p->frame().y();
                    // A navigation bar's left button lies in no view: the bar draws it 20 points
                    // down (its own frame's centre is under the device menu).
                    if (auto top = app.window()->topScreen(); top && top->navigationItem().leftButton == view)
                        y += 20;
                    tapAt = ImVec2(static_cast<float>(x) + screenMap.origin.x, static_cast<float>(y) + screenMap.origin.y);
                    tapPos = *tapAt;
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Menu: {
                    const Size was = app.window()->size();
                    deviceAction(app, c.argument, options);
                    if (app.window()->size() != was) {
                        // The screen turned: as after `resize`, frames run until the X server has
                        // given the window the turned size (a screenshot or audit before that saw
                        // the turned screen in the old window).
                        int w = 0, h = 0;
                        SDL_GetWindowSize(sdlWindow, &w, &h);
                        const auto [width, height] = turnedWindowSize(w, h, was, app.window()->size());
                        waitTop = c;
                        waitTop->kind = ScriptCommand::Resize;
                        waitTop->argument = std::to_string(width) + " " + std::to_string(height);
                        waitTop->seconds = 30;
                        waitStart = std::chrono::steady_clock::now();
                        needFrame = true;
                    }
                    break;
                }
                case ScriptCommand::Screenshot:
                    scriptShot = c.argument;  // taken from the next frame, before its swap
                    needFrame = true;
                    break;
                case ScriptCommand::Open: {
                    // "Storyboard Identifier": presented over the screen on top.
                    const auto space = c.argument.find(' ');
                    auto screen = space == std::string::npos
                                      ? nullptr
                                      : Storyboard::instantiate(c.argument.substr(0, space), c.argument.substr(space + 1));
                    auto top = app.window()->topScreen();
                    if (!screen || !top) {
                        std::fprintf(stderr, "tavrix360: script line %d: cannot open \"%s\"\n", c.line, c.argument.c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    top->present(screen, false);
                    break;
                }
                case ScriptCommand::Close: {
                    // The screen presented last: the deepest presented one on the way to the top.
                    std::shared_ptr<Screen> presenting;
                    for (auto s = app.window()->rootScreen(); s;) {
                        if (auto presented = s->presentedScreen()) {
                            presenting = s;
                            s = presented;
                        } else if (auto shown = s->visibleScreen(); shown != s) {
                            s = shown;
                        } else {
                            break;
                        }
                    }
                    if (!presenting) {
                        std::fprintf(stderr, "tavrix360: script line %d: no screen presented to close (top=%s)\n", c.line,
                                     topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    presenting->dismiss(false);
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Screens:
                    for (const auto &[storyboard, id] : Storyboard::screens())
                        std::printf("screen %s %s\n", storyboard.c_str(), id.c_str());
                    std::fflush(stdout);
                    break;
                case ScriptCommand::Share: {
                    std::error_code ec;
                    auto path = std::filesystem::absolute(c.argument, ec);
                    // stat() never blocks: a FIFO or a device is said, never opened.
                    struct stat st {};
                    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                        std::fprintf(stderr, "tavrix360: script line %d: cannot share \"%s\": not a regular file\n",
                                     c.line, c.argument.c_str());
                    app.seams().presentShareSheet({fileUrlOfPath(path.string())},
                                                  [] { platform::logLine("share sheet closed"); });
                    break;
                }
                case ScriptCommand::Convert: {
                    // The export copy is made off the main thread: a later failure ends the script
                    // at the next frame.
                    std::string why;
                    auto top = app.window()->topScreen();
                    auto report = [line = c.line, file = c.argument](const std::string &reason) {
                        std::fprintf(stderr, "tavrix360: script line %d: cannot export \"%s\": %s\n", line,
                                     file.c_str(), reason.c_str());
                    };
                    auto failed = convertFailed;
                    if (!top || !presentConvertScreenOnFile(top, c.argument, &why,
                                                            [report, failed](bool presented, const std::string &reason) {
                                                                if (presented)
                                                                    return;
                                                                report(reason);
                                                                *failed = true;
                                                            })) {
                        report(why);
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                case ScriptCommand::Key: {
                    // Pressed and released as the keyboard does; the window's events take it.
                    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
                        SDL_Event key{};
                        key.type = type;
                        key.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                        key.key.keysym.sym = SDLK_ESCAPE;
                        key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
                        key.key.windowID = SDL_GetWindowID(sdlWindow);
                        SDL_PushEvent(&key);
                    }
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Press:
                    // Clicked with the window's own mouse events where the button is drawn, once
                    // a frame has drawn it (see pressPending): as a user clicks it, so that the
                    // click also meets what lies beneath the sheet or alert.
                    pressPending = c;
                    pressFrames = 0;
                    pressSeen = false;
                    needFrame = true;
                    break;
                case ScriptCommand::WaitTop:
                case ScriptCommand::WaitIdle:
                case ScriptCommand::WaitPicture:
                case ScriptCommand::WaitButton:
                case ScriptCommand::WaitView:
                case ScriptCommand::WaitStill:
                case ScriptCommand::WaitText:
                case ScriptCommand::WaitOn:
                case ScriptCommand::WaitEnabled:
                case ScriptCommand::WaitImage:
                    if (!waitDone(c)) {
                        waitTop = c;
                        waitStart = std::chrono::steady_clock::now();
                        needFrame = true;
                    }
                    break;
                case ScriptCommand::Drag: {
                    // "<id> <dx> <dy>": the mouse presses at the view's centre, moves there in
                    // ten steps, one a frame, and releases: the window's own mouse events.
                    std::istringstream words(c.argument);
                    std::string id;
                    double dx = 0, dy = 0;
                    words >> id >> dx >> dy;
                    auto view = findView(*app.window(), id);
                    if (!view) {
                        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", c.line, id.c_str(),
                                     topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    double x = view->frame().midX(), y = view->frame().midY();
                    for (View *p = view->superview(); p; p = p->superview())
                        x += p->frame().x(), y += p->frame().y();
                    auto event = mouseEvent;
                    // In window points, as the mouse reports them.
                    const ImVec2 from = screenMap.toWindow(x, y), to = screenMap.toWindow(x + dx, y + dy);
                    std::vector<SDL_Event> events{event(SDL_MOUSEMOTION, from.x, from.y), event(SDL_MOUSEBUTTONDOWN, from.x, from.y)};
                    for (int i = 1; i <= 10; ++i)
                        events.push_back(event(SDL_MOUSEMOTION, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10));
                    events.push_back(event(SDL_MOUSEBUTTONUP, to.x, to.y));
                    dragEvents.assign(events.rbegin(), events.rend());
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Resize: {
                    int w = 0, h = 0;
                    std::istringstream(c.argument) >> w >> h;
                    SDL_SetWindowSize(sdlWindow, w, h);
                    // The X server resizes the window in its own time: frames run until the
                    // window has the size, as a user's resize ends before they look.
                    waitTop = c;
                    waitTop->seconds = 30;
                    waitStart = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Hold:
                    holdUntil = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(c.seconds));
                    holdFrame = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                case ScriptCommand::Audit:
                    auditLine = c.line;
                    auditStart = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                case ScriptCommand::ExpectView:
                case ScriptCommand::ExpectText: {
                    std::string id = c.argument, want;
                    if (c.kind == ScriptCommand::ExpectText) {
                        const auto space = id.find_first_of(" \t");
                        want = id.substr(id.find_first_not_of(" \t", space));
                        id = id.substr(0, space);
                    }
                    auto view = findView(*app.window(), id);
                    const bool shown = viewShown(id);
                    std::string have;
                    if (auto *label = dynamic_cast<Label *>(view.get()))
                        have = label->text;
                    else if (auto *button = dynamic_cast<Button *>(view.get()))
                        have = button->title;
                    if (!shown || (c.kind == ScriptCommand::ExpectText && have != want)) {
                        if (!shown)
                            std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", c.line,
                                         id.c_str(), topId().c_str());
                        else
                            std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", expected \"%s\"\n", c.line,
                                         id.c_str(), have.c_str(), want.c_str());
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                case ScriptCommand::ExpectTop:
                    if (topId() != c.argument) {
                        std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", c.line,
                                     topId().c_str(), c.argument.c_str());
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                if (!running)
                    break;
            }
            if (!running)
                break;
            if (!needFrame) {
                break;  // the script is done
            }
        }

        if (!dragEvents.empty()) {
            SDL_PushEvent(&dragEvents.back());
            dragEvents.pop_back();
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == wakeEvent) {
                wakePending->store(false);
                continue;  // the queue runs below anyway
            }
            busyFrame = true;
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_MOUSEMOTION) {
                mouseAt = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
            } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                       event.button.button == SDL_BUTTON_LEFT) {
                mouseAt = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
                mouseHeld = event.type == SDL_MOUSEBUTTONDOWN;
                mousePressed = mousePressed || mouseHeld;
            }
            handlePointer(event);
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat &&
                !io.WantTextInput)
                escapeSeen = true;
            if (event.type == SDL_QUIT)
                running = false;
            if (event.type == SDL_WINDOWEVENT) {
                if (event.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimised) {
                    minimised = true;
                    deviceAction(app, "Background", options);
                } else if (event.window.event == SDL_WINDOWEVENT_RESTORED && minimised) {
                    minimised = false;
                    deviceAction(app, "Become active", options);
                }
                // A resized window keeps the screen's size in points: the frame scales it to fit.
            }
        }
        // Escape answers the newest sheet or alert with its cancel button, else goes back as the
        // screen's back button does (clicked where it lies, so a covered one stays put). The click
        // comes a frame after the key: ImGui holds a press that comes with a key event back to a
        // later frame, where the release already came, and the click was lost.
        if (escapePending && !tapAt && !tapRelease) {
            escapePending = false;
            Window &window = *app.window();
            auto top = window.topScreen();
            if (!window.sheets().empty()) {
                auto sheet = window.sheets().back();
                if (const int index = sheet->cancelIndex(); index >= 0)
                    platform::MainQueue::shared()->post([sheet, index] { sheet->click(index); });
            } else if (!window.alerts().empty()) {
                // A message with one button (OK) is acknowledged by it.
                auto alert = window.alerts().back();
                const int index = alert->buttons().size() == 1 ? 0 : alert->cancelIndex();
                if (index >= 0)
                    platform::MainQueue::shared()->post([alert, index] { alert->click(index); });
            } else if ((top && top->isTransitioning()) || slideRunning(window)) {
                // Answered once the screen has come (a quick second Escape): the screen on top of
                // a container that slides (back from About) is drawn moving, and a click at its
                // back button's resting place would miss it.
                escapePending = true;
            } else if (auto back = backControl(window)) {
                tapAt = ImVec2(static_cast<float>(back->x) + screenMap.origin.x,
                               static_cast<float>(back->y) + screenMap.origin.y);
                tapPos = *tapAt;
            } else if (auto faded = std::dynamic_pointer_cast<Button>(backButtonOf(window, true));
                       faded && top && top->isViewLoaded() && hasGlView(top->view())) {
                // A panorama whose bars have faded out: its back button is there, only not drawn.
                // Escape goes back all the same (a click where it lies would reach the panorama).
                platform::MainQueue::shared()->post([faded] { faded->tap(); });
            }
        }
        escapePending = escapePending || escapeSeen;
        escapeSeen = false;
        if (queue->runOnce() > 0)
            busyFrame = true;
        // A screen may turn the window itself (a landscape-only screen shown on an upright
        // device): the SDL window follows.
        if (app.window()->orientation() != shownOrientation) {
            shownOrientation = app.window()->orientation();
            int w = 0, h = 0;
            SDL_GetWindowSize(sdlWindow, &w, &h);
            const auto [turnedW, turnedH] = turnedWindowSize(w, h, shownSize, app.window()->size());
            shownSize = app.window()->size();
            SDL_SetWindowSize(sdlWindow, turnedW, turnedH);
        }

        SDL_GetWindowSize(sdlWindow, &winW, &winH);
        SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
        screenMap = mapView(winW, winH, app.window()->size());
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // The mouse as the window's own events place it: while a button is held the backend
        // reads the pointer's global position, which some X servers do not move during a drag
        // (a held thumb then never followed the mouse).
        // The screen scaled to the window: ImGui's display is the window in the screen's points.
        io.DisplaySize = ImVec2(float(winW) / screenMap.scale, float(winH) / screenMap.scale);
        if (winW > 0 && winH > 0)
            io.DisplayFramebufferScale = ImVec2(float(drawW) / float(winW) * screenMap.scale, float(drawH) / float(winH) * screenMap.scale);
        if (io.MousePos.x > -FLT_MAX / 2 || (mouseAt && mouseHeld)) {
            const ImVec2 at = mouseAt ? *mouseAt : io.MousePos;
            io.MousePos = screenMap.toImGui(at.x, at.y);
            if (mouseAt)
                io.MouseDown[0] = mouseHeld || mousePressed;  // a click within one frame still counts
        }
        mousePressed = false;
        if (tapAt) {
            io.MousePos = *tapAt;
            io.MouseDown[0] = true;
        } else if (tapRelease) {
            io.MousePos = tapPos;  // the finger lifts where it landed
            io.MouseDown[0] = false;
        }
        ImGui::NewFrame();

        if (ImGui::BeginMainMenuBar()) {
            menuBarHeight = ImGui::GetWindowSize().y;
            if (ImGui::BeginMenu("Device")) {
                for (const char *item : {"Rotate", "Background", "Become active", "Lose camera", "Memory warning"})
                    if (ImGui::MenuItem(item))
                        platform::MainQueue::shared()->post(
                            [&app, &options, name = std::string(item)] { deviceAction(app, name, options); });
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }

        ImGui::SetNextWindowPos(screenMap.origin);
        ImGui::SetNextWindowSize(screenMap.content);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##screen", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        Painter painter(textures, fonts, queue->clock().now(), screenMap.origin, screenMap.content);
        const std::shared_ptr<View> progressBox = progressBoxOf(*app.window());
        painter.setModal(progressBox.get());
        painter.drawScreen(app.window()->rootScreen(), screenMap.origin.x, 1);
        for (const auto &overlay : std::vector<std::shared_ptr<View>>(app.window()->overlays()))
            painter.draw(overlay, screenMap.origin, 1);
        painter.submitControls();
        ImGui::End();
        ImGui::PopStyleVar(2);
        std::vector<HitControl> popupControls;
        drawAlerts(*app.window(), fonts, popupControls, screenMap.origin, screenMap.content);
        if (pressPending) {
            // The newest sheet's button of that title, else the newest alert's, where this frame
            // drew it: pressed in the next frame, released in the one after, and two more frames
            // for what the click posted to run before the script goes on.
            const std::string name = std::string(app.window()->sheets().empty() ? "alert" : "sheet") + " button \"" +
                                     pressPending->argument + "\"";
            auto it = std::find_if(popupControls.begin(), popupControls.end(),
                                   [&](const HitControl &c) { return c.name == name; });
            // Where a frame before drew it too: a popup that auto-sizes places its buttons in
            // the frame after the one it opens in.
            const bool settled = it != popupControls.end() && pressSeen && it->p0.x == pressAt.x && it->p0.y == pressAt.y;
            if (it != popupControls.end() && !settled) {
                pressSeen = true;
                pressAt = it->p0;
            }
            if (settled) {
                const float x = (it->p0.x + it->p1.x) / 2 * screenMap.scale, y = (it->p0.y + it->p1.y) / 2 * screenMap.scale;
                const std::vector<SDL_Event> events{mouseEvent(SDL_MOUSEMOTION, x, y), mouseEvent(SDL_MOUSEBUTTONDOWN, x, y),
                                                    mouseEvent(SDL_MOUSEBUTTONUP, x, y), mouseEvent(SDL_MOUSEMOTION, x, y),
                                                    mouseEvent(SDL_MOUSEMOTION, x, y)};
                dragEvents.assign(events.rbegin(), events.rend());
                pressPending.reset();
                pressSeen = false;
            } else if (++pressFrames > 10) {
                std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert\n", pressPending->line,
                             pressPending->argument.c_str());
                exitCode = 2;
                running = false;
            }
        }
        // A slide between screens (one the camera's answer started) draws both screens moving:
        // the audit waits for its end, as a user waits before aiming, for 30 seconds at most.
        const bool auditWaits = auditLine && slideRunning(*app.window()) &&
                                std::chrono::steady_clock::now() - auditStart < std::chrono::seconds(30);
        if (auditLine && !auditWaits) {
            // A modal popup takes every press: then its buttons are what the user can reach.
            const bool popup = !app.window()->alerts().empty() || !app.window()->sheets().empty();
            const std::vector<HitControl> order = popup ? popupControls : painter.hitOrder();
            std::vector<std::string> faults = auditControls(order, screenMap.origin, screenMap.content, menuBarHeight);
            // The screen on top is laid out for the window it is in: one laid out for the other
            // orientation leaves part of the window black, or reaches past it.
            if (auto top = app.window()->topScreen(); top && top->isViewLoaded() && !top->isTransitioning() &&
                top->view()->bounds().size != app.window()->size()) {
                char text[160];
                std::snprintf(text, sizeof text, "the screen is laid out for %.0fx%.0f in a %.0fx%.0f window",
                              top->view()->bounds().width(), top->view()->bounds().height(), app.window()->size().width,
                              app.window()->size().height);
                faults.push_back(text);
            }
            for (const auto &fault : faults)
                std::fprintf(stderr, "tavrix360: script line %d: audit: %s (top=%s)\n", auditLine, fault.c_str(),
                             topId().c_str());
            if (faults.empty()) {
                const auto reachable = std::count_if(order.begin(), order.end(), [](const HitControl &c) { return c.enabled; });
                std::printf("audit line %d: %td controls reachable top=%s\n", auditLine, reachable, topId().c_str());
                std::fflush(stdout);
            } else {
                exitCode = 2;
                running = false;
            }
            auditLine = 0;
        }
        textures.endFrame();

        ImGui::Render();
        SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
        glViewport(0, 0, drawW, drawH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawGlView();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        if (tapAt) {
            tapAt.reset();
            tapRelease = true;
        } else if (tapRelease) {
            tapRelease = false;
            tapSettle = true;
        } else {
            tapSettle = false;
        }
        if (framesLeft > 0)
            --framesLeft;
        if (!scriptShot.empty()) {
            screenshot(scriptShot);
            scriptShot.clear();
        }
        if (shotPending && framesLeft == 0 && !options.script) {
            screenshot(options.screenshot);
            shotPending = false;
            running = false;
        }
        SDL_GL_SwapWindow(sdlWindow);
        idleFrames.frameRan(!busyFrame && !mouseHeld && !ImGui::IsAnyItemActive() &&
                            app.window()->atRest(queue->clock().now()));
        busyFrame = false;
        app.window()->takeDrawRequest();  // this frame drew what asked for it

        if (manual) {
            manual->advance(kFrameSeconds);
            if (holdUntil) {
                holdFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kFrameSeconds));
                const auto now = std::chrono::steady_clock::now();
                if (now > holdFrame) {
                    // A frame that took longer than its time (a loaded machine): the script's
                    // clock catches up, so that it keeps pace with the camera's for the whole
                    // hold (a recording's clock would otherwise fall behind its real length).
                    manual->advance(std::chrono::duration_cast<platform::Duration>(now - holdFrame));
                    holdFrame = now;
                } else {
                    std::this_thread::sleep_until(holdFrame);
                }
            }
        } else {
            // 30 frames a second; wake earlier for events and due tasks. A GL screen's frame
            // driver says when its next frame is due: sooner when it asks for a draw (a live
            // picture came), the regular frames then counting from that one.
            using SteadyClock = std::chrono::steady_clock;
            const auto drewAt = SteadyClock::now();
            nextFrame += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(kFrameSeconds));
            if (nextFrame < drewAt)
                nextFrame = drewAt;
            for (;;) {
                const auto now = SteadyClock::now();
                auto until = idleFrames.nextFrameDue(drewAt, nextFrame);
                auto at = topGlView(*app.window(), true);
                if (auto driver = at ? at->view->frameDriver() : nullptr)
                    until = driver->nextFrameDue(drewAt);
                // A screen's task showed something new (a thumbnail came): its frame comes a
                // quarter interval after the last at the earliest, not a whole one.
                if (app.window()->drawRequested())
                    until = std::min(until, drewAt + std::chrono::duration_cast<SteadyClock::duration>(
                                                         std::chrono::duration<double>(kFrameSeconds / 4)));
                if (until <= now) {
                    nextFrame = now;
                    break;
                }
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                if (auto due = queue->nextDeadline()) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - queue->clock().now()).count();
                    if (left <= 0)
                        break;
                    wait = std::min<long long>(wait, left);
                }
                if (!SDL_WaitEventTimeout(nullptr, static_cast<int>(wait)))
                    continue;  // timed out: look again at what is due
                if (wakeEvent == static_cast<Uint32>(-1))
                    break;
                // Only the queue's wake: run its tasks here and keep waiting unless they asked
                // for a draw; any other event runs a frame.
                wakePending->store(false);
                SDL_FlushEvent(wakeEvent);
                if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                    break;
                if (queue->runOnce() > 0) {
                    busyFrame = true;
                    // A task may have changed what shows: a paused screen draws it now.
                    if (idleFrames.paused()) {
                        idleFrames.wake();
                        break;
                    }
                }
            }
        }
    }

    queue->setWakeHandler(nullptr);
    platform::UserDefaults::standard()->flush();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return exitCode;
}

}  // namespace tavrix
