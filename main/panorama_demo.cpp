// The device menu's panorama check.
#include "panorama_demo.h"

#include <base_gl_controller.h>

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>
#include <platform/ui/widgets.h>

#include <algorithm>

namespace tavrix {
namespace {

using namespace platform::ui;

// The generated picture is twice as wide as it is tall; the same two numbers size the render, the
// image and the mark-data fetch, so all three stay in step.
constexpr int kPictureWidth = 1920, kPictureHeight = 960;

class PanoramaDemo : public BaseGLController {
public:
    PanoramaDemo() : BaseGLController("PanoramaDemo") {}

protected:
    // Builds every view and hands the outlets over through setControlOutlets before the base
    // class's viewDidLoad runs; only after that are the bars made visible and the picture loaded.
    void viewDidLoad() override
    {
        Rect bounds = view()->bounds();
        mGLView = std::make_shared<GlView>("glView", bounds);
        view()->addSubview(mGLView);
        glViewSize = bounds.size;

        auto top = std::make_shared<View>("barTop", makeRect(0, 20, bounds.width(), 44));
        top->setBackgroundColor({0, 0, 0, 0.45});
        auto back = Button::outlined("back", "Back", makeRect(4, 4, 64, 36));
        back->addTap([this] { handleBackAction(); });
        auto upside = Button::outlined("upsideDown", "Flip", makeRect(bounds.width() - 140, 4, 64, 36));
        upside->addTap([this] { setUpsideDown(!isUpsideDown()); });
        auto reset = Button::outlined("reset", "Reset", makeRect(bounds.width() - 70, 4, 64, 36));
        reset->addTap([this] { resetAction(); });
        for (const auto &b : {back, upside, reset})
            top->addSubview(b);
        view()->addSubview(top);

        auto bottom = std::make_shared<View>("barBottom", makeRect(0, bounds.height() - 56, bounds.width(), 56));
        bottom->setBackgroundColor({0, 0, 0, 0.45});
        const char *names[4] = {"Ball", "Glasses", "Dome", "Planet"};
        // The bottom bar is split into four equal columns, and each button is inset 4 points on
        // either side: in a 400-point-wide view w is 100, so the Dome button (i = 2) sits at x 204
        // and is 92 wide.
        double w = bounds.width() / 4;
        std::shared_ptr<Button> modes[4];
        for (int i = 0; i < 4; ++i) {
            modes[i] = Button::outlined(std::string("mode") + names[i], names[i], makeRect(i * w + 4, 8, w - 8, 40));
            // The handler keeps a plain pointer, because holding the button's shared_ptr in its
            // own tap handler would make the button keep itself alive.
            Button *raw = modes[i].get();
            modes[i]->addTap([this, raw] { onModeChangeAction(raw); });
            bottom->addSubview(modes[i]);
        }
        view()->addSubview(bottom);
        setControlOutlets({{modes[0], modes[1], modes[2], modes[3]}, nullptr, upside, top, bottom});

        BaseGLController::viewDidLoad();
        isBarShowAtStart();
        loadPicture();
    }

private:
    void isBarShowAtStart()
    {
        // The bars start visible; a tap on the panorama hides them, the next shows them for 5 s.
        barLayoutA->setAlpha(1);
        barLayoutB->setAlpha(1);
    }

    void loadPicture()
    {
        PanoCalibration cal = mediagen::defaultCalibration(0, 200.0f);
        mediagen::RecordSpec spec;
        spec.lensData = mediagen::lensDataBytes(cal);
        mediagen::Bytes stored = mediagen::buildRecord(spec);
        // The record is cut or zero-padded to exactly 8000 bytes: a 300-byte build leaves bytes
        // 300 to 7999 zero, and a longer one keeps only its first 8000 bytes.
        std::vector<uint8_t> record(8000, 0);
        std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), record.size()), record.begin());
        mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, kPictureWidth, kPictureHeight, PANO_PIXEL_RGBA);
        auto image = std::make_shared<platform::Image>(kPictureWidth, kPictureHeight);
        image->pixels.assign(rgba.begin(), rgba.end());
        // Every fourth byte from index 3 is the alpha of an RGBA pixel; each is forced to 255 so
        // the picture is fully opaque whatever the renderer wrote there.
        for (std::size_t i = 3; i < image->pixels.size(); i += 4)
            image->pixels[i] = 255;
        setupTextureWithImage(image);
        fetchAlbumMarkDataOnBack(std::move(record), kPictureWidth, kPictureHeight);
    }
};

}  // namespace

std::shared_ptr<Screen> makePanoramaDemo()
{
    return std::make_shared<PanoramaDemo>();
}

}  // namespace tavrix
