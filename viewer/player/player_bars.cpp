// The players' bars and spinner.
#include "player/player_bars.h"

#include <tavrix_app/shell/utils.h>

#include <initializer_list>

namespace tavrix {

using namespace platform::ui;

namespace {

// Makes a white 15-point label; the video's name in the top bar and the time left in the bottom
// bar both use it.
std::shared_ptr<Label> whiteLabel(const char *id)
{
    auto label = std::make_shared<Label>(id);
    label->textColor = Color::white();
    label->fontSize = 15;
    return label;
}

}  // namespace

void PlayerBars::buildPlayerBars(BaseGLController &screen)
{
    // The GL view goes into the root first and fills the root's bounds; the bars and the spinner
    // are added after it.
    View &root = *screen.view();
    screen.mGLView = std::make_shared<GlView>("glView", root.bounds());
    root.addSubview(screen.mGLView);

    topLayout = std::make_shared<View>("topLayout");
    topLayout->setBackgroundColor({0, 0, 0, 0.45});
    backBtn = Button::outlined("back", "Back", {});
    videoNameLabel = whiteLabel("videoName");
    // The gyro button is not kept in these bars; it reaches the screen only through
    // setControlOutlets below.
    auto gyro = Button::outlined("gyro", "Gyro", {});
    resetBtn = Button::outlined("reset", "Reset", {});
    for (const auto &v : std::initializer_list<std::shared_ptr<View>>{backBtn, videoNameLabel, gyro, resetBtn})
        topLayout->addSubview(v);
    root.addSubview(topLayout);

    bottomLayout = std::make_shared<View>("bottomLayout");
    bottomLayout->setBackgroundColor({0, 0, 0, 0.45});
    playpauseBtn = Button::outlined("playpause", "Play", {});
    playSlider = std::make_shared<Slider>("playSlider");
    timeLeftLabel = whiteLabel("timeLeft");
    timeLeftLabel->text = Utils::timeFormat(0);
    for (const auto &v : std::initializer_list<std::shared_ptr<View>>{playpauseBtn, playSlider, timeLeftLabel})
        bottomLayout->addSubview(v);
    // The two arrays run in parallel: the first four entries are the view modes, and index 4 is
    // the upside-down flip button.
    const char *names[5] = {"Ball", "Glasses", "Dome", "Planet", "Flip"};
    const char *ids[5] = {"modeBall", "modeGlasses", "modeDome", "modePlanet", "upsideDown"};
    std::shared_ptr<Button> modes[5];
    for (int i = 0; i < 5; ++i) {
        modes[i] = Button::outlined(ids[i], names[i], {});
        bottomLayout->addSubview(modes[i]);
    }
    root.addSubview(bottomLayout);

    indicatorView = std::make_shared<Spinner>("indicator");
    indicatorView->white = true;
    root.addSubview(indicatorView);

    // The four mode buttons go to the screen as one group; the flip button, gyro button and both
    // bars go as separate outlets.
    screen.setControlOutlets({{modes[0], modes[1], modes[2], modes[3]}, gyro, modes[4], topLayout, bottomLayout});

    // The handlers hold the screen weakly, so the buttons never keep it alive. shared_from_this
    // requires the screen to be owned by a shared_ptr already.
    std::weak_ptr<BaseGLController> weak = std::static_pointer_cast<BaseGLController>(screen.shared_from_this());
    // Turns a screen action into a handler that does nothing once the screen is gone.
    auto on = [weak](void (*action)(BaseGLController &)) {
        return [weak, action] {
            if (auto s = weak.lock())
                action(*s);
        };
    };
    // The player's own actions, held through the screen's ownership.
    std::weak_ptr<PlayerBars> player = std::shared_ptr<PlayerBars>(screen.shared_from_this(), this);
    // The aliasing pointer shares the screen's ownership but points at these bars, so player
    // actions run only while the screen lives. This relies on the bars living as long as the
    // screen, which is the player itself.
    auto act = [player](void (*action)(PlayerBars &)) {
        return [player, action] {
            if (auto p = player.lock())
                action(*p);
        };
    };
    backBtn->addTap(act([](PlayerBars &p) { p.backAction(true); }));
    playpauseBtn->addTap(act([](PlayerBars &p) { p.playpauseAction(); }));
    playSlider->addValueChanged(act([](PlayerBars &p) { p.sliderValueChanged(); }));
    playSlider->addTouchDown(act([](PlayerBars &p) { p.sliderBegin(); }));
    playSlider->addTouchUpInside(act([](PlayerBars &p) { p.sliderEnd(); }));
    resetBtn->addTap(on([](BaseGLController &s) { s.resetAction(); }));
    gyro->addTap(on([](BaseGLController &s) { s.toggleGyroEnable(); }));
    // The flip takes its new state from the upside-down button's current selection, inverted.
    modes[4]->addTap(on([](BaseGLController &s) { s.setUpsideDown(!s.upsideDownBtn->selected); }));
    for (int i = 0; i < 4; ++i) {
        // The raw pointer tells onModeChangeAction which mode was tapped. Capturing modes[i]
        // itself would make the button's own handler hold the button strongly.
        Button *raw = modes[i].get();
        modes[i]->addTap([weak, raw] {
            if (auto s = weak.lock())
                s->onModeChangeAction(raw);
        });
    }
    topLayout->setAlpha(1);
    bottomLayout->setAlpha(1);
}

void PlayerBars::layoutPlayerBars(BaseGLController &screen, Size size) const
{
    // For an 800 x 400 screen: the name spans 76 to 656, gyro sits at 668, and reset runs 732 to
    // 796. The bottom bar starts at y 304, and the slider runs 76 to 696 before the time label at
    // 700. Each mode button is 160 wide less 8 of margin.
    const double w = size.width, h = size.height;
    screen.mGLView->setFrame(makeRect(0, 0, w, h));
    topLayout->setFrame(makeRect(0, 20, w, 44));
    backBtn->setFrame(makeRect(4, 4, 64, 36));
    videoNameLabel->setFrame(makeRect(76, 4, w - 220, 36));
    screen.gyroCheckerBtn->setFrame(makeRect(w - 132, 4, 60, 36));
    resetBtn->setFrame(makeRect(w - 68, 4, 64, 36));
    bottomLayout->setFrame(makeRect(0, h - 96, w, 96));
    playpauseBtn->setFrame(makeRect(4, 6, 64, 36));
    playSlider->setFrame(makeRect(76, 10, w - 180, 28));
    timeLeftLabel->setFrame(makeRect(w - 100, 6, 96, 36));
    const std::shared_ptr<Button> modes[5] = {screen.ballModeBtn, screen.glassModeBtn, screen.domeModeBtn,
                                              screen.planetModeBtn, screen.upsideDownBtn};
    const double bw = w / 5;
    for (int i = 0; i < 5; ++i)
        modes[i]->setFrame(makeRect(i * bw + 4, 52, bw - 8, 36));
    // Centres the 40 x 40 spinner on the screen.
    indicatorView->setFrame(makeRect(w / 2 - 20, h / 2 - 20, 40, 40));
}

}  // namespace tavrix
