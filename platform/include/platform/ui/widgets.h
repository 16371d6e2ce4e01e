// Larger pieces of the screen model: text measuring and toasts' home, the progress box,
// table and grid models, the page container and the storyboard registry.
#pragma once

#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

// ---- Text measuring ----

/// Measures text for a font size and a width limit (wrapping at words). The window puts in one
/// that asks the real font; without a display a fixed-advance estimate serves.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual Size measure(const std::string &text, double fontSize, bool bold, double maxWidth) = 0;
};

/// The lines a label or a button's title shows in `width`, as the platform's label lays them
/// out: broken between words (at spaces and line feeds). With a limit of `maxLines` lines, a word
/// wider than a line and the text past the last line are cut short with "..." at their end;
/// with any number (0), a word wider than a line is broken between characters. `widthOf`
/// measures one line of text.
std::vector<std::string> labelLines(const std::string &text, double width, int maxLines,
                                    const std::function<double(const std::string &)> &widthOf);

/// Every character advances 0.55 of the font size (0.6 bold); lines are 1.2 font sizes high.
class EstimatingMeasurer : public TextMeasurer {
public:
    Size measure(const std::string &text, double fontSize, bool bold, double maxWidth) override;
};

/// Where toasts find their text measurer.
class ToastCenter {
public:
    /// The current services' measurer (the estimate when none was given).
    static std::shared_ptr<TextMeasurer> measurer();
};

// ---- Progress box ----

/// A title, a percent (or count) label, a progress bar and a cancel button.
class ProgressView : public View {
public:
    explicit ProgressView(std::string id = "progress");
    const char *kind() const override { return "ProgressView"; }
    std::shared_ptr<Label> titleLabel;
    std::shared_ptr<Label> percentLabel;
    std::shared_ptr<ProgressBar> progressBar;
    std::shared_ptr<Button> cancelButton;
};

// ---- Table and grid ----

struct TableRow {
    std::string title;
    std::string detail;
    bool disclosure = false;
    bool detailBelow = false;
    bool checkmark = false;  // the check-mark accessory (the chosen row of a list)
};

class Table : public View {
public:
    using View::View;
    const char *kind() const override { return "Table"; }
    std::function<int()> numberOfRows;
    std::function<TableRow(int)> rowAt;
    std::function<void(int)> didSelect;
    int rowCount() const { return numberOfRows ? numberOfRows() : 0; }
    /// The user picks row `row` (out of range: nothing).
    void select(int row);
    /// Reloads the rows; cell views made so far are dropped.
    void reloadData()
    {
        ++reloads;
        cells_.clear();
    }
    int reloads = 0;

    // Cell views: a row may be a view of its own, made from the interface file registered for a
    // reuse identifier, instead of a TableRow.
    using CellFactory = std::function<std::shared_ptr<View>()>;
    /// Cells for `reuseIdentifier` are made by the interface file `nib` (Storyboard::loadNib).
    void registerNib(const std::string &nib, const std::string &reuseIdentifier);
    /// The cell view of `row` for that identifier: the one made since the last reload, or a new
    /// one; null when the identifier is not registered or its file makes nothing.
    std::shared_ptr<View> dequeueReusableCell(const std::string &reuseIdentifier, int row);
    /// When set, each row is drawn as this view, rowHeight points high.
    std::function<std::shared_ptr<View>(int)> cellForRow;
    double rowHeight = 44;
    bool highlightsRows = true;

    // Scrolling: rows that do not fit the table's height (a settings list in a landscape window)
    // are reached by scrolling; the window turns mouse drags and the wheel into scrollBy.
    /// How far the rows are scrolled up, in points: 0 at the first row, at most what the rows
    /// stand out below the table (0 when they fit). A turn or a reload that leaves less to scroll
    /// takes it back at once.
    double scrollOffset() const;
    /// Scrolls by `dy` points (positive: towards the last row), within the range above.
    void scrollBy(double dy);
    /// Scrolls the least that shows the whole of `row` (out of range: nothing).
    void scrollToRow(int row);

    // Deleting rows: the user swipes a row, the delete button shows deleteTitle, and a confirmed
    // delete is committed.
    std::function<bool(int)> canEditRow;
    std::string deleteTitle = "Delete";
    std::function<void(int)> commitDelete;
    /// The user confirmed deleting `row` (out of range or not editable: nothing).
    void commitDeleteRow(int row);

private:
    double offset_ = 0;
    std::map<std::string, std::string> nibs_;                             // reuse identifier -> nib
    std::map<std::pair<std::string, int>, std::shared_ptr<View>> cells_;  // made since the last reload
};

/// Space around a grid section's items.
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

/// A date-sectioned grid of reusable cells, as a flow layout: per section an optional header
/// the grid's width wide, then the items in rows of as many columns as fit (the spare width
/// spread between them).
///
/// Cells and headers are views from reuse pools: `cellForItem` (and `headerForSection`) dequeue
/// one by reuse identifier and configure it. A cell is asked for when it comes into view or after
/// `reloadData`; cells that leave the view go back to their pool, so one cell may be reconfigured
/// while work started for its earlier item still runs. The visible cells and headers are the
/// grid's subviews, placed in its coordinates (the content offset taken off).
///
/// Scrolling reports the platform's drag and deceleration events; the window turns mouse drags
/// and the wheel into them, tests call them directly. Main thread only.
class Grid : public View {
public:
    using View::View;
    const char *kind() const override { return "Grid"; }
    std::function<int()> numberOfSections;
    std::function<int(int)> itemsInSection;
    std::function<std::string(int)> sectionTitle;
    std::function<std::string(int, int)> itemImage;
    std::function<void(int, int)> didSelect;
    Size cellSize{100, 50};
    void select(int section, int item);
    void reloadData();
    int reloads = 0;

    // ---- Reusable cells and headers ----
    using ViewFactory = std::function<std::shared_ptr<View>()>;
    void registerCell(const std::string &reuseIdentifier, ViewFactory factory);
    void registerHeader(const std::string &reuseIdentifier, ViewFactory factory);
    /// A pooled view of that identifier, or a new one; null when none is registered.
    std::shared_ptr<View> dequeueCell(const std::string &reuseIdentifier);
    std::shared_ptr<View> dequeueHeader(const std::string &reuseIdentifier);
    /// Dequeues and configures the cell of an item.
    std::function<std::shared_ptr<View>(int section, int item)> cellForItem;
    /// Dequeues and configures a section's header (only when headerHeight > 0).
    std::function<std::shared_ptr<View>(int section)> headerForSection;
    double headerHeight = 0;
    EdgeInsets sectionInsets;
    double lineSpacing = 0;

    /// Each item's frame and each header's (item -1), in content coordinates.
    struct Placement {
        int section = 0;
        int item = -1;
        Rect frame;
    };
    std::vector<Placement> layoutAll() const;
    double contentHeight() const;
    Point contentOffset() const { return offset_; }
    /// Moves the content (clamped to the content); brings cells into view and out of it.
    void setContentOffset(Point offset);
    /// Asks for the cells and headers that came into view; the window calls it every frame.
    void layoutVisible();
    /// Whether the content had moved between the layout before the last one and the last: the
    /// grid is being scrolled frame by frame.
    bool movedAtLastLayout() const { return movedAtLastLayout_; }
    /// The visible cells by (section, item), after layoutVisible.
    std::shared_ptr<View> visibleCell(int section, int item) const;
    std::vector<std::shared_ptr<View>> visibleCells() const;
    /// The item under a point of the grid's own coordinates, selected as a tap would.
    bool tapAt(Point point);

    // ---- Scrolling events ----
    std::function<void()> willBeginDragging;
    std::function<void(bool decelerate)> didEndDragging;
    std::function<void()> didEndDecelerating;
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    /// A finger (or the mouse) starts dragging the content.
    void beginDrag();
    /// The content moves by `dy` points (positive: towards its end).
    void dragBy(double dy);
    /// The drag ends; a speed above 60 points per second decelerates: the content glides on by
    /// a fifth of it and decelerationEnded() follows (the window calls it after 0.25 s).
    void endDrag(double velocity);
    void decelerationEnded();
    /// A wheel step: a drag without deceleration.
    void scrollWheel(double dy);

private:
    struct Key {
        int section, item;
        bool operator<(const Key &o) const { return section != o.section ? section < o.section : item < o.item; }
    };
    void recycle(std::map<Key, std::pair<std::string, std::shared_ptr<View>>> &shown, bool headers);
    void rebuildSubviews();

    std::map<std::string, ViewFactory> cellFactories_, headerFactories_;
    std::map<std::string, std::vector<std::shared_ptr<View>>> cellPool_, headerPool_;
    std::map<Key, std::pair<std::string, std::shared_ptr<View>>> cells_, headers_;
    std::string lastDequeued_;
    Point offset_;
    double laidOutOffsetY_ = 0;  // the content offset at the last layoutVisible
    bool movedAtLastLayout_ = false;
    bool dragging_ = false;
    bool decelerating_ = false;
    double glide_ = 0;
};

// ---- Page container ----

/// Shows one page screen at a time inside an inner scroll view; pages come from a data source.
class PageContainer : public Screen {
public:
    enum class Direction { Forward, Reverse };
    using PageSource = std::function<std::shared_ptr<Screen>(const std::shared_ptr<Screen> &)>;

    explicit PageContainer(std::string id);

    PageSource pageBefore;
    PageSource pageAfter;

    /// Shows `page` (the other pages go).
    void setPage(std::shared_ptr<Screen> page, Direction direction, bool animated);
    std::shared_ptr<Screen> shownPage() const { return page_; }
    /// A swipe: Forward (finger to the left) asks pageAfter, Reverse pageBefore. Nothing when
    /// the source has no page or scrolling is off. True when the page changed.
    bool swipe(Direction direction);
    /// The inner scroll view, made when the view loads (null before).
    std::shared_ptr<ScrollView> innerScrollView() const { return scroll_; }
    std::shared_ptr<Screen> visibleScreen() override;

protected:
    void loadView() override;
    void forwardLifecycle(LifecycleEvent e, bool animated) override;

private:
    std::shared_ptr<Screen> page_;
    std::shared_ptr<ScrollView> scroll_;
    bool appeared_ = false;
};

// ---- Storyboards ----

/// Makes screens by (storyboard name, identifier) and views by interface-file name.
class Storyboard {
public:
    using ScreenFactory = std::function<std::shared_ptr<Screen>()>;
    using ViewFactory = std::function<std::shared_ptr<View>()>;

    static void registerScreen(const std::string &storyboard, const std::string &id, ScreenFactory factory);
    static void setInitial(const std::string &storyboard, const std::string &id);
    /// A new screen, or null (logged) when the storyboard has no such identifier.
    static std::shared_ptr<Screen> instantiate(const std::string &storyboard, const std::string &id);
    static std::shared_ptr<Screen> instantiateInitial(const std::string &storyboard);
    /// Every registered screen as (storyboard name, identifier), sorted.
    static std::vector<std::pair<std::string, std::string>> screens();

    static void registerNib(const std::string &name, ViewFactory factory);
    /// The first top-level view of the interface file, or null (logged).
    static std::shared_ptr<View> loadNib(const std::string &name);
};

}  // namespace platform::ui
