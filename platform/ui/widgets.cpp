// Text measuring, progress box, tables and grids, page container, storyboards.
#include <platform/ui/widgets.h>

#include <platform/log.h>
#include <platform/services.h>
#include <platform/ui/window.h>
#include <platform/utf8.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::ui {

// ---- Text measuring ----

Size EstimatingMeasurer::measure(const std::string &text, double fontSize, bool bold, double maxWidth)
{
    double advance = fontSize * (bold ? 0.6 : 0.55);
    double lineHeight = fontSize * 1.2;
    // Width is the count of bytes that are not UTF-8 continuation bytes, times the advance. A
    // multi-byte character therefore counts once.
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
    // Each newline-separated paragraph starts at least one line, even an empty one. Words are
    // packed greedily, and a word wider than maxWidth is never broken: it stays alone on its line.
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word, line;
        ++lines;
        while (words >> word) {
            std::string candidate = line.empty() ? word : line + " " + word;
            // The first word of a line is always taken, even when it alone is too wide, so a wrap
            // never leaves an empty line behind.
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
    // Empty text runs no paragraph at all, yet it still measures one line tall: "" at size 10
    // gives {0, 12}.
    if (lines == 0)
        lines = 1;
    // Worked case: "ab cd" at size 10, regular, maxWidth 20. The advance is 5.5, "ab" is 11 and
    // "ab cd" is 27.5, which is over 20. So "cd" wraps and the result is {11, 24}.
    return {std::min(widest, maxWidth), lines * lineHeight};
}

namespace {

// Three full stops: the window's fonts carry only the Latin-1 range, without the one-character
// ellipsis.
constexpr std::string_view kEllipsis = "...";

// The length in bytes of the longest start of `text`, cut at a character boundary, that fits
// `width` with `tail` after it; 0 when not even one character does.
std::size_t fittingStart(const std::string &text, std::string_view tail, double width,
                         const std::function<double(const std::string &)> &widthOf)
{
    // cuts[k] is the byte end of the first k+1 characters. A sequence length of 0 counts as one
    // byte, and one past the end is clamped. The loop therefore always advances, and the last cut
    // is text.size().
    std::vector<std::size_t> cuts;  // character boundaries after the first character
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, utf8SequenceLength(text, at));
        at = std::min(text.size(), at + n);
        cuts.push_back(at);
    }
    // Widths grow with the cut: the longest cut that fits, by halving.
    std::size_t lo = 0, hi = cuts.size();  // cuts[0, lo) fit; cuts[hi, end) do not
    // The binary search relies on widthOf never shrinking as the cut grows. For "abc" the cuts are
    // {1, 2, 3}. If only "ab" plus the tail fits, lo ends at 2 and the result is cuts[1], which is
    // 2.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (widthOf(text.substr(0, cuts[mid]).append(tail)) <= width)
            lo = mid + 1;
        else
            hi = mid;
    }
    // When lo is 0, not even the first character fits with the tail.
    return lo == 0 ? 0 : cuts[lo - 1];
}

// `text` cut at a character boundary to the longest start that fits `width` with the ellipsis
// after it (the ellipsis alone when not even one character does).
std::string elide(const std::string &text, double width, const std::function<double(const std::string &)> &widthOf)
{
    // Text that already fits comes back unchanged, with no ellipsis.
    if (widthOf(text) <= width)
        return text;
    std::string kept = text.substr(0, fittingStart(text, kEllipsis, width, widthOf));
    // Trailing spaces are dropped so the ellipsis does not follow a gap. When no character fits,
    // the result is the ellipsis alone, which may itself be wider than width.
    while (!kept.empty() && kept.back() == ' ')
        kept.pop_back();
    return kept.append(kEllipsis);
}

}  // namespace

// Lines are wrapped to width as measured by widthOf, and maxLines 0 means no limit. Under a limit,
// text left over makes the last line end in the ellipsis.
std::vector<std::string> labelLines(const std::string &text, double width, int maxLines,
                                    const std::function<double(const std::string &)> &widthOf)
{
    std::vector<std::string> lines;
    bool cut = false;  // text left over past the last line allowed
    // full() can only be true when a limit is set and that many lines are already out.
    auto full = [&] { return maxLines > 0 && static_cast<int>(lines.size()) >= maxLines; };
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (!cut && std::getline(paragraphs, paragraph)) {
        // A paragraph that starts after the limit is reached marks the text as cut, without taking
        // any of its words.
        if (full()) {
            cut = true;
            break;
        }
        std::istringstream words(paragraph);
        std::string word, line;
        while (words >> word) {
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (widthOf(candidate) <= width) {
                line = candidate;
                continue;
            }
            // The line being flushed can be wider than width only when it holds a single overlong
            // word kept under a line limit; elide then shortens that word.
            if (!line.empty()) {
                lines.push_back(elide(line, width, widthOf));
                line.clear();
                // When the flush reaches the limit, the pending word and the rest of the paragraph
                // are dropped, and cut is recorded.
                if (full()) {
                    cut = true;
                    break;
                }
            }
            // With any number of lines a word wider than one is broken between characters, as
            // the platform's word wrap does; with a limit it is cut short where it ends.
            while (maxLines == 0 && widthOf(word) > width) {
                // The max with 1 makes progress when not even one character fits, putting that
                // character on a line of its own. For "abcdefg" with room for three characters,
                // the lines are "abc" and "def", and "g" becomes the open line.
                const std::size_t n = std::max<std::size_t>(1, fittingStart(word, {}, width, widthOf));
                lines.push_back(word.substr(0, n));
                word.erase(0, n);
            }
            line = word;
        }
        // The open line is pushed even when empty, so an empty paragraph yields an empty line.
        if (!cut)
            lines.push_back(elide(line, width, widthOf));
    }
    // On a cut, the last line gets the ellipsis and is elided back to width, unless it already
    // ends in one. For example, "hello" with room for 6 characters becomes "hel...".
    if (cut && !lines.empty()) {
        std::string &last = lines.back();
        if (!last.ends_with(kEllipsis))
            last = elide(std::string(last).append(kEllipsis), width, widthOf);
    }
    return lines;
}

// The shared measurer comes from Services. The call passes a fallback that makes an
// EstimatingMeasurer.
std::shared_ptr<TextMeasurer> ToastCenter::measurer()
{
    return Services::resolve(&Services::textMeasurer,
                             []() -> std::shared_ptr<TextMeasurer> { return std::make_shared<EstimatingMeasurer>(); });
}

// ---- Progress box ----

ProgressView::ProgressView(std::string id) : View(std::move(id), makeRect(0, 0, 280, 150))
{
    // The box is a fixed 280 by 150 with rounded corners. The title, percent, bar and cancel
    // button stack from top to bottom, each named after this view's id.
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
    // Rows out of range, and any selection when no handler is set, are ignored.
    if (row < 0 || row >= rowCount() || !didSelect)
        return;
    didSelect(row);
}

double Table::scrollOffset() const
{
    // most is the largest offset, the one where the last row ends at the bottom edge. With 10 rows
    // of 44 in a frame 300 tall it is 440 - 300 = 140. Content shorter than the frame gives 0.
    const double most = std::max(0.0, rowCount() * rowHeight - frame().height());
    // The stored offset is clamped when read, and a NaN or infinite value reads as 0. A stored
    // value left out of range after the rows change therefore still reads as a valid offset.
    return std::clamp(std::isfinite(offset_) ? offset_ : 0.0, 0.0, most);
}

void Table::scrollBy(double dy)
{
    // The step starts from the clamped offset, so it does not start from an out-of-range value;
    // the second line clamps the sum. A non-finite dy moves nothing.
    offset_ = scrollOffset() + (std::isfinite(dy) ? dy : 0.0);
    offset_ = scrollOffset();
}

void Table::scrollToRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // The scroll moves only as far as needed to show the row. With rowHeight 44, a frame 300 tall
    // and offset 0, row 8 spans 352 to 396, so the offset becomes 96.
    const double top = row * rowHeight, bottom = top + rowHeight, shown = scrollOffset();
    if (top < shown)
        offset_ = top;
    else if (bottom > shown + frame().height())
        offset_ = bottom - frame().height();
    offset_ = scrollOffset();
}

void Table::registerNib(const std::string &nib, const std::string &reuseIdentifier)
{
    // Registering again under the same identifier replaces the nib.
    nibs_[reuseIdentifier] = nib;
}

std::shared_ptr<View> Table::dequeueReusableCell(const std::string &reuseIdentifier, int row)
{
    // Cells are cached per identifier and row, so the same pair returns the same view each time. A
    // failed load is not cached, so the next call tries again.
    auto key = std::make_pair(reuseIdentifier, row);
    if (auto it = cells_.find(key); it != cells_.end())
        return it->second;
    auto nib = nibs_.find(reuseIdentifier);
    if (nib == nibs_.end())
        return nullptr;
    auto cell = Storyboard::loadNib(nib->second);
    if (cell)
        cells_[key] = cell;
    return cell;
}

void Table::commitDeleteRow(int row)
{
    // Deletion needs the commit handler, plus the approval of canEditRow when that callback is
    // set.
    if (row < 0 || row >= rowCount() || !commitDelete || (canEditRow && !canEditRow(row)))
        return;
    commitDelete(row);
}

void Grid::select(int section, int item)
{
    // Both data-source callbacks must be set; without either, nothing is selected.
    if (!numberOfSections || !itemsInSection || section < 0 || section >= numberOfSections() || item < 0 ||
        item >= itemsInSection(section) || !didSelect)
        return;
    didSelect(section, item);
}

void Grid::reloadData()
{
    // All shown cells and headers go back to their pools and the subviews are rebuilt empty, so
    // the next layoutVisible asks the data source for every view again.
    ++reloads;
    recycle(cells_, false);
    recycle(headers_, true);
    rebuildSubviews();
    // Items taken off the end leave the content shorter: the offset comes back within it rather
    // than showing blank rows until the next scroll.
    setContentOffset(offset_);
}

void Grid::registerCell(const std::string &reuseIdentifier, ViewFactory factory)
{
    // A later factory under the same identifier replaces the earlier one.
    cellFactories_[reuseIdentifier] = std::move(factory);
}

void Grid::registerHeader(const std::string &reuseIdentifier, ViewFactory factory)
{
    headerFactories_[reuseIdentifier] = std::move(factory);
}

namespace {

// A pooled view is reused last-in first-out; otherwise the factory makes a new one. An identifier
// with no factory logs and yields null, and pool[id] leaves an empty list entry behind for it.
std::shared_ptr<View> takeFromPool(std::map<std::string, std::vector<std::shared_ptr<View>>> &pool,
                                   const std::map<std::string, Grid::ViewFactory> &factories, const std::string &id)
{
    auto &list = pool[id];
    if (!list.empty()) {
        auto view = std::move(list.back());
        list.pop_back();
        return view;
    }
    auto factory = factories.find(id);
    if (factory == factories.end() || !factory->second) {
        logLine("grid: no view registered as %s", id.c_str());
        return nullptr;
    }
    return factory->second();
}

}  // namespace

std::shared_ptr<View> Grid::dequeueCell(const std::string &reuseIdentifier)
{
    // The identifier is remembered so that layoutVisible can file whatever the data source returns
    // under it, and recycle can later send the view back to the matching pool.
    lastDequeued_ = reuseIdentifier;
    return takeFromPool(cellPool_, cellFactories_, reuseIdentifier);
}

std::shared_ptr<View> Grid::dequeueHeader(const std::string &reuseIdentifier)
{
    lastDequeued_ = reuseIdentifier;
    return takeFromPool(headerPool_, headerFactories_, reuseIdentifier);
}

// Placements are in content coordinates. A header is item -1 and spans the full width; cells share
// one fixed size in a row-major grid.
std::vector<Grid::Placement> Grid::layoutAll() const
{
    std::vector<Placement> out;
    const int sections = numberOfSections ? numberOfSections() : 0;
    const double width = frame().width();
    const double inner = width - sectionInsets.left - sectionInsets.right;
    // Sizes are held at 1 or more so the column division never divides by zero.
    const double cw = std::max(1.0, cellSize.width), ch = std::max(1.0, cellSize.height);
    // Columns that fit (a hair of slack for sizes like 220.67 x 3), the spare width between them.
    const int columns = std::max(1, static_cast<int>(std::floor((inner + 0.01) / cw)));
    // For example, with inner 300 and cw 90 there are 3 columns and a gap of (300 - 270) / 2 = 15,
    // putting cells at left + 0, 105 and 210. A gap made negative by the slack is held at 0.
    const double gap = columns > 1 ? std::max(0.0, (inner - columns * cw) / (columns - 1)) : 0;
    double y = 0;
    for (int s = 0; s < sections; ++s) {
        if (headerHeight > 0) {
            out.push_back({s, -1, makeRect(0, y, width, headerHeight)});
            y += headerHeight;
        }
        y += sectionInsets.top;
        const int items = itemsInSection ? std::max(0, itemsInSection(s)) : 0;
        for (int i = 0; i < items; ++i) {
            const int row = i / columns, column = i % columns;
            out.push_back({s, i, makeRect(sectionInsets.left + column * (cw + gap), y + row * (ch + lineSpacing), cw, ch)});
        }
        if (items > 0) {
            // The row count rounds up: 7 items in 3 columns make 3 rows, 3 * ch + 2 * lineSpacing
            // tall.
            const int rows = (items + columns - 1) / columns;
            y += rows * ch + (rows - 1) * lineSpacing;
        }
        y += sectionInsets.bottom;
    }
    return out;
}

double Grid::contentHeight() const
{
    double bottom = 0;
    for (const auto &p : layoutAll())
        bottom = std::max(bottom, p.frame.y() + p.frame.height());
    // When at least one section exists, one bottom inset is added below the lowest frame.
    return bottom + (numberOfSections && numberOfSections() > 0 ? sectionInsets.bottom : 0);
}

void Grid::setContentOffset(Point offset)
{
    // The vertical offset is clamped to between 0 and the content height less the frame height,
    // and x is always 0.
    const double limit = std::max(0.0, contentHeight() - frame().height());
    offset_ = {0, std::clamp(offset.y, 0.0, limit)};
}

void Grid::recycle(std::map<Key, std::pair<std::string, std::shared_ptr<View>>> &shown, bool headers)
{
    // Each view goes to the pool of the identifier it was dequeued with. Entries without a view
    // are skipped.
    auto &pool = headers ? headerPool_ : cellPool_;
    for (auto &[key, entry] : shown)
        if (entry.second)
            pool[entry.first].push_back(std::move(entry.second));
    shown.clear();
}

void Grid::layoutVisible()
{
    // movedAtLastLayout_ records whether the offset changed since the previous layout.
    movedAtLastLayout_ = offset_.y != laidOutOffsetY_;
    laidOutOffsetY_ = offset_.y;
    const double top = offset_.y, bottom = offset_.y + frame().height();
    std::map<Key, std::pair<std::string, std::shared_ptr<View>>> cells, headers;
    std::vector<std::pair<Placement, bool>> wanted;
    const std::vector<Placement> all = layoutAll();
    std::map<Key, Rect> frames;
    for (const Placement &p : all) {
        // Only placements overlapping the span from top to bottom count; one that merely touches
        // an edge is skipped.
        if (p.frame.y() + p.frame.height() <= top || p.frame.y() >= bottom)
            continue;
        frames[{p.section, p.item}] = p.frame;
        auto &from = p.item < 0 ? headers_ : cells_;
        auto &to = p.item < 0 ? headers : cells;
        // A view already shown at the same key is kept, and the data source is not asked again.
        if (auto it = from.find({p.section, p.item}); it != from.end()) {
            to[{p.section, p.item}] = std::move(it->second);
            from.erase(it);
        } else {
            wanted.emplace_back(p, true);
        }
    }
    // What left the view goes back to the pools before new views are asked for.
    recycle(cells_, false);
    recycle(headers_, true);
    cells_ = std::move(cells);
    headers_ = std::move(headers);
    for (const auto &[p, unused] : wanted) {
        (void)unused;
        // A view returned without a dequeue call is filed under an empty identifier, which decides
        // the pool it is recycled to.
        lastDequeued_.clear();
        std::shared_ptr<View> view;
        if (p.item < 0) {
            if (headerForSection)
                view = headerForSection(p.section);
            // When the callback returns null, the slot stays empty and is asked for again on the
            // next layout.
            if (view)
                headers_[{p.section, p.item}] = {lastDequeued_, view};
        } else {
            if (cellForItem)
                view = cellForItem(p.section, p.item);
            if (view)
                cells_[{p.section, p.item}] = {lastDequeued_, view};
        }
    }
    for (auto *shown : {&cells_, &headers_})
        for (auto &[key, entry] : *shown) {
            // Every shown key got its frame earlier in this pass. Subtracting the offset turns
            // content coordinates into the grid's own.
            Rect f = frames[key];
            f.origin.y -= offset_.y;
            entry.second->setFrame(f);
        }
    rebuildSubviews();
}

void Grid::rebuildSubviews()
{
    // Every subview is detached, including any not held in cells_ or headers_. Only the shown
    // cells are then added back, followed by the shown headers.
    std::vector<std::shared_ptr<View>> keep(subviews().begin(), subviews().end());
    for (auto &v : keep)
        v->removeFromSuperview();
    for (auto *shown : {&cells_, &headers_})
        for (auto &[key, entry] : *shown)
            addSubview(entry.second);
}

std::shared_ptr<View> Grid::visibleCell(int section, int item) const
{
    auto it = cells_.find({section, item});
    return it == cells_.end() ? nullptr : it->second.second;
}

std::vector<std::shared_ptr<View>> Grid::visibleCells() const
{
    std::vector<std::shared_ptr<View>> out;
    for (const auto &[key, entry] : cells_)
        out.push_back(entry.second);
    return out;
}

bool Grid::tapAt(Point point)
{
    // The tap moves into content coordinates and only cells are tested. The result is true for a
    // hit even when select then ignores it.
    const Point content{point.x, point.y + offset_.y};
    for (const Placement &p : layoutAll())
        if (p.item >= 0 && p.frame.contains(content)) {
            select(p.section, p.item);
            return true;
        }
    return false;
}

void Grid::beginDrag()
{
    // A second begin while dragging is ignored, so willBeginDragging fires once per drag.
    if (dragging_)
        return;
    dragging_ = true;
    decelerating_ = false;
    if (willBeginDragging)
        willBeginDragging();
}

void Grid::dragBy(double dy)
{
    setContentOffset({0, offset_.y + dy});
}

void Grid::endDrag(double velocity)
{
    if (!dragging_)
        return;
    dragging_ = false;
    // Only speeds above 60 in size start a glide, and the glide is a fifth of the velocity: 300
    // gives a glide of 60.
    decelerating_ = std::fabs(velocity) > 60;
    glide_ = decelerating_ ? velocity / 5 : 0;
    if (didEndDragging)
        didEndDragging(decelerating_);
}

void Grid::decelerationEnded()
{
    if (!decelerating_)
        return;
    decelerating_ = false;
    // The glide is applied in one step when deceleration ends, clamped like any other offset.
    setContentOffset({0, offset_.y + glide_});
    glide_ = 0;
    if (didEndDecelerating)
        didEndDecelerating();
}

void Grid::scrollWheel(double dy)
{
    // A wheel step is a drag with zero velocity, so the callbacks report no deceleration and
    // nothing glides.
    beginDrag();
    dragBy(dy);
    endDrag(0);
}

// ---- Page container ----

PageContainer::PageContainer(std::string id) : Screen(std::move(id))
{
}

void PageContainer::loadView()
{
    // The key window's size is used, or 375 by 667 without one. The scroll content is three pages
    // wide.
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    auto root = std::make_shared<View>(screenId(), Rect{{0, 0}, size});
    scroll_ = std::make_shared<ScrollView>(screenId() + ".scroll", Rect{{0, 0}, size});
    scroll_->contentSize = {size.width * 3, size.height};
    root->addSubview(scroll_);
    setView(root);
}

std::shared_ptr<Screen> PageContainer::visibleScreen()
{
    // The visible screen is searched for inside the current page, or is this container when there
    // is none.
    return page_ ? page_->visibleScreen() : shared_from_this();
}

void PageContainer::forwardLifecycle(LifecycleEvent e, bool animated)
{
    // appeared_ decides whether setPage sends lifecycle events to the pages.
    if (e == LifecycleEvent::DidAppear)
        appeared_ = true;
    if (e == LifecycleEvent::DidDisappear)
        appeared_ = false;
    if (page_)
        page_->sendLifecycle(e, animated);
}

void PageContainer::setPage(std::shared_ptr<Screen> page, Direction, bool animated)
{
    // A null page or the current page is ignored, and the direction is not used.
    if (!page || page == page_)
        return;
    view();
    std::shared_ptr<Screen> old = page_;
    page->view();
    // While shown, the order is: both Will events, then the page swap, then both Did events, with
    // the old page going before the new one at each stage.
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
    // Forward uses pageAfter and other directions use pageBefore. A missing source, or one
    // returning null, leaves the page as it is and returns false.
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
    // Screens are keyed by the storyboard and id together; registering the same pair again
    // replaces the factory.
    gScreens[{storyboard, id}] = std::move(factory);
}

void Storyboard::setInitial(const std::string &storyboard, const std::string &id)
{
    std::lock_guard lock(gBoardsMutex);
    gInitial[storyboard] = id;
}

std::shared_ptr<Screen> Storyboard::instantiate(const std::string &storyboard, const std::string &id)
{
    // The factory is copied under the lock and called after it is released. A factory may
    // therefore register or instantiate screens itself without locking gBoardsMutex twice.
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

std::vector<std::pair<std::string, std::string>> Storyboard::screens()
{
    std::lock_guard lock(gBoardsMutex);
    std::vector<std::pair<std::string, std::string>> names;
    // Because the map is ordered, names come sorted by storyboard, then by id.
    names.reserve(gScreens.size());
    for (const auto &entry : gScreens)
        names.push_back(entry.first);
    return names;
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
    // A storyboard without an initial screen, or one set to an empty id, logs and yields null.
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
    // As in instantiate, the factory runs outside the lock.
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
