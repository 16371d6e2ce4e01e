// The form the upload screens share: title and description with their labels, the keyboard's
// owner, and the description's rule that a line break closes the keyboard.
#pragma once

#include <platform/ui/view.h>

#include <memory>
#include <string>

namespace tavrix {

struct UploadForm {
    /// Builds the form into `root` below `top` points.
    static UploadForm build(platform::ui::View &root, const std::string &prefix, double top);

    std::shared_ptr<platform::ui::Label> titleLabel;
    std::shared_ptr<platform::ui::TextField> titleField;
    std::shared_ptr<platform::ui::Label> desLabel;
    std::shared_ptr<platform::ui::TextField> desField;  // several lines
    std::shared_ptr<platform::ui::Button> uploadButton;

    /// Which field has the keyboard: "title", "desc" or "".
    std::string keyboardOwner;
    void resignAll() { keyboardOwner.clear(); }
    /// The title field's return key: the description takes the keyboard.
    void titleFieldAction() { keyboardOwner = "desc"; }
    /// A replacement of exactly "\n" closes the keyboard and is refused; anything else is taken.
    bool textViewShouldChange(const std::string &replacement);
};

}  // namespace tavrix
