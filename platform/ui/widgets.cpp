// Text measuring, progress box, tables and grids, page container, storyboards.
#include <platform/ui/widgets.h>

#include <platform/log.h>
#include <platform/ui/window.h>

#include <map>
#include <mutex>
#include <sstream>

namespace platform::ui {

// ---- Text measuring ----

Size EstimatingMeasurer::measure(const std::string &text, double fontSize, bool bold, double maxWidth)
{
    double advance = fontSize * (bold ? 0.6 : 0.55);
    double lineHeight = fontSize * 1.2;
    auto width = [&](const std::string &s) {
        std::size_t chars = 0;
        for (unsigned char c : s)
            chars += (c & 0xC0) != 0x80;  // count code points, not bytes
        return static_cast<double>(chars) * advance;
    };
    double widest = 0;
    int lines = 0;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word, line;
        ++lines;
        while (words >> word) {
            std::string candidate = line.empty() ? word : line + " " + word;
            if (!line.empty() && width(candidate) > maxWidth) {
                widest = std::max(widest, width(line));
                ++lines;
                line = word;
            } else {
                line = candidate;
            }
        }
        widest = std::max(widest, std::min(width(line), maxWidth));
    }
    if (lines == 0)
        lines = 1;
    return {std::min(widest, maxWidth), lines * lineHeight};
}

namespace {

std::mutex gMeasurerMutex;  // guards gMeasurer
std::shared_ptr<TextMeasurer> gMeasurer;

}  // namespace

TextMeasurer &ToastCenter::measurer()
{
    std::lock_guard lock(gMeasurerMutex);
    if (!gMeasurer)
        gMeasurer = std::make_shared<EstimatingMeasurer>();
    return *gMeasurer;
}

void ToastCenter::setMeasurer(std::shared_ptr<TextMeasurer> measurer)
{
    std::lock_guard lock(gMeasurerMutex);
    gMeasurer = std::move(measurer);
}

// ---- Progress box ----

ProgressView::ProgressView(std::string id) : View(std::move(id), makeRect(0, 0, 280, 150))
{
    setBackgroundColor({0.15, 0.15, 0.15, 0.9});
    layer().cornerRadius = 8;
    titleLabel = std::make_shared<Label>(this->id() + ".title", makeRect(10, 10, 260, 24));
    titleLabel->alignment = TextAlignment::Center;
    titleLabel->textColor = Color::white();
    percentLabel = std::make_shared<Label>(this->id() + ".percent", makeRect(10, 40, 260, 20));
    percentLabel->alignment = TextAlignment::Center;
    percentLabel->textColor = Color::white();
    progressBar = std::make_shared<ProgressBar>(this->id() + ".bar", makeRect(20, 70, 240, 8));
    cancelButton = std::make_shared<Button>(this->id() + ".cancel", makeRect(90, 100, 100, 36));
    addSubview(titleLabel);
    addSubview(percentLabel);
    addSubview(progressBar);
    addSubview(cancelButton);
}

// ---- Table and grid ----

void Table::select(int row)
{
    if (row < 0 || row >= rowCount() || !didSelect)
        return;
    didSelect(row);
}

void Grid::select(int section, int item)
{
    if (!numberOfSections || !itemsInSection || section < 0 || section >= numberOfSections() || item < 0 ||
        item >= itemsInSection(section) || !didSelect)
        return;
    didSelect(section, item);
}

// ---- Page container ----

PageContainer::PageContainer(std::string id) : Screen(std::move(id))
{
}

void PageContainer::loadView()
{
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    auto root = std::make_shared<View>(screenId(), Rect{{0, 0}, size});
    scroll_ = std::make_shared<ScrollView>(screenId() + ".scroll", Rect{{0, 0}, size});
    scroll_->contentSize = {size.width * 3, size.height};
    root->addSubview(scroll_);
    setView(root);
}

std::shared_ptr<Screen> PageContainer::visibleScreen()
{
    return page_ ? page_->visibleScreen() : shared_from_this();
}

void PageContainer::forwardLifecycle(LifecycleEvent e, bool animated)
{
    if (e == LifecycleEvent::DidAppear)
        appeared_ = true;
    if (e == LifecycleEvent::DidDisappear)
        appeared_ = false;
    if (page_)
        page_->sendLifecycle(e, animated);
}

void PageContainer::setPage(std::shared_ptr<Screen> page, Direction, bool animated)
{
    if (!page || page == page_)
        return;
    view();
    std::shared_ptr<Screen> old = page_;
    page->view();
    if (appeared_ && old)
        old->sendLifecycle(LifecycleEvent::WillDisappear, animated);
    if (appeared_)
        page->sendLifecycle(LifecycleEvent::WillAppear, animated);
    if (old)
        old->view()->removeFromSuperview();
    page_ = page;
    scroll_->addSubview(page->view());
    if (appeared_ && old)
        old->sendLifecycle(LifecycleEvent::DidDisappear, animated);
    if (appeared_)
        page->sendLifecycle(LifecycleEvent::DidAppear, animated);
}

bool PageContainer::swipe(Direction direction)
{
    if (!page_ || !scroll_ || !scroll_->scrollEnabled)
        return false;
    PageSource &source = direction == Direction::Forward ? pageAfter : pageBefore;
    std::shared_ptr<Screen> next = source ? source(page_) : nullptr;
    if (!next)
        return false;
    setPage(next, direction, true);
    return true;
}

// ---- Storyboards ----

namespace {

std::mutex gBoardsMutex;  // guards the three maps
std::map<std::pair<std::string, std::string>, Storyboard::ScreenFactory> gScreens;
std::map<std::string, std::string> gInitial;
std::map<std::string, Storyboard::ViewFactory> gNibs;

}  // namespace

void Storyboard::registerScreen(const std::string &storyboard, const std::string &id, ScreenFactory factory)
{
    std::lock_guard lock(gBoardsMutex);
    gScreens[{storyboard, id}] = std::move(factory);
}

void Storyboard::setInitial(const std::string &storyboard, const std::string &id)
{
    std::lock_guard lock(gBoardsMutex);
    gInitial[storyboard] = id;
}

std::shared_ptr<Screen> Storyboard::instantiate(const std::string &storyboard, const std::string &id)
{
    ScreenFactory factory;
    {
        std::lock_guard lock(gBoardsMutex);
        auto it = gScreens.find({storyboard, id});
        if (it != gScreens.end())
            factory = it->second;
    }
    if (!factory) {
        logLine("storyboard %s has no screen %s", storyboard.c_str(), id.c_str());
        return nullptr;
    }
    return factory();
}

std::shared_ptr<Screen> Storyboard::instantiateInitial(const std::string &storyboard)
{
    std::string id;
    {
        std::lock_guard lock(gBoardsMutex);
        auto it = gInitial.find(storyboard);
        if (it != gInitial.end())
            id = it->second;
    }
    if (id.empty()) {
        logLine("storyboard %s has no initial screen", storyboard.c_str());
        return nullptr;
    }
    return instantiate(storyboard, id);
}

void Storyboard::registerNib(const std::string &name, ViewFactory factory)
{
    std::lock_guard lock(gBoardsMutex);
    gNibs[name] = std::move(factory);
}

std::shared_ptr<View> Storyboard::loadNib(const std::string &name)
{
    ViewFactory factory;
    {
        std::lock_guard lock(gBoardsMutex);
        auto it = gNibs.find(name);
        if (it != gNibs.end())
            factory = it->second;
    }
    if (!factory) {
        logLine("no interface file %s", name.c_str());
        return nullptr;
    }
    return factory();
}

}  // namespace platform::ui
