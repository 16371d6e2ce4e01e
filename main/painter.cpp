// The window's painter: the screen model drawn with Dear ImGui (see painter.h).
//
// Index
//   Textures and fonts      pictures from resources/images, DejaVu fonts, the text measurer
//   Drawing                 the view tree, transitions, navigation bar, alerts, sheets
#include "painter.h"

#include "window_views.h"

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/ui/alert.h>
#include <platform/ui/draggable.h>
#include <platform/ui/gl_view.h>

#include <imgui_internal.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string.h>  // explicit_bzero

namespace tavrix {
namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

// Fonts are read from this fixed system folder. loadFonts checks that each file exists first, and
// falls back to ImGui's built-in font when the regular one is missing.
constexpr const char *kFontDir = "/usr/share/fonts/truetype/dejavu/";

// A disabled control's title, picture or track is drawn at this share of its opacity: the user
// sees that a click on it does nothing.
constexpr double kDisabledAlpha = 0.4;

// Multiplies only the alpha channel by `alpha`, then packs the result into ImGui's 32-bit colour.
// A whole subtree fades because draw passes the product of the alphas down. For example, a colour
// with a = 0.5 drawn at alpha 0.4 comes out at 0.2.
ImU32 color(const Color &c, double alpha)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(static_cast<float>(c.r), static_cast<float>(c.g),
                                                 static_cast<float>(c.b), static_cast<float>(c.a * alpha)));
}

// Declared ahead because its definition sits in a second anonymous namespace below drawAlerts.
// drawAlerts pushes the opaque style colours and then calls it.
void drawAlertsStyled(Window &window, const Fonts &fonts, platform::MainQueue &queue, std::vector<HitControl> &controls,
                      ImVec2 origin, ImVec2 content);

}  // namespace

// ---- Textures and fonts ----

Textures::~Textures()
{
    // Only names whose picture loaded have a GL texture. A name that found no file stays cached
    // with id 0 and is skipped here.
    for (auto &[name, t] : cache_)
        if (t.id)
            glDeleteTextures(1, &t.id);
}

// Looks up a picture by name and caches it. A failed lookup is cached as well, as an entry with id
// 0. So a missing picture is searched for and logged once, and every later call returns the same
// empty texture, which texture() draws as nothing.
const Texture &Textures::get(const std::string &name)
{
    auto it = cache_.find(name);
    if (it != cache_.end())
        return it->second;
    Texture &t = cache_[name];
    // Folders are searched in order and the first hit wins. The build-time folder, when it is
    // defined, comes before resources/images.
    std::vector<fs::path> dirs;
#ifdef TAVRIX_GENERATED_IMAGE_DIR
    dirs.emplace_back(TAVRIX_GENERATED_IMAGE_DIR);  // drawn at build time (the guide's pages)
#endif
    dirs.push_back(platform::Paths::resources() / "images");
    for (const fs::path &dir : dirs) {
        // Each name is tried as given, then with ".png", then with ".jpg". For example "arrow"
        // tries "arrow", "arrow.png" and "arrow.jpg" in each folder before moving to the next
        // folder.
        for (const std::string &candidate : {name, name + ".png", name + ".jpg"}) {
            fs::path file = dir / candidate;
            if (!fs::is_regular_file(file))
                continue;
            int w = 0, h = 0, n = 0;
            // Asking stb_image for 4 channels turns every file into RGBA, whatever it stores. That
            // matches the GL_RGBA upload below. A file that fails to decode is skipped like a
            // missing one.
            unsigned char *pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
            if (!pixels)
                continue;
            // Uploads with GL calls, so this runs on the thread that owns the window's GL context,
            // during a frame.
            glGenTextures(1, &t.id);
            glBindTexture(GL_TEXTURE_2D, t.id);
            // Linear filtering smooths pictures drawn at a scale other than 1. Clamp-to-edge keeps
            // the opposite border from being sampled at the edges.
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
        // The inner break only ends the candidate loop. This one stops the folder search once a
        // picture has loaded.
        if (t.id)
            break;
    }
    if (!t.id)
        platform::logLine("no picture %s", name.c_str());
    return t;
}

// Caches a texture for an in-memory image, keyed by the image's address. The entry holds the image
// and a `used` mark, which endFrame reads to drop pictures no longer drawn.
const Texture &Textures::get(const std::shared_ptr<const platform::Image> &image)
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
    // An empty image, or one whose pixel buffer is shorter than stride × height, gets an entry
    // with id 0. It is drawn as nothing rather than uploaded. For example, 100 × 50 pixels at a
    // 400-byte stride needs 20000 bytes.
    if (image->empty() || image->pixels.size() < image->stride() * static_cast<std::size_t>(image->height))
        return p.texture;
    glGenTextures(1, &p.texture.id);
    glBindTexture(GL_TEXTURE_2D, p.texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // RGBA pixels are 4 bytes each, so every row length is a multiple of 4 and rows read at 4-byte
    // alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image->pixels.data());
    p.texture.width = image->width;
    p.texture.height = image->height;
    return p.texture;
}

// A mark-and-sweep pass, run once per frame after drawing. Pictures not asked for since the last
// call lose their texture and entry. Used ones have their mark cleared for the next frame. A
// picture skipped for one frame is uploaded again when it reappears.
void Textures::endFrame()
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

// Adds fonts to ImGui's atlas, so it runs before the atlas is built. The fonts are regular at 17
// px, bold at 14 px and title at 28 px. Bold and title stay null when the bold file is missing.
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
    // Only the regular font is required. Without it the built-in font stands in, so text still
    // draws.
    if (!f.regular) {
        platform::logLine("fonts-dejavu-core is missing: using the built-in font");
        f.regular = io.Fonts->AddFontDefault();
    }
    return f;
}

// The mutex guards the fonts, which measure reads from whatever thread calls it.
void FontMeasurer::setFonts(const Fonts &fonts)
{
    std::lock_guard lock(mutex_);
    fonts_ = fonts;
}

Size FontMeasurer::measure(const std::string &text, double fontSize, bool bold, double maxWidth)
{
    // The fonts are copied under the lock and measured outside it, so the lock is never held while
    // ImGui computes sizes.
    std::optional<Fonts> fonts;
    {
        std::lock_guard lock(mutex_);
        fonts = fonts_;
    }
    // Until setFonts has run, sizes come from EstimatingMeasurer instead of real glyph widths.
    if (!fonts)
        return EstimatingMeasurer().measure(text, fontSize, bold, maxWidth);
    ImFont *font = fonts->pick(fontSize, bold);
    // ImGui wraps at maxWidth. The returned width is then capped at maxWidth, so a caller never
    // gets more than it allowed.
    ImVec2 s = font->CalcTextSizeA(static_cast<float>(fontSize), FLT_MAX, static_cast<float>(maxWidth), text.c_str());
    return {std::min<double>(s.x, maxWidth), s.y};
}

// ---- Drawing ----

ViewMapping mapView(int winW, int winH, Size content)
{
    // The scale is the largest factor at which the content fits both ways, and the content is
    // centred. Origin is in content units. For example, a 1280×720 window with 640×320 content
    // gives scale min(2, 2.25) = 2 and origin ((640−640)/2, (360−320)/2) = (0, 20). With any size
    // zero, the scale keeps its default.
    ViewMapping m;
    m.content = ImVec2(float(content.width), float(content.height));
    if (winW > 0 && winH > 0 && content.width > 0 && content.height > 0)
        m.scale = float(std::min(winW / content.width, winH / content.height));
    m.origin = ImVec2((float(winW) / m.scale - m.content.x) / 2, (float(winH) / m.scale - m.content.y) / 2);
    return m;
}

// Returns the first control in `order` containing p, so order must list the topmost first (see
// hitOrder). Edges are inclusive at p0 and exclusive at p1, so two controls sharing an edge never
// both match.
const HitControl *hitAt(const std::vector<HitControl> &order, ImVec2 p)
{
    for (const auto &c : order)
        if (p.x >= c.p0.x && p.x < c.p1.x && p.y >= c.p0.y && p.y < c.p1.y)
            return &c;
    return nullptr;
}

// Reads the clock once. Every animation in this painter's frame is sampled at the same now_.
Painter::Painter(Textures &textures, const Fonts &fonts, std::shared_ptr<platform::MainQueue> queue, ImVec2 origin,
                 ImVec2 content)
    : textures_(textures), fonts_(fonts), queue_(std::move(queue)), now_(queue_->clock().now()), origin_(origin),
      content_(content)
{
}

// Draws a view and its subtree at `origin`, the parent's top-left on screen. `alpha` is the
// parent's accumulated opacity.
void Painter::draw(const std::shared_ptr<View> &view, ImVec2 origin, double alpha)
{
    if (!view || view->hidden())
        return;
    // Opacity multiplies down the tree. A view at 0.001 or below is skipped with all its children.
    // For example, a parent at 0.5 and a view at 0.001 give 0.0005.
    double a = alpha * view->presentationAlpha(now_);
    if (a <= 0.001)
        return;
    // A view whose touch input is off takes no click, nor does any view inside it: the
    // click goes to what lies beneath, as a touch does on the phone (the export screen's
    // trim slider while an export runs).
    const bool wasInert = inert_;
    // setModal made everything inert. Reaching the modal box lifts that for the box and its
    // subtree, though a view in it with interaction off is still inert.
    if (modal_ && view.get() == modal_)
        inert_ = false;  // the modal box takes the presses that nothing around it takes
    inert_ = inert_ || !view->userInteractionEnabled();
    // Puts inert_ back on every return, including the grid's early one, so the next sibling sees
    // its parent's state.
    struct Restore {
        bool &inert;
        bool was;
        ~Restore() { inert = was; }
    } restore{inert_, wasInert};
    // The animated centre places the view in its parent's coordinates. The top-left is the centre
    // minus half the frame size, offset by origin.
    Point centre = view->presentationCenter(now_);
    Rect frame = view->frame();
    ImVec2 min(origin.x + static_cast<float>(centre.x - frame.width() / 2),
               origin.y + static_cast<float>(centre.y - frame.height() / 2));
    Transform t = view->presentationTransform(now_);
    // The drawn size scales by the length of each transform column, so rotation is ignored and
    // only scale resizes. For example, a = 0.5, b = 0 halves the width. The rectangle stays
    // centred on mid, while subviews are placed from the unscaled top-left min.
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
    // A decoded image takes precedence. Only an ImageView without one falls back to its named
    // picture.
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
        // Only the face is dimmed. The background and border above were already drawn at full `a`.
        const double shown = button->enabled ? a : a * kDisabledAlpha;  // its face, not its frame
        if (button->toggle && button->selected)  // a switch that is on: lit behind its picture or title
            dl->AddRectFilled(p0, p1, color({0.16, 0.5, 0.95, 0.9}, shown), std::max(rounding, 6.0f));
        if (!button->imageName.empty())
            image(button->imageName, p0, p1, shown, ContentMode::AspectFit);
        if (!button->title.empty())
            text(button->title, button->fontSize, button->bold, button->titleColor, TextAlignment::Center, p0, p1,
                 shown);
        // The press area is the drawn, transform-scaled rectangle, registered after the face so it
        // matches what shows.
        interact(view, p0, p1);
    } else if (auto *spinner = dynamic_cast<Spinner *>(view.get())) {
        if (spinner->animating) {
            // The arc sits 2 px inside the frame. It turns 6 radians per second of clock time,
            // spans 4.5 of the circle's 2π radians, and is drawn in 24 segments.
            float r = std::min(size.x, size.y) / 2 - 2;
            double phase = std::chrono::duration<double>(now_.time_since_epoch()).count() * 6.0;
            dl->PathArcTo(mid, r, static_cast<float>(phase), static_cast<float>(phase + 4.5), 24);
            dl->PathStroke(color(spinner->white ? Color::white() : Color{0.4, 0.4, 0.4, 1}, a), 0, 3);
        }
    } else if (auto *slider = dynamic_cast<Slider *>(view.get())) {
        drawSlider(std::static_pointer_cast<Slider>(view), *slider, p0, p1, slider->enabled ? a : a * kDisabledAlpha);
    } else if (auto *bar = dynamic_cast<ProgressBar *>(view.get())) {
        dl->AddRectFilled(p0, p1, color({0.8, 0.8, 0.8, 1}, a), 3);
        // Progress is clamped to 0…1. For example, 0.25 on a 200 px bar fills 50 px.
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
    // Subviews are drawn after the view's own content, so they lie on top of it and inherit its
    // accumulated opacity.
    for (const auto &child : view->subviews())
        draw(child, min, a);
}

// Called before the tree is drawn. With a box set, everything is inert until draw reaches that
// box. Null lets input reach the whole tree.
void Painter::setModal(const View *box)
{
    modal_ = box;
    inert_ = box != nullptr;
}

// Text fields come first, then deferred controls in reverse drawing order. The control drawn last,
// and so on top, is listed before those beneath it, which is what hitAt needs.
std::vector<HitControl> Painter::hitOrder() const
{
    std::vector<HitControl> order;
    for (const auto &c : immediate_)
        order.push_back({c.name, c.p0, c.p1, nullptr, c.enabled});
    for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it)
        order.push_back({it->name, it->p0, it->p1, nullptr, it->enabled});
    return order;
}

// Submits topmost first. Where invisible buttons overlap, ImGui gives hover to the first item
// submitted, so the control on top takes the press.
void Painter::submitControls()
{
    for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it)
        it->submit();
}

// Adds each ancestor's frame origin to the view's frame midpoint. It uses frames only, not
// animated presentation values or transforms.
ImVec2 Painter::absoluteCentre(const View &view) const
{
    double x = view.frame().midX(), y = view.frame().midY();
    for (View *p = view.superview(); p; p = p->superview())
        x += p->frame().x(), y += p->frame().y();
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

void Painter::image(const std::string &name, ImVec2 p0, ImVec2 p1, double a, ContentMode mode)
{
    texture(textures_.get(name), p0, p1, a, mode);
}

// ti is the picture's aspect and vi the box's, with the height floored at 1 so the ratio is
// defined. Any other mode stretches the whole texture over the box. The white tint carries only
// opacity.
void Painter::texture(const Texture &t, ImVec2 p0, ImVec2 p1, double a, ContentMode mode)
{
    if (!t.id)
        return;
    float w = p1.x - p0.x, h = p1.y - p0.y;
    ImVec2 uv0(0, 0), uv1(1, 1);
    ImVec2 q0 = p0, q1 = p1;
    double ti = static_cast<double>(t.width) / t.height, vi = w / std::max(1.0f, h);
    // Fill crops texture coordinates. For example, a 2:1 picture in a square box keeps 0.5 of its
    // width, so u runs from 0.25 to 0.75.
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
void Painter::text(const std::string &s, double fontSize, bool bold, const Color &c, TextAlignment align, ImVec2 p0,
                   ImVec2 p1, double a, int maxLines)
{
    if (s.empty())
        return;
    ImFont *font = fonts_.pick(fontSize, bold);
    float size = static_cast<float>(fontSize);
    float wrap = std::max(1.0f, p1.x - p0.x);
    // maxLines is raised to as many lines as the box holds. For example, 2 lines asked in a 60 px
    // box at size 17 become 3.
    if (maxLines > 0)
        maxLines = std::max(maxLines, static_cast<int>((p1.y - p0.y) / size));
    const std::vector<std::string> lines =
        labelLines(s, wrap, maxLines, [&](const std::string &line) { return font->CalcTextSizeA(size, FLT_MAX, 0, line.c_str()).x; });
    // The block of lines is centred vertically in the box, each line one font size tall.
    float y = p0.y + (p1.y - p0.y - size * static_cast<float>(lines.size())) / 2;
    for (const auto &line : lines) {
        const float width = font->CalcTextSizeA(size, FLT_MAX, 0, line.c_str()).x;
        float x = p0.x;
        // Centring uses the wrap width, the box's width, so a centred line sits mid-box.
        if (align == TextAlignment::Center)
            x = p0.x + (wrap - width) / 2;
        else if (align == TextAlignment::Right)
            x = p1.x - width;
        ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(x, y), color(c, a), line.c_str());
        y += size;
    }
}

// A text field takes typing; the text changes on the main thread as the user types.
void Painter::editText(TextField &field, ImVec2 p0, ImVec2 p1)
{
    // Boxes under 8 px either way are neither drawn nor edited.
    if (p1.x - p0.x < 8 || p1.y - p0.y < 8)
        return;
    // A covered field shows its text, or its placeholder when empty. A secure field shows one '*'
    // per byte.
    if (inert_) {  // covered: shown, not edited
        const std::string shown = field.secure ? std::string(field.text.size(), '*') : field.text;
        text(shown.empty() ? field.placeholder : shown, 15, false, Color{0.2, 0.2, 0.2, 1}, TextAlignment::Left,
             ImVec2(p0.x + 6, p0.y), p1, 1);
        return;
    }
    // Registered at once for hitOrder, since ImGui handles the field immediately rather than
    // through submitControls.
    immediate_.push_back({field.id(), p0, p1, nullptr});
    // Text longer than 1023 bytes is cut when copied in, and any edit stores it cut.
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", field.text.c_str());
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 2, p0.y + 2));
    // The field's address makes each "##text" id distinct, so two fields on screen never share
    // state.
    ImGui::PushID(&field);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(1, 1, 1, 1));
    ImGuiInputTextFlags flags = field.secure ? ImGuiInputTextFlags_Password : 0;
    // A box taller than 50 px gets a multiline editor. A shorter one gets a single line that shows
    // the placeholder as its hint.
    bool changed = p1.y - p0.y > 50
                       ? ImGui::InputTextMultiline("##text", buffer, sizeof buffer, ImVec2(p1.x - p0.x - 4, p1.y - p0.y - 4), flags)
                       : (ImGui::SetNextItemWidth(p1.x - p0.x - 4),
                          ImGui::InputTextWithHint("##text", field.placeholder.c_str(), buffer, sizeof buffer, flags));
    if (changed)
        field.text = buffer;
    ImGui::PopStyleColor(2);
    ImGui::PopID();
}

// Cell views of a table, one row each, with a delete button on rows that can be deleted; the
// rows scrolled by the table's offset and cut to its frame.
void Painter::drawCells(Table &table, ImVec2 origin, ImVec2 p0, ImVec2 p1, double a)
{
    ImDrawList *dl = ImGui::GetWindowDrawList();
    int rows = table.rowCount();
    double width = table.frame().width();
    const double offset = table.scrollOffset();
    dl->PushClipRect(p0, p1, true);
    // Rows sit at row × rowHeight − offset from the table's top. For example, with rowHeight 44
    // and offset 100, rows 0 and 1 are skipped and row 2 starts at −12, partly shown. The loop
    // ends at the first row below the frame.
    for (int row = 0; row < rows; ++row) {
        double y = row * table.rowHeight - offset;
        if (p0.y + static_cast<float>(y) >= p1.y)
            break;
        if (y + table.rowHeight <= 0)
            continue;
        auto cell = table.cellForRow(row);
        if (!cell)
            continue;
        // A cell's frame is reset every frame in table coordinates, so a reused cell lands at its
        // current row.
        cell->setFrame(makeRect(0, y, width, table.rowHeight));
        draw(cell, origin, a);
        float bottom = p0.y + static_cast<float>(y + table.rowHeight);
        dl->AddLine(ImVec2(p0.x + 12, bottom - 0.5f), ImVec2(p1.x, bottom - 0.5f), color({0.85, 0.85, 0.87, 1}, a));
        // The delete button appears only when commitDelete is set, and canEditRow, if given,
        // allows the row.
        if (!table.commitDelete || (table.canEditRow && !table.canEditRow(row)))
            continue;
        ImVec2 d0(p1.x - 80, p0.y + static_cast<float>(y) + 12), d1(p1.x - 8, bottom - 12);
        dl->AddRectFilled(d0, d1, color({0.9, 0.2, 0.2, 1}, a), 5);
        text(table.deleteTitle, 14, true, Color::white(), TextAlignment::Center, d0, d1, a);
        // The press area is cut to the table's frame, as the drawing is by the clip.
        d0.y = std::max(d0.y, p0.y), d1.y = std::min(d1.y, p1.y);  // a press lands on what shows
        if (inert_ || d1.y - d0.y < 1)
            continue;
        // The queued input holds a weak reference, so a pending event never keeps the table alive.
        std::weak_ptr<View> weak = table.weak_from_this();
        const void *key = &table;
        // The name joins the table's id, the row and " delete", keeping each button's entry in
        // hitOrder distinct.
        control(table.id() + "#0." + std::to_string(row) + " delete", d0, d1, [weak, key, row, d0, d1, queue = queue_] {
            ImGui::SetCursorScreenPos(d0);
            ImGui::PushID(key);
            ImGui::PushID(row);
            const bool released = ImGui::InvisibleButton("##delete", ImVec2(d1.x - d0.x, d1.y - d0.y));
            tableRowInput(queue, weak, row, released, true);
            ImGui::PopID();
            ImGui::PopID();
        });
    }
    dl->PopClipRect();
}

// Plain rows of a table: the title at the left, the detail at the right (or on a second line),
// a check mark or a disclosure mark; a click selects the row.
void Painter::drawRows(Table &table, ImVec2 p0, ImVec2 p1, double a)
{
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const int count = table.rowCount();
    const float h = static_cast<float>(table.rowHeight);
    const float offset = static_cast<float>(table.scrollOffset());
    dl->PushClipRect(p0, p1, true);
    // Pops the clip on every path out of the loop.
    struct PopClip {
        ImDrawList *dl;
        ~PopClip() { dl->PopClipRect(); }
    } popClip{dl};
    for (int row = 0; row < count; ++row) {
        const float top = p0.y + h * static_cast<float>(row) - offset;
        if (top >= p1.y)
            break;
        if (top + h <= p0.y)
            continue;
        const TableRow r = table.rowAt(row);
        ImVec2 r0(p0.x, top), r1(p1.x, top + h);
        // The text stops 28 px from the right when a check or disclosure mark needs room,
        // otherwise 14 px.
        const float right = r.disclosure || r.checkmark ? r1.x - 28 : r1.x - 14;
        // With detailBelow, the title takes the upper half and the detail the lower. Otherwise
        // both share the row, the detail right-aligned.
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
        // A press lands on the part of the row that shows.
        r0.y = std::max(r0.y, p0.y), r1.y = std::min(r1.y, p1.y);
        if (inert_ || r1.y - r0.y < 1)
            continue;
        std::weak_ptr<View> weak = table.weak_from_this();
        const void *key = &table;
        control(table.id() + "#0." + std::to_string(row), r0, r1, [weak, key, row, r0, r1, a, queue = queue_] {
            ImGui::SetCursorScreenPos(r0);
            ImGui::PushID(key);
            ImGui::PushID(row);
            const bool released = ImGui::InvisibleButton("##row", ImVec2(r1.x - r0.x, r1.y - r0.y));
            tableRowInput(queue, weak, row, released, false);
            // The pressed highlight is drawn inside the deferred submit, as ImGui knows the active
            // item only there.
            if (ImGui::IsItemActive())
                ImGui::GetWindowDrawList()->AddRectFilled(r0, r1, color({1, 1, 1, 0.15}, a));
            ImGui::PopID();
            ImGui::PopID();
        });
    }
}

// A row of a table (or its delete button) under the mouse: a drag that began on it scrolls the
// rows with the mouse, the wheel over it scrolls them a row a notch, and a release without a drag
// selects the row (or deletes it). The events change the tree, so they run from the main queue
// after this frame.
void Painter::tableRowInput(const std::shared_ptr<platform::MainQueue> &queue, const std::weak_ptr<View> &table, int row,
                            bool released, bool deletes)
{
    // A press that moves more than 4 px is a drag, not a tap.
    constexpr float kDragSlop = 4.0f;
    const ImGuiIO &io = ImGui::GetIO();
    // The rows follow the mouse. For example, a 10 px move down posts scrollBy(−10).
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, kDragSlop) && io.MouseDelta.y != 0) {
        const double dy = -io.MouseDelta.y;
        queue->post([table, dy] {
            if (auto t = std::dynamic_pointer_cast<Table>(table.lock()))
                t->scrollBy(dy);
        });
    }
    // One notch up, MouseWheel +1, scrolls by −rowHeight.
    if (ImGui::IsItemHovered() && io.MouseWheel != 0) {
        const float notches = io.MouseWheel;
        queue->post([table, notches] {
            if (auto t = std::dynamic_pointer_cast<Table>(table.lock()))
                t->scrollBy(-notches * t->rowHeight);
        });
    }
    // A release selects only if the press never moved past the slop. For example, a 3 px wander
    // gives 9 ≤ 16 and selects, while 5 px gives 25 and doesn't.
    if (!released || io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > kDragSlop * kDragSlop)
        return;
    // The table is looked up again when the task runs. If it is gone, or isn't a Table, nothing
    // happens.
    queue->post([table, row, deletes] {
        auto t = std::dynamic_pointer_cast<Table>(table.lock());
        if (t && deletes)
            t->commitDeleteRow(row);
        else if (t)
            t->select(row);
    });
}

// A button reacts to the mouse: touch-down handlers on press, tap handlers on release.
// The handlers change the tree, so they run from the main queue after this frame.
void Painter::interact(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1)
{
    // The static cast relies on draw calling this only from its Button branch.
    auto button = std::static_pointer_cast<Button>(view);
    // Inert or zero-size buttons register no control.
    if (inert_ || p1.x - p0.x < 1 || p1.y - p0.y < 1)
        return;
    // A disabled button still registers a control, one that takes the press and does nothing.
    if (!button->enabled) {
        disabledControl(view, p0, p1);
        return;
    }
    // Captures this because the submit runs from this painter's submitControls in the same frame.
    control(view->id(), p0, p1, [this, view, button, p0, p1] {
        ImGui::SetCursorScreenPos(p0);
        ImGui::PushID(view.get());
        bool released = ImGui::InvisibleButton("##b", ImVec2(p1.x - p0.x, p1.y - p0.y));
        // A press posts touchDown. InvisibleButton returns true on a release over the item, which
        // posts touchUpInside.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
            queue_->post([button] { button->touchDown(); });
        if (released)
            queue_->post([button] { button->touchUpInside(); });
        drag(view, p0);
        ImGui::PopID();
    });
}

// A slider: a track filled up to the value and a round thumb. A press on it is a touch-down
// (and moves the thumb there), a drag changes the value, a release is a touch-up inside.
// The handlers change the tree, so they run from the main queue after this frame.
void Painter::drawSlider(const std::shared_ptr<Slider> &slider, const Slider &s, ImVec2 p0, ImVec2 p1, double a)
{
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The thumb's radius is at most 10 px and half the height. The track is inset by it so the
    // thumb stays inside the frame.
    const float midY = (p0.y + p1.y) / 2, radius = std::min(10.0f, (p1.y - p0.y) / 2);
    const float left = p0.x + radius, right = std::max(left, p1.x - radius);
    // A maximum of 0 or less shows an empty track. For example, value 30 of 120 on a 200 px track
    // puts the thumb 50 px along.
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
    control(slider->id(), p0, p1, [slider, p0, p1, left, right, maximum, queue = queue_] {
        ImGui::SetCursorScreenPos(p0);
        ImGui::PushID(slider.get());
        ImGui::InvisibleButton("##slider", ImVec2(p1.x - p0.x, p1.y - p0.y));
        // Maps the mouse's x back to a value. For example, halfway along the track gives
        // maximum/2. Positions beyond the ends clamp to 0 and maximum.
        auto valueAt = [left, right, maximum](float mouseX) {
            return right > left ? std::clamp((mouseX - left) / (right - left), 0.0f, 1.0f) * maximum : 0.0;
        };
        const double at = valueAt(ImGui::GetIO().MousePos.x);
        // touchDown and the first dragTo go in one task, so the model sees them in that order.
        if (ImGui::IsItemActivated()) {
            queue->post([slider, at] {
                slider->touchDown();
                slider->dragTo(at);
            });
        } else if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0) {
            queue->post([slider, at] { slider->dragTo(at); });
        }
        // A release within kTouchUpSlop of the frame is a touch-up inside. Farther away, nothing
        // is sent.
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
void Painter::interactGrid(const std::shared_ptr<Grid> &grid, ImVec2 p0, ImVec2 p1)
{
    if (inert_ || p1.x - p0.x < 1 || p1.y - p0.y < 1)
        return;
    // The lambda captures no `this`, since submitGrid takes all it needs as arguments.
    control(grid->id(), p0, p1, [grid, p0, p1, queue = queue_] { submitGrid(queue, grid, p0, p1); });
}

void Painter::submitGrid(const std::shared_ptr<platform::MainQueue> &queue, const std::shared_ptr<Grid> &grid, ImVec2 p0,
                         ImVec2 p1)
{
    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetCursorScreenPos(p0);
    ImGui::PushID(grid.get());
    ImGui::InvisibleButton("##grid", ImVec2(p1.x - p0.x, p1.y - p0.y));
    // dy is this frame's mouse movement, negated so the content follows the mouse.
    const float dy = -io.MouseDelta.y;
    // Once past 4 px, every frame of the drag posts beginDrag and then dragBy, in one task.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 4.0f)) {
        queue->post([grid, dy] {
            grid->beginDrag();
            grid->dragBy(dy);
        });
    }
    // The release position is relative to the grid. Velocity is the last frame's step divided by
    // kFrameSeconds.
    if (ImGui::IsItemDeactivated()) {
        const ImVec2 at(io.MousePos.x - p0.x, io.MousePos.y - p0.y);
        const double velocity = dy / kFrameSeconds;
        queue->post([grid, at, velocity, queue] {
            // Whether it was a tap is decided when the task runs. If the grid isn't dragging by
            // then, the release taps where the mouse is.
            if (!grid->isDragging()) {
                grid->tapAt({at.x, at.y});
                return;
            }
            grid->endDrag(velocity);
            // A fling that is still decelerating is told it ended 250 ms later.
            if (grid->isDecelerating())
                queue->postAfter(std::chrono::milliseconds(250), [grid] { grid->decelerationEnded(); });
        });
    }
    if (ImGui::IsItemHovered() && io.MouseWheel != 0) {
        // Each wheel notch scrolls 60 px, negated so a notch up moves the content down.
        const double step = -io.MouseWheel * 60.0;
        queue->post([grid, step] { grid->scrollWheel(step); });
    }
    ImGui::PopID();
}

// A draggable view follows the mouse while its button is held: press, every move, release,
// in the view's own coordinates. Views whose chain has interaction switched off stay put.
void Painter::drag(const std::shared_ptr<View> &view, ImVec2 p0)
{
    auto draggable = std::dynamic_pointer_cast<platform::ui::Draggable>(view);
    if (!draggable || inert_)
        return;
    // Interaction switched off anywhere up the superview chain keeps the view in place.
    for (const View *v = view.get(); v; v = v->superview()) {
        if (!v->userInteractionEnabled())
            return;
    }
    const ImGuiIO &io = ImGui::GetIO();
    // The point is relative to the drawn rectangle's top-left.
    const platform::ui::Point local{io.MousePos.x - p0.x, io.MousePos.y - p0.y};
    if (ImGui::IsItemActivated())
        queue_->post([draggable, local] { draggable->touchBegan(local); });
    else if (ImGui::IsItemActive() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
        queue_->post([draggable, local] { draggable->touchMoved(local); });
    if (ImGui::IsItemDeactivated())
        queue_->post([draggable] { draggable->touchEnded(); });
}

// A control's input, submitted after the whole tree is drawn (see submitControls).
void Painter::control(std::string name, ImVec2 p0, ImVec2 p1, std::function<void()> submit)
{
    // Only records the control. Its ImGui input runs later, in submitControls, after the whole
    // tree is drawn.
    deferred_.push_back({std::move(name), p0, p1, std::move(submit)});
}

// A disabled button or slider still lies on top of what is drawn beneath it (a grid, a row,
// another button): it takes the press, as the user sees it there, and does nothing with it.
void Painter::disabledControl(const std::shared_ptr<View> &view, ImVec2 p0, ImVec2 p1)
{
    control(view->id(), p0, p1, [view, p0, p1] {
        ImGui::SetCursorScreenPos(p0);
        ImGui::PushID(view.get());
        ImGui::InvisibleButton("##off", ImVec2(p1.x - p0.x, p1.y - p0.y));
        ImGui::PopID();
    });
    // Marked disabled so hitOrder reports it as a control that does nothing.
    deferred_.back().enabled = false;
}

void Painter::drawScreen(const std::shared_ptr<Screen> &screen, float dx, double alpha)
{
    if (!screen)
        return;
    // nav is null for a plain screen, which is drawn through its root view.
    auto *nav = dynamic_cast<NavigationContainer *>(screen.get());
    // A GL screen presented over this one covers it: its panorama is drawn before the widgets,
    // so whatever lay under it would be painted over the picture.
    if (auto presented = screen->presentedScreen(); presented && coveredByGl(presented)) {
        // Only the presented GL screen is drawn, because the panorama would paint over whatever
        // lay beneath it anyway.
        drawScreen(presented, dx, alpha);
        return;
    }
    // A screen with another presented over it takes no input: a tap on the presented one (a
    // sheet's cancel) must not also reach the button drawn beneath it.
    const bool covered = screen->presentedScreen() != nullptr;
    const bool wasInert = inert_;
    inert_ = inert_ || covered;
    if (!nav) {
        // dx shifts the screen sideways. The vertical position always comes from origin_.
        draw(screen->view(), ImVec2(dx, origin_.y), alpha);
    } else if (auto running = nav->running()) {
        float w = content_.x;
        float h = content_.y;
        // Progress p runs from 0 to 1. The incoming screen starts one travel away and reaches 0.
        // For example, a push from the right at p = 0.25 with a width of 640 puts the new screen
        // at 480 and the old at −160.
        double p = nav->transitionProgress(now_);
        const Transition &t = running->transition;
        // From the left or top, the sign flips so screens move the other way.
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
            // A cross-fade of the two screens in place.
            at(running->from, 0, 1 - p);
            at(running->to, 0, p);
            break;
        case Transition::MoveIn:
            // The new screen slides over the old, which stays still.
            at(running->from, 0, 1);
            at(running->to, in, 1);
            break;
        case Transition::Reveal:
            // The new screen is drawn first, so the old one sliding away lies on top of it.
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
        // A left button gets a 64 px bar painted over the top of the screen. The button is drawn
        // at y 20, then its frame is restored, so the model keeps its own layout.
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
    // Restored before the presented screen is drawn, so that screen takes input again.
    inert_ = wasInert;
    // The presented screen is drawn last, on top of this one.
    if (auto presented = screen->presentedScreen())
        drawScreen(presented, dx, alpha);
}

void drawAlerts(Window &window, const Fonts &fonts, platform::MainQueue &queue, std::vector<HitControl> &controls,
                ImVec2 origin, ImVec2 content)
{
    // Opaque boxes and buttons: the dark style's translucent ones let the screen's own buttons
    // beneath (an edit bar's Download and Delete) show through a sheet's Cancel.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.12f, 0.12f, 0.13f, 1));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.17f, 0.29f, 0.46f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.23f, 0.39f, 0.62f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.28f, 0.48f, 0.76f, 1));
    drawAlertsStyled(window, fonts, queue, controls, origin, content);
    // The pop count must match the four pushes above.
    ImGui::PopStyleColor(4);
}

namespace {

void drawAlertsStyled(Window &window, const Fonts &fonts, platform::MainQueue &queue, std::vector<HitControl> &controls,
                      ImVec2 origin, ImVec2 content)
{
    // Records the last ImGui item's rectangle as a named control, alongside the painter's own.
    auto record = [&](std::string name) {
        controls.push_back({std::move(name), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), nullptr});
    };
    // A box that was answered is closed at once: ImGui keeps a modal popup that is no longer
    // drawn open, and it took the next click meant for the screen (Cancel right after an OK).
    auto closeAnswered = [](const char *name) {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        const ImGuiID id = ImGui::GetID(name);
        // Closing at the answered box's level also closes any popups opened above it.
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
        // Only the newest alert is shown. Older ones wait until it is answered.
        auto alert = window.alerts().back();
        ImGui::OpenPopup("##alert");
        // The pivot (0.5, 0.5) centres the box on the content. Its width is fixed at 290 and its
        // height fits the contents.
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
                // Field text beyond 255 bytes is cut when copied in.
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
            // A running spinner in the alert's content shows as "...".
            for (const auto &child : alert->content().subviews())
                if (auto spinner = std::dynamic_pointer_cast<Spinner>(child); spinner && spinner->animating)
                    ImGui::TextUnformatted("...");
            for (int i = 0; i < static_cast<int>(alert->buttons().size()); ++i) {
                const bool enabled = alert->isButtonEnabled(i);
                ImGui::BeginDisabled(!enabled);
                // A click posts only for an enabled button. Disabled buttons are greyed and not
                // recorded.
                if (ImGui::Button(alert->buttons()[i].c_str(), ImVec2(-1, 0)) && enabled)
                    queue.post([alert, i] { alert->click(i); });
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
        // The pivot (0.5, 1) anchors the sheet's bottom 10 px above the content's bottom, 20 px
        // narrower than the content.
        ImGui::SetNextWindowPos(ImVec2(origin.x + content.x / 2, origin.y + content.y - 10), ImGuiCond_Always,
                                ImVec2(0.5f, 1.0f));
        ImGui::SetNextWindowSize(ImVec2(content.x - 20, 0));
        if (ImGui::BeginPopupModal("##sheet", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
            if (!sheet->title().empty())
                ImGui::TextWrapped("%s", sheet->title().c_str());
            for (int i = 0; i < static_cast<int>(sheet->buttons().size()); ++i) {
                // The destructive button's text is red. Its push and pop stay paired within the
                // same button.
                bool destructive = i == sheet->destructiveIndex();
                if (destructive)
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0.3f, 0.3f, 1));
                if (ImGui::Button(sheet->buttons()[i].c_str(), ImVec2(-1, 0)))
                    queue.post([sheet, i] { sheet->click(i); });
                // Every sheet button is recorded, since sheets have no disabled buttons.
                record("sheet button \"" + sheet->buttons()[i] + "\"");
                if (destructive)
                    ImGui::PopStyleColor();
            }
            ImGui::EndPopup();
        }
    }
}

}  // namespace

}  // namespace tavrix
