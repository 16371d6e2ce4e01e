// The texts shown on a window's overlays (toasts and the like), for tests that look for a toast.
#pragma once

#include <platform/ui/view.h>
#include <platform/ui/window.h>

#include <functional>
#include <string>
#include <vector>

// Every label's text on the overlays, depth first.
inline std::vector<std::string> overlayTexts(const platform::ui::Window &window)
{
    std::vector<std::string> out;
    std::function<void(const platform::ui::View &)> walk = [&](const platform::ui::View &v) {
        if (auto *label = dynamic_cast<const platform::ui::Label *>(&v))
            out.push_back(label->text);
        for (const auto &child : v.subviews())
            walk(*child);
    };
    for (const auto &overlay : window.overlays())
        walk(*overlay);
    return out;
}
