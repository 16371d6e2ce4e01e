// The window's script language.
#include "script.h"

#include <gtest/gtest.h>

using namespace tavrix;

// Catches bad lines accepted (they would silently skip steps of a check).
TEST(Script, ParsesCommandsAndRefusesBadLines)
{
    std::string error;
    // The '#' line and the blank line yield no command, so seven lines give five commands. The
    // space after guide_next is dropped, while menu keeps the spaces inside "Become active".
    auto script = parseScript("# guide\nframes 3\n\ntap guide_next \nmenu Become active\nscreenshot /tmp/a.png\nexpect-top Home\n", &error);
    ASSERT_TRUE(script) << error;
    ASSERT_EQ(script->size(), 5u);
    // A frames line puts its number in count, not in argument.
    EXPECT_EQ((*script)[0].count, 3);
    EXPECT_EQ((*script)[1].argument, "guide_next");
    EXPECT_EQ((*script)[2].argument, "Become active");
    EXPECT_EQ((*script)[4].kind, ScriptCommand::ExpectTop);
    // share and convert take the rest of the line as one path, so a space inside a file name stays
    // part of it.
    auto share = parseScript("share /tmp/a b.mp4\n", &error);
    ASSERT_TRUE(share) << error;
    EXPECT_EQ((*share)[0].kind, ScriptCommand::Share);
    EXPECT_EQ((*share)[0].argument, "/tmp/a b.mp4");
    auto convert = parseScript("convert /tmp/clip 1.mp4\n", &error);
    ASSERT_TRUE(convert) << error;
    EXPECT_EQ((*convert)[0].kind, ScriptCommand::Convert);
    EXPECT_EQ((*convert)[0].argument, "/tmp/clip 1.mp4");
    auto press = parseScript("press Download\n", &error);
    ASSERT_TRUE(press) << error;
    EXPECT_EQ((*press)[0].kind, ScriptCommand::Press);
    EXPECT_EQ((*press)[0].argument, "Download");
    auto audit = parseScript("audit\n", &error);
    ASSERT_TRUE(audit) << error;
    EXPECT_EQ((*audit)[0].kind, ScriptCommand::Audit);
    auto walk = parseScript("screens\nclose\n", &error);
    ASSERT_TRUE(walk) << error;
    EXPECT_EQ((*walk)[0].kind, ScriptCommand::Screens);
    EXPECT_EQ((*walk)[1].kind, ScriptCommand::Close);
    // close takes no argument; a trailing word makes the whole script fail rather than being
    // ignored.
    EXPECT_FALSE(parseScript("close now\n", &error));
    // expect-text keeps the id and the expected text together in one argument, e.g. "library_count
    // 3/7".
    auto text = parseScript("expect-text library_count 3/7\nexpect-view CustomProgressView\n", &error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ((*text)[0].kind, ScriptCommand::ExpectText);
    EXPECT_EQ((*text)[0].argument, "library_count 3/7");
    EXPECT_EQ((*text)[1].kind, ScriptCommand::ExpectView);
    // For the wait commands the last word is the limit in seconds and the words before it are the
    // argument: "library_edit 60" gives argument "library_edit" and 60 seconds.
    auto waitView = parseScript("wait-view library_edit 60\n", &error);
    ASSERT_TRUE(waitView) << error;
    EXPECT_EQ((*waitView)[0].kind, ScriptCommand::WaitView);
    EXPECT_EQ((*waitView)[0].argument, "library_edit");
    EXPECT_DOUBLE_EQ((*waitView)[0].seconds, 60);
    auto still = parseScript("wait-still guide_page_2 20\n", &error);
    ASSERT_TRUE(still) << error;
    EXPECT_EQ((*still)[0].kind, ScriptCommand::WaitStill);
    EXPECT_EQ((*still)[0].argument, "guide_page_2");
    EXPECT_DOUBLE_EQ((*still)[0].seconds, 20);
    // The limit is split off at the last word, so "timeLeft 00:00:00 60" keeps the colon-separated
    // text in the argument. hold accepts a fractional number of seconds.
    auto waitText = parseScript("wait-text timeLeft 00:00:00 60\nhold 4.5\n", &error);
    ASSERT_TRUE(waitText) << error;
    EXPECT_EQ((*waitText)[0].kind, ScriptCommand::WaitText);
    EXPECT_EQ((*waitText)[0].argument, "timeLeft 00:00:00");
    EXPECT_DOUBLE_EQ((*waitText)[0].seconds, 60);
    EXPECT_EQ((*waitText)[1].kind, ScriptCommand::Hold);
    EXPECT_DOUBLE_EQ((*waitText)[1].seconds, 4.5);
    auto on = parseScript("wait-on browser_enhance 60\n", &error);
    ASSERT_TRUE(on) << error;
    EXPECT_EQ((*on)[0].kind, ScriptCommand::WaitOn);
    EXPECT_EQ((*on)[0].argument, "browser_enhance");
    EXPECT_DOUBLE_EQ((*on)[0].seconds, 60);
    auto stall = parseScript("stall /tmp/go 30\n", &error);
    ASSERT_TRUE(stall) << error;
    EXPECT_EQ((*stall)[0].kind, ScriptCommand::Stall);
    EXPECT_EQ((*stall)[0].argument, "/tmp/go");
    EXPECT_DOUBLE_EQ((*stall)[0].seconds, 30);
    auto enabled = parseScript("wait-enabled preview_take 120\n", &error);
    ASSERT_TRUE(enabled) << error;
    EXPECT_EQ((*enabled)[0].kind, ScriptCommand::WaitEnabled);
    EXPECT_EQ((*enabled)[0].argument, "preview_take");
    EXPECT_DOUBLE_EQ((*enabled)[0].seconds, 120);
    auto image = parseScript("wait-image MediaCell.0.0 30\n", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ((*image)[0].kind, ScriptCommand::WaitImage);
    EXPECT_EQ((*image)[0].argument, "MediaCell.0.0");
    EXPECT_DOUBLE_EQ((*image)[0].seconds, 30);
    // drag keeps the id and both offsets in argument; the bad lines below show that exactly two
    // integer offsets are required.
    auto drag = parseScript("drag vxSlider.right -100 0\n", &error);
    ASSERT_TRUE(drag) << error;
    EXPECT_EQ((*drag)[0].kind, ScriptCommand::Drag);
    EXPECT_EQ((*drag)[0].argument, "vxSlider.right -100 0");
    // wheel keeps the whole "id clicks" text as its argument and also stores the clicks in count.
    // Negative clicks are accepted, but the bad lines below refuse 0, 51 and -51.
    auto wheel = parseScript("wheel camera_setting_table -3\n", &error);
    ASSERT_TRUE(wheel) << error;
    EXPECT_EQ((*wheel)[0].kind, ScriptCommand::Wheel);
    EXPECT_EQ((*wheel)[0].argument, "camera_setting_table -3");
    EXPECT_EQ((*wheel)[0].count, -3);
    // resize keeps both numbers as its argument text. "resize 20 700" is refused below, so a width
    // that small does not parse.
    auto resize = parseScript("resize 750 700\n", &error);
    ASSERT_TRUE(resize) << error;
    EXPECT_EQ((*resize)[0].kind, ScriptCommand::Resize);
    EXPECT_EQ((*resize)[0].argument, "750 700");
    auto key = parseScript("key Escape\n", &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ((*key)[0].kind, ScriptCommand::Key);
    // These lines cover a missing or extra word, a non-numeric or suffixed number, a zero limit,
    // an unknown command ("jump"), an unknown key ("key Enter") and a frame count too large. Any
    // one of them accepted would silently drop a step.
    const char *kBad[] = {"key", "key Enter", "resize 750", "resize 20 700", "resize 750 700 1", "drag vxSlider.right", "drag vxSlider.right 5 x", "drag a 1 2 3", "wheel", "wheel t", "wheel t 0", "wheel t 51", "wheel t -51", "wheel t 2 3", "wheel t x", "audit now", "expect-text library_count", "expect-view", "wait-view library_edit", "wait-still guide_page_2", "wait-still 20", "wait-on browser_enhance", "wait-enabled preview_take", "wait-text timeLeft 60", "wait-text timeLeft 00:00", "hold", "hold 0", "hold 5s", "stall /tmp/go", "stall 30", "convert", "press", "frames",      "frames -1",   "frames 3x",
                          "frames 999999999999",        "tap",
                          "jump Home",   "share",       "wait-top DevicePreview",
                          "wait-top 20", "wait-top DevicePreview 0", "wait-top DevicePreview 2x",
                          "wait-idle preview_loading", "wait-idle 5", "wait-picture DevicePreview",
                          "wait-picture 5", "wait-button OK", "wait-image MediaCell.0.0", "wait-image 30"};
    for (const char *bad : kBad) {
        EXPECT_FALSE(parseScript(bad, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
}

// Catches a wait's id and its limit mixed up.
TEST(Script, WaitTopTakesAnIdAndSeconds)
{
    std::string error;
    // Runs of spaces and trailing spaces between the id and the limit are tolerated: "Home  2.5 "
    // gives "Home" and 2.5.
    auto script = parseScript("wait-top DevicePreview 20\nwait-top Home  2.5 \n", &error);
    ASSERT_TRUE(script) << error;
    ASSERT_EQ(script->size(), 2u);
    EXPECT_EQ((*script)[0].kind, ScriptCommand::WaitTop);
    EXPECT_EQ((*script)[0].argument, "DevicePreview");
    EXPECT_DOUBLE_EQ((*script)[0].seconds, 20);
    EXPECT_EQ((*script)[1].argument, "Home");
    EXPECT_DOUBLE_EQ((*script)[1].seconds, 2.5);
    auto idle = parseScript("wait-idle preview_loading 30\n", &error);
    ASSERT_TRUE(idle) << error;
    EXPECT_EQ((*idle)[0].kind, ScriptCommand::WaitIdle);
    EXPECT_EQ((*idle)[0].argument, "preview_loading");
    EXPECT_DOUBLE_EQ((*idle)[0].seconds, 30);
    auto picture = parseScript("wait-picture DevicePreview 120\n", &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ((*picture)[0].kind, ScriptCommand::WaitPicture);
    EXPECT_EQ((*picture)[0].argument, "DevicePreview");
    EXPECT_DOUBLE_EQ((*picture)[0].seconds, 120);
    // wait-button takes a button title that may contain spaces, like "Delete all". Only the last
    // word becomes the limit.
    auto button = parseScript("wait-button Delete all 60\n", &error);
    ASSERT_TRUE(button) << error;
    EXPECT_EQ((*button)[0].kind, ScriptCommand::WaitButton);
    EXPECT_EQ((*button)[0].argument, "Delete all");
    EXPECT_DOUBLE_EQ((*button)[0].seconds, 60);
}
