// What the window looks for in the screen model (see window_views.h).
#include "window_views.h"

#include <platform/ui/widgets.h>

#include <functional>

namespace tavrix {
using namespace platform::ui;

// Returns the literal "none" when the window has no top screen, so callers always get a printable
// id.
std::string topScreenId(Window &window)
{
    auto top = window.topScreen();
    return top ? top->screenId() : std::string("none");
}

std::shared_ptr<View> findView(Window &window, const std::string &id)
{
    // Searches one screen. A screen it presents lies over it, so that screen's views win. A
    // navigation container is searched only through its top screen: the container's own view is
    // never looked at, and the top screen's left bar button is checked before that screen's views.
    // Returns null for a null screen.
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
    // Overlays go first, newest first. An id shown both in an overlay and in a screen beneath it
    // resolves to the overlay's view.
    for (auto it = window.overlays().rbegin(); it != window.overlays().rend(); ++it)
        if (auto v = (*it)->findById(id))
            return v;
    return inScreen(window.rootScreen());
}

bool slideRunning(Window &window)
{
    std::function<bool(const std::shared_ptr<Screen> &)> sliding = [&](const std::shared_ptr<Screen> &screen) {
        if (!screen)
            return false;
        // A container counts as sliding while its own slide runs, or while any container below its
        // top screen slides. The chain of presented screens is then checked the same way, so a
        // slide anywhere in the window is found.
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

std::shared_ptr<View> backButtonOf(Window &window, bool faded)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded() || top->isTransitioning())
        return nullptr;
    // A view counts as shown only if it and every superview are not hidden and take interaction.
    // Without `faded`, each must also have an alpha above 0. With `faded`, alpha is ignored, so a
    // bar that faded out still gives its button.
    auto shown = [faded](const View *v) {
        for (; v; v = v->superview())
            if (v->hidden() || (!faded && v->alpha() <= 0) || !v->userInteractionEnabled())
                return false;
        return true;
    };
    if (auto left = top->navigationItem().leftButton; left && shown(left.get()))
        return left;
    // The share sheet stands in for the system's sheet, which Escape closes; an edit mode's
    // Cancel (the camera library's, shown where its back button was) is its way back, and so is
    // the connecting screen's Quit.
    auto isBack = [](const std::string &id) {
        // The length test means a bare suffix is no match: "_back" (5) fails, "x_back" (6)
        // matches. The literal ids "back" and "share.cancel" match without it.
        return id == "back" || id == "share.cancel" ||
               (id.size() > 5 && (id.ends_with("_back") || id.ends_with(".back") || id.ends_with("_edit_cancel") ||
                                  id.ends_with("_quit")));
    };
    std::function<std::shared_ptr<View>(const std::shared_ptr<View> &)> walk =
        [&](const std::shared_ptr<View> &v) -> std::shared_ptr<View> {
        if (!v || v->hidden())
            return nullptr;
        // Depth first in subview order, and the first match wins. A hidden view cuts off its whole
        // subtree before any of its children is looked at.
        if (std::dynamic_pointer_cast<Button>(v) && isBack(v->id()) && shown(v.get()))
            return v;
        for (const auto &child : v->subviews())
            if (auto found = walk(child))
                return found;
        return nullptr;
    };
    return walk(top->view());
}

std::optional<Point> backControl(Window &window)
{
    auto back = backButtonOf(window, false);
    if (!back)
        return std::nullopt;
    auto top = window.topScreen();
    // The bar's left button is placed from its size alone. For example, a 44 x 44 button gives
    // (22, 42).
    if (back == top->navigationItem().leftButton)
        return Point{back->frame().width() / 2, 20 + back->frame().height() / 2};  // where the bar draws it
    Point centre{back->frame().midX(), back->frame().midY()};
    // Adds each ancestor's origin, the root's included, to turn the button's centre into window
    // points. For example, mid (30, 10) inside a view at (0, 64) under a root at (0, 0) gives (30,
    // 74).
    for (View *p = back->superview(); p; p = p->superview())
        centre.x += p->frame().x(), centre.y += p->frame().y();
    return centre;
}

std::shared_ptr<View> progressBoxOf(Window &window)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded())
        return nullptr;
    std::function<std::shared_ptr<View>(const std::shared_ptr<View> &)> walk =
        [&](const std::shared_ptr<View> &v) -> std::shared_ptr<View> {
        // Views with alpha at or below 0.01 are skipped with their subtrees, so a box that has
        // almost faded out no longer counts. Subviews are walked last first, so the box drawn on
        // top is found first.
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
        // While the container slides, either screen of the slide counts. Otherwise only its top
        // screen counts.
        if (auto running = nav->running()) {
            if (coveredByGl(running->from) || coveredByGl(running->to))
                return true;
        } else if (auto top = nav->topScreen(); top && coveredByGl(top)) {
            return true;
        }
    }
    // A screen presented over this one is checked last, recursively. A null or unloaded screen
    // ends the chain with false.
    return coveredByGl(screen->presentedScreen());
}

std::optional<GlViewAt> topGlView(Window &window, bool beneath)
{
    auto top = window.topScreen();
    if (!top || !top->isViewLoaded() || top->isTransitioning())
        return std::nullopt;
    std::function<std::optional<GlViewAt>(const std::shared_ptr<View> &, double, double)> walk =
        [&](const std::shared_ptr<View> &v, double x, double y) -> std::optional<GlViewAt> {
        if (!v || v->hidden())
            return std::nullopt;
        // `x`, `y` are the parent's origin in window points. Adding each frame's origin gives the
        // GL view's frame in window coordinates.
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
        // The owner is the root view of the screen where the GL view was found, not the GL view's
        // direct superview.
        found->owner = top->view();
        return found;
    }
    if (!beneath)
        return std::nullopt;
    // Walks down the presenting chain, using a navigation container's top screen in its place. The
    // first screen that is unloaded or transitioning ends the search with none, rather than
    // looking further down.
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

// Hidden views, nearly transparent ones (alpha at or below 0.01) and non-interactive ones are
// never hit, and neither is anything inside them. `x`, `y` is the parent's origin in window
// points.
View *viewAt(const std::shared_ptr<View> &v, Point p, double x, double y)
{
    if (!v || v->hidden() || v->alpha() <= 0.01 || !v->userInteractionEnabled())
        return nullptr;
    if (auto *spinner = dynamic_cast<const Spinner *>(v.get()); spinner && !spinner->animating)
        return nullptr;
    Rect f = makeRect(x + v->frame().x(), y + v->frame().y(), v->frame().width(), v->frame().height());
    if (!f.contains(p))
        return nullptr;
    // Last subviews first, since they lie on top. When no child takes the point, the view itself
    // is the hit, so a container's empty area returns the container.
    for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it)
        if (View *hit = viewAt(*it, p, f.x(), f.y()))
            return hit;
    return v.get();
}

}  // namespace tavrix
