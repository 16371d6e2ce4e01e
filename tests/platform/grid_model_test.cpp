// The grid model: flow layout with headers and insets, only visible cells asked for, cells that
// leave the view reused for others, the content offset's limits, drag and deceleration events,
// and taps by position.
#include <platform/ui/widgets.h>

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

struct Counted : View {
    using View::View;
    int configured = 0;
};

struct GridFixture : ::testing::Test {
    void SetUp() override
    {
        grid = std::make_shared<Grid>("grid", makeRect(0, 0, 375, 300));
        grid->cellSize = {186, 93};
        grid->headerHeight = 30;
        grid->sectionInsets = {2, 1, 2, 1};
        grid->lineSpacing = 1;
        grid->numberOfSections = [this] { return int(items.size()); };
        grid->itemsInSection = [this](int s) { return items[size_t(s)]; };
        grid->registerCell("cell", [this] {
            ++made;
            return std::make_shared<Counted>("cell");
        });
        grid->registerHeader("header", [] { return std::make_shared<View>("header"); });
        grid->cellForItem = [this](int s, int i) {
            auto cell = std::static_pointer_cast<Counted>(grid->dequeueCell("cell"));
            ++cell->configured;
            asked.push_back({s, i});
            return cell;
        };
        grid->headerForSection = [this](int) { return grid->dequeueHeader("header"); };
        grid->didSelect = [this](int s, int i) { selected.push_back({s, i}); };
    }
    std::shared_ptr<Grid> grid;
    std::vector<int> items{3, 40};
    std::vector<std::pair<int, int>> asked, selected;
    int made = 0;
};

}  // namespace

// Catches columns, gaps, headers or insets laid out wrongly.
TEST_F(GridFixture, FlowLayoutWithHeadersAndInsets)
{
    auto all = grid->layoutAll();
    ASSERT_EQ(all.size(), 2u + 3 + 40);
    EXPECT_EQ(all[0].item, -1);
    EXPECT_EQ(all[0].frame, makeRect(0, 0, 375, 30));
    EXPECT_EQ(all[1].frame, makeRect(1, 32, 186, 93));
    EXPECT_EQ(all[2].frame, makeRect(188, 32, 186, 93));
    EXPECT_EQ(all[3].frame, makeRect(1, 126, 186, 93));
    EXPECT_EQ(all[4].item, -1);  // the second day's header after the bottom inset
    EXPECT_DOUBLE_EQ(all[4].frame.y(), 126 + 93 + 2);
    grid->cellSize = {220.67, 110.33};
    grid->setFrame(makeRect(0, 0, 667, 300));
    all = grid->layoutAll();
    EXPECT_NEAR(all[3].frame.x(), 667 - 1 - 220.67, 0.01);  // three columns
}

// Catches cells made for every item instead of the visible ones, and cells that leave the view
// not reused.
TEST_F(GridFixture, OnlyVisibleCellsAndReuse)
{
    grid->layoutVisible();
    const auto firstAsked = asked.size();
    EXPECT_LT(firstAsked, 12u);
    EXPECT_EQ(grid->visibleCells().size(), firstAsked);
    grid->layoutVisible();
    EXPECT_EQ(asked.size(), firstAsked);  // nothing new came into view
    grid->setContentOffset({0, 1200});
    grid->layoutVisible();
    EXPECT_GT(asked.size(), firstAsked);
    // The cells that left the view came back for the new items: no more views than one screen.
    EXPECT_LE(size_t(made), grid->visibleCells().size());
    for (const auto &cell : grid->visibleCells()) {
        EXPECT_LT(cell->frame().y(), 300);
        EXPECT_GT(cell->frame().y() + cell->frame().height(), 0);
    }
    grid->reloadData();
    EXPECT_TRUE(grid->visibleCells().empty());
    grid->layoutVisible();
    EXPECT_FALSE(grid->visibleCells().empty());
}

// Catches the offset running past the content, drag events out of order, and taps missing
// their item after a scroll.
TEST_F(GridFixture, ScrollingEventsAndTaps)
{
    std::vector<std::string> events;
    grid->willBeginDragging = [&] { events.push_back("begin"); };
    grid->didEndDragging = [&](bool decelerate) { events.push_back(decelerate ? "end+decelerate" : "end"); };
    grid->didEndDecelerating = [&] { events.push_back("decelerated"); };
    grid->setContentOffset({0, -50});
    EXPECT_EQ(grid->contentOffset().y, 0);
    grid->setContentOffset({0, 1e6});
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, grid->contentHeight() - 300);
    grid->setContentOffset({0, 0});
    grid->beginDrag();
    grid->dragBy(100);
    grid->endDrag(20);
    grid->beginDrag();
    grid->endDrag(900);
    EXPECT_TRUE(grid->isDecelerating());
    grid->decelerationEnded();
    grid->scrollWheel(10);
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end", "begin", "end+decelerate", "decelerated", "begin", "end"}));

    grid->setContentOffset({0, 0});
    EXPECT_TRUE(grid->tapAt({200, 40}));
    EXPECT_FALSE(grid->tapAt({200, 10}));  // a header
    grid->setContentOffset({0, 94});
    EXPECT_TRUE(grid->tapAt({10, 40}));  // the first item of the second row
    EXPECT_EQ(selected, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
}

// Catches a grid left scrolled past the end of its content when items at the end went away (a
// delete from the bottom of a long album): the rows below the last item showed as blank space
// until the next scroll.
TEST_F(GridFixture, ReloadKeepsTheOffsetWithinTheContent)
{
    items = {40, 40};
    grid->reloadData();
    grid->setContentOffset({0, 1e9});
    const double end = grid->contentHeight() - grid->frame().height();
    ASSERT_GT(end, 0);
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, end);
    grid->layoutVisible();

    items = {40, 30};  // ten items off the end: five rows shorter
    grid->reloadData();
    const double shorter = grid->contentHeight() - grid->frame().height();
    ASSERT_LT(shorter, end);
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, shorter);
    grid->layoutVisible();
    double lowest = 0;
    for (const auto &cell : grid->visibleCells())
        lowest = std::max(lowest, cell->frame().y() + cell->frame().height());
    EXPECT_GE(lowest, grid->frame().height() - 2);  // the last row reaches the bottom (its inset aside)

    // Content growing leaves the offset where it was: the user keeps their place.
    items = {40, 30, 6};
    grid->reloadData();
    EXPECT_DOUBLE_EQ(grid->contentOffset().y, shorter);
}
