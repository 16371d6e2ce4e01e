// The upload screens' form.
#include <export/publish/upload_form.h>

#include <platform/strings.h>

namespace tavrix {
using namespace platform::ui;

UploadForm UploadForm::build(View &root, const std::string &prefix, double top)
{
    // Every control is inset 16 on both sides, so a root 375 wide gives controls 343 wide.
    double width = root.frame().width();
    UploadForm form;
    // Controls stack down from `top`: the title label at 0, its field at 28, the description label
    // at 76, its 120-tall field at 104, and the button at 240, which ends at top+284. Identifiers
    // are `prefix` plus a fixed suffix.
    form.titleLabel = std::make_shared<Label>(prefix + ".titleLabel", makeRect(16, top, width - 32, 24));
    form.titleLabel->text = platform::L("title_str");
    form.titleField = std::make_shared<TextField>(prefix + ".titleField", makeRect(16, top + 28, width - 32, 36));
    form.desLabel = std::make_shared<Label>(prefix + ".desLabel", makeRect(16, top + 76, width - 32, 24));
    form.desLabel->text = platform::L("des_str");
    form.desField = std::make_shared<TextField>(prefix + ".desField", makeRect(16, top + 104, width - 32, 120));
    form.uploadButton = std::make_shared<Button>(prefix + ".upload", makeRect(16, top + 240, width - 32, 44));
    form.uploadButton->title = platform::L("upload_str");
    form.uploadButton->bold = true;
    form.uploadButton->setBackgroundColor({0.1, 0.45, 0.9, 1});
    form.uploadButton->layer().cornerRadius = 6;
    for (auto view : std::initializer_list<std::shared_ptr<View>>{form.titleLabel, form.titleField, form.desLabel,
                                                                  form.desField, form.uploadButton})
        root.addSubview(view);
    return form;
}

bool UploadForm::textViewShouldChange(const std::string &replacement)
{
    // A newline is never inserted. It only ends editing, dropping keyboard ownership when the
    // description owns it.
    if (replacement == "\n") {
        if (keyboardOwner == "desc")
            keyboardOwner.clear();
        return false;
    }
    return true;
}

}  // namespace tavrix
