// The window's script language: one command per line, for screenshots and checks without a
// user ("frames N", "tap <id>", "menu <item>" (an item of the Device menu; after a Rotate
// that turns the screen the next command waits until the window has the turned size),
// "screenshot FILE", "expect-top <id>",
// "open <storyboard> <id>" presenting a registered screen over the top one, "close" dismissing
// the screen presented last (what "open" showed), "screens" printing every registered screen
// as a line "screen <storyboard> <id>", "share FILE"
// which opens the share sheet over a local file, as the screens that share do, "wait-top <id>
// <seconds>", "wait-idle <spinner-id> <seconds>" which waits until that spinner has stopped (a
// screen that is busy until then ignores taps), "wait-picture <screen-id> <seconds>" which waits
// until that screen is on top with a picture in its panorama (a camera's stream, or a file
// decoded off the main thread, arrives in real time however fast the frames run), "convert FILE"
// which adds the file to the album and opens the export screen on it, "press <button title>"
// clicking that button of the newest action sheet, else of the newest alert, with the mouse
// where it is drawn (once a frame has drawn it in place), "audit" which
// checks that every control the user can press now lies inside the window and that a press at
// its centre reaches it, failing with the control and what took its press, "expect-view <id>"
// failing unless that view is shown, "wait-view <id> <seconds>" waiting until it is, "wait-on <id> <seconds>" waiting until that switch is shown and on,
// "wait-enabled <id> <seconds>" waiting until that button is shown and takes presses again (a
// screen that turns a button off while the camera works turns it back on when it is done),
// "wait-still <id> <seconds>" waiting until it is
// shown and at rest (no animation moves it, a view it lies in or one inside it, and no slide
// between screens runs), "expect-text <id> <text>" failing unless that label or
// button reads the text), "drag <id> <dx> <dy>" pressing the mouse at that view's centre,
// moving it by dx, dy over ten frames and releasing it, "wheel <id> <notches>" turning the mouse
// wheel over that view's centre by that many notches (positive: away from the user, which scrolls
// a list back towards its first row), one a frame, "resize <width> <height>" setting the
// window's size as a user's resize does, "key Escape" pressing and releasing the Escape key
// (it answers the newest sheet or alert with its cancel button, else clicks the top screen's
// back button), "wait-text <id> <text> <seconds>" waiting until that
// label or button reads the text (an id "<table>#<section>.<row>" reads that row's value), "wait-image <id>
// <seconds>" waiting until that view, or one inside it, shows a picture made in memory (a thumbnail,
// which is loaded in the background), "hold <seconds>" running frames at the window's own frame
// rate for that long in real time, as a user who keeps a recording going: the script's clock
// then keeps pace with the camera's), "stall FILE <seconds>" in which the window's thread does
// nothing until that file exists, as on a machine too busy to draw (input made meanwhile is read
// after it; it prints "stalled" first, and fails after that many real seconds).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct ScriptCommand {
    enum Kind { Frames, Tap, Menu, Screenshot, ExpectTop, Open, Share, WaitTop, WaitIdle, WaitPicture, WaitButton, Convert, Press, Audit, ExpectView, ExpectText, WaitView, WaitStill, Drag, Resize, WaitText, Hold, WaitOn, WaitEnabled, WaitImage, Key, Close, Screens, Wheel, Stall } kind;
    std::string argument;  // the id, menu item or file
    int count = 0;         // frames; wheel: its notches
    int line = 0;
    double seconds = 0;    // the waits: real seconds before the script fails; hold: its real seconds
};

/// Parses a script; blank lines and lines starting with '#' are skipped. On an unknown command
/// or a bad argument returns nullopt with `error` naming the line.
std::optional<std::vector<ScriptCommand>> parseScript(const std::string &text, std::string *error);

}  // namespace tavrix
