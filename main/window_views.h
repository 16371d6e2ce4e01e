// What the window looks for in the screen model: a view by its id, the back button, a progress
// box, the GL view of the screen on top, the view under a point, a slide between screens.
// Main thread only, as the screen model is.
#pragma once

#include <platform/ui/gl_view.h>
#include <platform/ui/window.h>

#include <memory>
#include <optional>
#include <string>

namespace tavrix {

// The id of the screen on top, or "none".
std::string topScreenId(platform::ui::Window &window);

// Every view of the window, for script taps: the screens and the overlays.
std::shared_ptr<platform::ui::View> findView(platform::ui::Window &window, const std::string &id);

// Whether a navigation container of the window slides between two of its screens: during the
// slide the screens are drawn moving, so a click aimed at where a control rests misses it.
bool slideRunning(platform::ui::Window &window);

// Escape on a screen with a back button: the button the user would click to go back (the
// navigation bar's left button, else a shown button named "back" or "..._back", or the share
// sheet's Cancel), or null. `faded`: also one whose bar has faded out (a panorama's bars hide
// themselves a while after a tap; Escape still goes back).
std::shared_ptr<platform::ui::View> backButtonOf(platform::ui::Window &window, bool faded);

// The centre, in window points, of the back button Escape clicks (backButtonOf), or none.
std::optional<platform::ui::Point> backControl(platform::ui::Window &window);

// The progress box shown on the screen the user sees (a download's, a delete's), or null: it
// is modal, as an alert is.
std::shared_ptr<platform::ui::View> progressBoxOf(platform::ui::Window &window);

// Whether `view`, shown, is a GL view or holds one among its shown views.
bool hasGlView(const std::shared_ptr<platform::ui::View> &view);

// Whether a GL screen lies over everything `screen` shows: its own GL view, its container's
// shown screen's (or, while the container slides, either screen of the slide's), or one
// presented over either.
bool coveredByGl(const std::shared_ptr<platform::ui::Screen> &screen);

// The first GL view of the screen the user sees, with its frame in window points.
struct GlViewAt {
    std::shared_ptr<platform::ui::GlView> view;
    platform::ui::Rect frame;
    std::shared_ptr<platform::ui::View> owner;  // the screen's root view: it holds the recognisers
};

// `beneath`: also the GL view of a screen under the top one, which presented it (a share sheet
// over the export screen): its panorama still shows around the sheet.
std::optional<GlViewAt> topGlView(platform::ui::Window &window, bool beneath = false);

// The deepest visible view under a point (later subviews lie on top), for the recognisers'
// delegates: a press on a button is no press on the panorama. A stopped spinner draws nothing and
// is no more in the way than a hidden view: the browsers keep theirs stopped over the middle of
// the panorama, where a drag must still turn it.
platform::ui::View *viewAt(const std::shared_ptr<platform::ui::View> &v, platform::ui::Point p, double x, double y);

}  // namespace tavrix
