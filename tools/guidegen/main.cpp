// guidegen OUTDIR REGULAR.ttf BOLD.ttf: draws the guide's four pages (guide_1.png ... guide_4.png,
// 750 x 1334, twice the phone screen's points), each teaching one step with a title, a few lines
// of text and a simple drawing. Run at build time; the window loads the pictures by name.
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every coordinate below is in these pixels, and x = 375 is the horizontal centre that titles,
// badge and drawings are centred on.
constexpr int kWidth = 750, kHeight = 1334;
constexpr double kPi = 3.14159265358979323846;

// Channels run from 0 to 1; blend scales them to 0..255.
struct Rgb {
    double r, g, b;
};

// An RGB picture drawn with analytic coverage: each shape works out each pixel's signed distance
// to its edge, turns it into a coverage and blends over what is already there, so later shapes
// paint over earlier ones and edges are antialiased.
class Canvas {
public:
    // Three bytes per pixel, row-major, starting black.
    Canvas() : pixels_(static_cast<std::size_t>(kWidth) * kHeight * 3, 0) {}

    // Blends `c` at coverage `a` (0..1) into pixel (x, y); outside the picture: nothing.
    void blend(int x, int y, Rgb c, double a)
    {
        // Shapes call blend for their whole bounding box and rely on coverage 0 being skipped here
        // for the pixels outside them.
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || a <= 0)
            return;
        a = std::min(a, 1.0);
        // Pixel (2, 1) starts at byte (1 * 750 + 2) * 3 = 2256.
        unsigned char *p = &pixels_[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        const double rgb[3] = {c.r, c.g, c.b};
        // Linear mix per channel: with a = 0.25, an old value of 200 and a new channel of 1.0, the
        // result is lround(200 * 0.75 + 255 * 0.25) = lround(213.75) = 214.
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<unsigned char>(std::lround(p[k] * (1 - a) + 255 * rgb[k] * a));
    }
    // Blends at full coverage, so every pixel is replaced and nothing drawn before survives.
    void gradient(Rgb top, Rgb bottom)
    {
        for (int y = 0; y < kHeight; ++y) {
            // Dividing by kHeight - 1 makes t exactly 0 on the first row and 1 on the last, so the
            // last row is exactly `bottom`.
            const double t = double(y) / (kHeight - 1);
            const Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
            for (int x = 0; x < kWidth; ++x)
                blend(x, y, c, 1);
        }
    }
    // A rounded rectangle, filled, or its outline `stroke` wide when stroke > 0.
    void roundRect(double x0, double y0, double x1, double y1, double radius, Rgb c, double stroke = 0)
    {
        // One pixel beyond the box on each side, so that the half-pixel fringe outside the edge is
        // drawn too.
        for (int y = int(y0) - 1; y <= int(y1) + 1; ++y)
            for (int x = int(x0) - 1; x <= int(x1) + 1; ++x) {
                // Clamping the pixel centre into the rectangle shrunk by `radius` finds the
                // nearest point of that core; the distance to it minus `radius` is the signed
                // distance to the rounded outline, e.g. -radius anywhere inside the core.
                const double cx = std::clamp(x + 0.5, x0 + radius, x1 - radius);
                const double cy = std::clamp(y + 0.5, y0 + radius, y1 - radius);
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;  // < 0 inside
                // Coverage ramps over one pixel: d = -0.5 gives 1, d = 0 (on the edge) gives 0.5,
                // d = 0.5 gives 0.
                double a = std::clamp(0.5 - d, 0.0, 1.0);
                // The second ramp removes pixels deeper than `stroke` inside: with stroke 4, a
                // pixel at d = -2 keeps full coverage and one at d = -6 gets 0.
                if (stroke > 0)
                    a = std::min(a, std::clamp(d + stroke + 0.5, 0.0, 1.0));
                blend(x, y, c, a);
            }
    }
    // With the radius half the side, the core collapses to the centre, so d becomes the distance
    // to the centre minus the radius.
    void circle(double cx, double cy, double radius, Rgb c, double stroke = 0)
    {
        roundRect(cx - radius, cy - radius, cx + radius, cy + radius, radius, c, stroke);
    }
    // An arc of a ring around (cx, cy), from angle a0 to a1 (radians, 0 to the right, clockwise).
    void arc(double cx, double cy, double radius, double width, double a0, double a1, Rgb c)
    {
        // The bounding square of the ring's outer edge; the angle test then keeps only the part
        // between a0 and a1.
        for (int y = int(cy - radius - width); y <= int(cy + radius + width); ++y)
            for (int x = int(cx - radius - width); x <= int(cx + radius + width); ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                // atan2 gives -pi..pi, and with y growing downwards negative angles lie above the
                // centre; the range is taken as given, so a0 <= a1 inside -pi..pi is needed to
                // draw anything.
                const double angle = std::atan2(dy, dx);
                if (angle < a0 || angle > a1)
                    continue;
                // The distance from the ring's centre line minus half the width, which is negative
                // inside the band.
                const double d = std::abs(std::hypot(dx, dy) - radius) - width / 2;
                blend(x, y, c, std::clamp(0.5 - d, 0.0, 1.0));
            }
    }
    // A segment with round ends: each pixel's coverage comes from its distance to the nearest
    // point of the segment, minus half the width.
    void line(double x0, double y0, double x1, double y1, double width, Rgb c)
    {
        const double len = std::hypot(x1 - x0, y1 - y0);
        for (int y = int(std::min(y0, y1) - width); y <= int(std::max(y0, y1) + width); ++y)
            for (int x = int(std::min(x0, x1) - width); x <= int(std::max(x0, x1) + width); ++x) {
                const double px = x + 0.5 - x0, py = y + 0.5 - y0;
                // The pixel's projection onto the segment, clamped to 0..1 so that beyond either
                // end the distance is measured to the endpoint; a zero-length segment draws a dot
                // at (x0, y0).
                const double t = len > 0 ? std::clamp((px * (x1 - x0) + py * (y1 - y0)) / (len * len), 0.0, 1.0) : 0;
                const double d = std::hypot(px - t * (x1 - x0), py - t * (y1 - y0)) - width / 2;
                blend(x, y, c, std::clamp(0.5 - d, 0.0, 1.0));
            }
    }
    // An 8-bit RGB PNG with rows kWidth * 3 bytes apart; true when the write succeeded.
    bool save(const std::string &path) const
    {
        return stbi_write_png(path.c_str(), kWidth, kHeight, 3, pixels_.data(), kWidth * 3) != 0;
    }

private:
    std::vector<unsigned char> pixels_;
};

// A TrueType font held in memory: info_ refers into data_, so data_ must stay alive and unchanged
// while info_ is used.
class Font {
public:
    bool load(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as empty, and load then returns false.
        data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !data_.empty() && stbtt_InitFont(&info_, data_.data(), stbtt_GetFontOffsetForIndex(data_.data(), 0)) != 0;
    }
    // The sum of the advance widths at `size` pixels tall, with no kerning; draw moves by the same
    // advances, so centring with width() / 2 matches what draw covers.
    double width(const std::string &text, double size) const
    {
        const float scale = stbtt_ScaleForPixelHeight(&info_, float(size));
        double w = 0;
        // Each byte is looked up as one code point, so the text is expected in single-byte
        // characters, as the guide's strings are.
        for (unsigned char ch : text) {
            int advance = 0, left = 0;
            stbtt_GetCodepointHMetrics(&info_, ch, &advance, &left);
            w += advance * scale;
        }
        return w;
    }
    // Draws one line with its baseline at y, starting at x.
    void draw(Canvas &canvas, const std::string &text, double x, double y, double size, Rgb c) const
    {
        const float scale = stbtt_ScaleForPixelHeight(&info_, float(size));
        for (unsigned char ch : text) {
            int w = 0, h = 0, xoff = 0, yoff = 0;
            // The glyph's coverage bitmap, placed at (xoff, yoff) from the pen on the baseline;
            // each byte becomes a coverage of 0..1 for blend.
            unsigned char *bitmap = stbtt_GetCodepointBitmap(&info_, scale, scale, ch, &w, &h, &xoff, &yoff);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    canvas.blend(int(x) + xoff + i, int(y) + yoff + j, c, bitmap[j * w + i] / 255.0);
            stbtt_FreeBitmap(bitmap, nullptr);
            int advance = 0, left = 0;
            stbtt_GetCodepointHMetrics(&info_, ch, &advance, &left);
            // x keeps the fractional advance, while each glyph is placed at int(x).
            x += advance * scale;
        }
    }
    // Draws `text` wrapped to `maxWidth`, each line centred on `cx`; returns the y after it.
    double paragraph(Canvas &canvas, const std::string &text, double cx, double y, double maxWidth, double size, Rgb c) const
    {
        std::istringstream words(text);
        std::string word, lineText;
        // Captures y by reference: each flush moves y down by 1.35 times the size, which places
        // the next line and becomes the returned value.
        auto flush = [&] {
            draw(canvas, lineText, cx - width(lineText, size) / 2, y, size, c);
            y += size * 1.35;
            lineText.clear();
        };
        while (words >> word) {
            // Words (split on whitespace) join the line while it fits; a lone word wider than
            // maxWidth still gets a line of its own, because an empty line always takes it.
            const std::string tried = lineText.empty() ? word : lineText + " " + word;
            if (!lineText.empty() && width(tried, size) > maxWidth)
                flush(), lineText = word;
            else
                lineText = tried;
        }
        // Empty or all-space text draws nothing and returns y unchanged.
        if (!lineText.empty())
            flush();
        return y;
    }

private:
    std::vector<unsigned char> data_;
    stbtt_fontinfo info_{};
};

// Shared colours; kAccent also lights the camera's buttons and the WiFi sign.
const Rgb kWhite{1, 1, 1}, kSoft{0.82, 0.9, 0.95}, kAccent{0.35, 0.8, 1.0}, kGreen{0.3, 0.85, 0.5};

// Three arcs of radius 30, 60 and 90 times scale, 12 * scale wide, spanning -3pi/4..-pi/4, which
// is the quarter straight above the dot at (cx, cy).
void wifi(Canvas &c, double cx, double cy, double scale, Rgb colour)
{
    for (int i = 1; i <= 3; ++i)
        c.arc(cx, cy, 30.0 * i * scale, 12 * scale, -kPi * 0.75, -kPi * 0.25, colour);
    c.circle(cx, cy, 9 * scale, colour);
}

// The camera: an upright body with a lens on its face and the WiFi button below.
void camera(Canvas &c, double cx, double cy, bool lit)
{
    // A 140 x 300 body centred on (cx, cy): filled first, then outlined in the same shape.
    c.roundRect(cx - 70, cy - 150, cx + 70, cy + 150, 36, Rgb{0.16, 0.18, 0.22});
    c.roundRect(cx - 70, cy - 150, cx + 70, cy + 150, 36, kSoft, 4);
    c.circle(cx, cy - 70, 52, Rgb{0.08, 0.1, 0.14});
    c.circle(cx, cy - 70, 52, kSoft, 5);
    c.circle(cx, cy - 70, 26, Rgb{0.25, 0.45, 0.75});
    // Both buttons below the lens are accent blue when lit, grey otherwise.
    c.circle(cx, cy + 60, 22, lit ? kAccent : Rgb{0.4, 0.4, 0.45});
    c.circle(cx, cy + 110, 8, lit ? kAccent : Rgb{0.4, 0.4, 0.45});
}

// The page's background and the round badge its step number goes on.
void page(Canvas &c)
{
    // The gradient replaces every pixel, so page goes first on each new canvas.
    c.gradient(Rgb{0.06, 0.22, 0.28}, Rgb{0.1, 0.36, 0.42});
    c.circle(375, 150, 46, kAccent);
}

}  // namespace

int main(int argc, char **argv)
{
    // Wrong usage exits with 2; unreadable fonts and unwritable pictures exit with 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: guidegen OUTDIR REGULAR.ttf BOLD.ttf\n");
        return 2;
    }
    Font regular, bold;
    if (!regular.load(argv[2]) || !bold.load(argv[3])) {
        std::fprintf(stderr, "guidegen: cannot read the fonts %s, %s\n", argv[2], argv[3]);
        return 1;
    }
    struct Step {
        const char *title;
        const char *text;
    };
    // One step per picture; the loop's bound of 4 and the drawings chosen by i follow this order.
    const Step steps[4] = {
        {"Switch on the camera's WiFi", "Press the camera's WiFi button until its light turns blue."},
        {"Connect", "Join the camera's network in the desktop's network settings, then press Camera on the home screen."},
        {"Shoot in the live view", "The live view shows what the camera sees. Press the round button to take a photo or start a video."},
        {"The library and export", "Library holds the camera's files: download them to the album, then export a panorama and share it."},
    };
    for (int i = 0; i < 4; ++i) {
        Canvas c;
        page(c);
        const std::string number = std::to_string(i + 1);
        // The number in bold at 60 pixels, centred on the badge by its measured width, with its
        // baseline 22 pixels below the badge's centre.
        bold.draw(c, number, 375 - bold.width(number, 60) / 2, 172, 60, Rgb{0.05, 0.2, 0.26});
        // The title wraps at 640 pixels; the y it returns is one line spacing below its last
        // baseline, and the text starts 20 below that.
        double y = bold.paragraph(c, steps[i].title, 375, 290, 640, 50, kWhite);
        regular.paragraph(c, steps[i].text, 375, y + 20, 620, 34, kSoft);
        // The drawing, in the lower half above the page's button.
        if (i == 0) {
            camera(c, 375, 890, true);
            wifi(c, 375, 690, 1.3, kAccent);
        } else if (i == 1) {
            c.roundRect(90, 760, 370, 940, 14, Rgb{0.12, 0.14, 0.18});  // the desktop's screen
            c.roundRect(90, 760, 370, 940, 14, kSoft, 4);
            c.roundRect(200, 940, 260, 980, 4, kSoft);
            c.roundRect(160, 980, 300, 992, 6, kSoft);
            wifi(c, 230, 880, 1.0, kAccent);
            // An arrow from the screen to the camera: the shaft, then two heads meeting at its tip
            // (470, 860).
            c.line(390, 860, 470, 860, 8, kGreen);
            c.line(470, 860, 445, 838, 8, kGreen);
            c.line(470, 860, 445, 882, 8, kGreen);
            camera(c, 580, 870, true);
        } else if (i == 2) {
            c.roundRect(215, 600, 535, 1080, 34, Rgb{0.05, 0.06, 0.08});  // the live view
            c.roundRect(215, 600, 535, 1080, 34, kSoft, 4);
            c.circle(375, 770, 130, Rgb{0.55, 0.42, 0.7});
            c.circle(375, 750, 80, Rgb{0.9, 0.7, 0.45});
            // The shutter: a white ring, then a solid white disc inside it.
            c.circle(375, 1000, 46, kWhite, 6);
            c.circle(375, 1000, 34, kWhite);
        } else {
            // A 2 x 3 grid of 150 x 110 thumbnails on a 170 x 130 pitch (column 2 of row 1 starts
            // at (470, 740)), tinted by column and row; the first two of the top row carry a dot.
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 3; ++col) {
                    const double x = 130 + col * 170, yy = 610 + row * 130;
                    c.roundRect(x, yy, x + 150, yy + 110, 10, Rgb{0.3 + 0.1 * col, 0.45, 0.6 + 0.1 * row});
                    if (row == 0 && col < 2)
                        c.circle(x + 130, yy + 20, 12, kAccent);
                }
            // A downward arrow from the thumbnails to the panorama below.
            c.line(375, 880, 375, 950, 10, kGreen);
            c.line(375, 950, 345, 920, 10, kGreen);
            c.line(375, 950, 405, 920, 10, kGreen);
            // The 200 x 100 white frame holds the picture inset by 10 pixels on each side.
            c.roundRect(275, 970, 475, 1070, 12, kWhite);  // the exported 2:1 panorama
            c.roundRect(285, 980, 465, 1060, 8, Rgb{0.25, 0.55, 0.75});
            // The upper half of a ring standing on the picture's bottom edge: a sun on the
            // horizon.
            c.arc(375, 1060, 60, 8, -kPi, 0, Rgb{0.9, 0.75, 0.4});
        }
        // The file name uses the same number as the badge, so the pages are guide_1.png to
        // guide_4.png.
        const std::string path = std::string(argv[1]) + "/guide_" + number + ".png";
        // The first write that fails ends the run; pages written before it stay.
        if (!c.save(path)) {
            std::fprintf(stderr, "guidegen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
