// The white-balance popup on a manual clock: selection by index, the choice sent only to a
// controller that takes it (held weakly), the selected button hiding the popup, the fades and
// the 5 s hide.
#include <live/wb_setting_view.h>

#include <platform/main_queue.h>
#include <platform/services.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

using namespace tavrix;
using namespace platform::ui;

namespace {

class Receiving : public Screen, public WBParamReceiver {
public:
    Receiving() : Screen("receiving") {}
    void changeWBParam(unsigned value) override { values.push_back(value); }
    std::vector<unsigned> values;
};

struct WBFixture : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        platform::Services services;
        services.mainQueue = std::make_shared<platform::MainQueue>(clock);
        services.animationRecorder = [this](const AnimationRecord &r) { animations.push_back(r); };
        installTestServices(std::move(services));
        platform::MainQueue::shared()->bindToCurrentThread();
        popup = std::make_shared<WBSettingView>(platform::MainQueue::shared(), "wb", makeRect(0, 0, 200, 60));
        for (int tag : {1, 2, 4, 8}) {
            auto b = std::make_shared<Button>("wb_" + std::to_string(tag), Rect{});
            b->tag = tag;
            popup->addRadioButton(b);
        }
    }
    void TearDown() override
    {
        popup.reset();
        platform::Services::uninstall();
    }
    std::shared_ptr<Button> button(int i) { return std::static_pointer_cast<Button>(popup->subviews().at(i)); }
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<WBSettingView> popup;
    std::vector<AnimationRecord> animations;
};

}  // namespace

// Catches more or fewer than one selected button, and an unknown index not stored.
TEST_F(WBFixture, IndexSelectsExactlyItsButton)
{
    EXPECT_TRUE(popup->hidden()) << "made hidden";
    EXPECT_EQ(popup->layer().cornerRadius, 22);
    EXPECT_TRUE(popup->clipsToBounds());
    popup->setWBIndex(4);
    ASSERT_EQ(popup->radioButtons().size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(button(i)->selected, button(i)->tag == 4) << i;
    popup->setWBIndex(3);  // no button carries it
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(button(i)->selected) << i;
    EXPECT_EQ(popup->currentWB(), 3u);
}

// Catches the selected button sending its value again instead of hiding, a choice sent to a
// controller that cannot take it, and a controller kept alive by the popup.
TEST_F(WBFixture, ChoicesReachOnlyAReceivingController)
{
    popup->setWBIndex(2);
    popup->show();
    EXPECT_FALSE(popup->hidden());
    button(2)->tap();  // nobody to tell
    EXPECT_FALSE(popup->hidden());

    auto plain = std::make_shared<Screen>("plain");
    popup->setControllerRef(plain);
    button(2)->tap();  // a controller without the receiver: nothing

    auto receiver = std::make_shared<Receiving>();
    popup->setControllerRef(receiver);
    button(3)->tap();
    EXPECT_EQ(receiver->values, std::vector<unsigned>{8});
    button(1)->tap();  // the selected one (tag 2): hides, sends nothing
    EXPECT_EQ(receiver->values, std::vector<unsigned>{8});
    EXPECT_TRUE(popup->hidden());
    EXPECT_FALSE(popup->hideTimerRunning());

    std::weak_ptr<Receiving> weak = receiver;
    receiver.reset();
    EXPECT_TRUE(weak.expired()) << "held weakly";
    button(0)->tap();  // the controller went: nothing
}

// Catches a popup that never hides by itself, or fades for another time than 0.3 s.
TEST_F(WBFixture, HidesFiveSecondsAfterShowing)
{
    animations.clear();
    popup->show();
    ASSERT_FALSE(animations.empty());
    EXPECT_NEAR(animations.back().duration, 0.3, 1e-6);
    clock->advance(4.9);
    platform::MainQueue::shared()->runOnce();
    EXPECT_FALSE(popup->hidden());
    const size_t shown = animations.size();
    clock->advance(0.2);
    platform::MainQueue::shared()->runOnce();
    EXPECT_TRUE(popup->hidden());
    ASSERT_GT(animations.size(), shown) << "hiding fades";
    EXPECT_NEAR(animations.back().duration, 0.3, 1e-6);
}
