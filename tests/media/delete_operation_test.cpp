// DeleteOperation with items that record their deletion: the order of work, the count and bar,
// one pause per item at the sleeper, the one end block of every run (a refused one-item pool
// fails, a refused item among several is skipped), a cancel that lets the item in work
// complete, and the home screen's seam giving this operation.
#include "media/media_context.h"
#include "app/app_fixture.h"

#include <media/items/common_media.h>
#include <media/lists/edit_pool.h>
#include <media/media_seams.h>
#include "operations/operation_support.h"

#include <media/operations/delete_operation.h>

#include <tavrix_app/shell/seams.h>

#include <condition_variable>

using namespace tavrix;

namespace {

struct RecordingDelete : DeleteOperation {
    using DeleteOperation::DeleteOperation;
    void updateProgress(int index) override
    {
        DeleteOperation::updateProgress(index);
        if (auto box = progressDialog()) {
            labels.push_back(box->percentLabel->text);
            bars.push_back(box->progressBar->progress);
        }
    }
    std::vector<std::string> labels;
    std::vector<double> bars;
};

struct Item : CommonMedia {
    Item(std::string name, bool ok, std::vector<std::string> *log) : ok_(ok), log_(log) { setMName(std::move(name)); }
    bool deleteSelf() override
    {
        log_->push_back(mName());  // the worker's thread; the test reads after the run
        return ok_;
    }
    bool ok_;
    std::vector<std::string> *log_;
};

struct Delete : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        MediaSeams seams;
        seams.operationSleeper = [this](platform::Duration d) {
            std::unique_lock lock(mutex);
            pauses.push_back(d);
            if (holdSecondPause && pauses.size() == 2) {
                held = true;
                released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            }
        };
        MediaSeams::install(std::move(seams));
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        platform::GlobalQueues::shared()->waitIdle();
        MediaSeams::uninstall();
        AppFixture::TearDown();
    }
    std::shared_ptr<EditPool> pool(std::initializer_list<std::pair<const char *, bool>> items)
    {
        auto p = std::make_shared<EditPool>();
        for (const auto &[name, ok] : items)
            p->toggle(std::make_shared<Item>(name, ok, &deleted));
        return p;
    }
    std::shared_ptr<RecordingDelete> make(std::shared_ptr<EditPool> p)
    {
        auto op = std::make_shared<RecordingDelete>(std::move(p), installedContext());
        op->initial();
        op->setControllerRef(screen);
        op->setFinishedBlock([this] { ends.push_back("finished"); });
        op->setFailedBlock([this] { ends.push_back("failed"); });
        op->setCancelBlock([this] { ends.push_back("cancelled"); });
        return op;
    }
    void runToEnd(const std::shared_ptr<RecordingDelete> &op)
    {
        op->startDelete();
        ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(30)));
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    bool boxShown() const
    {
        for (const auto &v : screen->view()->subviews())
            if (dynamic_cast<CustomProgressView *>(v.get()))
                return true;
        return false;
    }

    std::shared_ptr<platform::ui::Screen> screen = std::make_shared<platform::ui::Screen>("Starter");
    std::vector<std::string> deleted;
    std::vector<std::string> ends;
    std::mutex mutex;  // guards the fields below
    std::condition_variable released;
    std::vector<platform::Duration> pauses;
    bool holdSecondPause = false, held = false, release = false;
};

}  // namespace

// Catches a wrong order, a count or bar that does not follow the items, and a pause missing
// or doubled for an item.
TEST_F(Delete, WorksFromTheEndWithOnePausePerItem)
{
    auto op = make(pool({{"A", true}, {"B", true}, {"C", true}}));
    runToEnd(op);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(op->labels, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
    ASSERT_EQ(op->bars.size(), 3u);
    EXPECT_NEAR(op->bars[0], 1.0 / 3, 1e-6);
    EXPECT_NEAR(op->bars[1], 2.0 / 3, 1e-6);
    EXPECT_NEAR(op->bars[2], 1.0, 1e-6);
    EXPECT_EQ(pauses, std::vector<platform::Duration>(3, DeleteOperation::kItemPause));
    EXPECT_FALSE(boxShown());
}

// Catches a refused one-item deletion that finishes (or ends silently), one among several that
// stops the run, and a box left on screen.
TEST_F(Delete, RefusalsEndAsTheyShould)
{
    auto one = make(pool({{"A", false}}));
    one->startDelete();
    EXPECT_TRUE(boxShown());
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(30)));
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(ends, std::vector<std::string>{"failed"});
    EXPECT_FALSE(boxShown());
    EXPECT_TRUE(one->isFinished());

    ends.clear();
    deleted.clear();
    auto three = make(pool({{"A", true}, {"B", false}, {"C", true}}));
    runToEnd(three);
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "B", "A"}));
}

// Catches a cancel that interrupts the item in work, goes on with A, or runs a second block.
TEST_F(Delete, CancelDuringTheSecondLetsItComplete)
{
    holdSecondPause = true;
    auto p = pool({{"A", true}, {"B", true}, {"C", true}});
    auto op = make(p);
    op->startDelete();
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return held;
        },
        std::chrono::seconds(30)));
    op->operationCancel();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(ends, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "B"}));
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ(p->last()->mName(), "A");
    EXPECT_FALSE(boxShown());
}

// Catches an empty pool that never ends; its box has read "1/0".
TEST_F(Delete, EmptyPoolFinishes)
{
    auto op = make(std::make_shared<EditPool>());
    op->startDelete();
    ASSERT_TRUE(op->progressDialog());
    EXPECT_EQ(op->progressDialog()->percentLabel->text, "1/0");
    ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(ends, std::vector<std::string>{"finished"});
    EXPECT_TRUE(pauses.empty());
}

// Catches the home screen's seam still giving another job.
TEST_F(Delete, HomeSeamGivesThisOperation)
{
    AppSeams seams;
    seams.deleteOperationMaker = mediaDeleteOperationMaker();
    EditPool p;
    auto job = seams.makeDeleteOperation(p, screen, installedContext());
    EXPECT_TRUE(std::dynamic_pointer_cast<DeleteOperation>(job));
}
