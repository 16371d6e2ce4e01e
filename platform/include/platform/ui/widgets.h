// Larger pieces of the screen model: text measuring and toasts' home, the progress box,
// table and grid models, the page container and the storyboard registry.
#pragma once

#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <functional>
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

/// Every character advances 0.55 of the font size (0.6 bold); lines are 1.2 font sizes high.
class EstimatingMeasurer : public TextMeasurer {
public:
    Size measure(const std::string &text, double fontSize, bool bold, double maxWidth) override;
};

/// Where toasts find their text measurer.
class ToastCenter {
public:
    static TextMeasurer &measurer();
    static void setMeasurer(std::shared_ptr<TextMeasurer> measurer);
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
    void reloadData() { ++reloads; }
    int reloads = 0;
};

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
    void reloadData() { ++reloads; }
    int reloads = 0;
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

    static void registerNib(const std::string &name, ViewFactory factory);
    /// The first top-level view of the interface file, or null (logged).
    static std::shared_ptr<View> loadNib(const std::string &name);
};

}  // namespace platform::ui
