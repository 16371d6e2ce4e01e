// The camera list with a scripted file source: grouping by the date's first 8 characters,
// files left out, the retries 0.2 s apart on the main queue's clock, one fetch at a time, the
// observer's veto, and items that outlive later fetches.
#include "media_fixture.h"

#include <media/lists/camera_media_manager.h>

#include <platform/queues.h>

#include <mutex>

using namespace tavrix;

namespace {

struct ScriptedFiles : CameraFileSource {
    std::mutex mutex;  // guards the fields below
    std::vector<WcamFile> files;
    bool fails = false;         // the listing gets no list
    bool cameraAnswers = true;  // ... and then the camera answers a small question
    std::vector<platform::TimePoint> asked;
    std::vector<int> masks;
    int answersAsked = 0;
    std::optional<std::vector<WcamFile>> getFileList(int typeMask) override
    {
        std::lock_guard lock(mutex);
        asked.push_back(platform::MainQueue::shared()->clock().now());
        masks.push_back(typeMask);
        if (fails)
            return std::nullopt;
        return files;
    }
    bool answers() override
    {
        std::lock_guard lock(mutex);
        ++answersAsked;
        return cameraAnswers;
    }
};

struct FailureObserver : RecordingObserver {
    std::vector<bool> failures;  // cameraAnswered of each failure heard
    void notifyLoadFailed(bool cameraAnswered) override { failures.push_back(cameraAnswered); }
};

struct CameraListFixture : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        source = std::make_shared<ScriptedFiles>();
        MediaSeams seams;
        seams.cameraFileSource = source;
        made = std::make_unique<CameraMediaManager>(mediaContext(std::move(seams)));
        observer = std::make_shared<RecordingObserver>();
        list().setOnDataSourceChange(observer);
    }
    void TearDown() override
    {
        finish();  // the list's fetch is over before it goes
        made.reset();
        MediaFixture::TearDown();
    }
    CameraMediaManager &list() { return *made; }
    // Lets the background stage end and the main-queue stage run.
    void finish()
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    std::shared_ptr<ScriptedFiles> source;
    std::unique_ptr<CameraMediaManager> made;  // the list under test, over `source`
    std::shared_ptr<RecordingObserver> observer;
};

WcamFile file(int handle, int type, const std::string &date)
{
    return WcamFile(handle, type, "/DCIM/F" + std::to_string(handle), 1000 + handle, date, 0, 0, 0);
}

}  // namespace

// Catches days out of order, files of one day split, and a wrong count.
TEST_F(CameraListFixture, GroupsPhotosAndVideosByDay)
{
    source->files = {file(1, 1, "20160503093000"), file(2, 2, "20160502120000"), file(3, 1, "20160503101500")};
    list().reloadData();
    finish();
    ASSERT_EQ(list().getGroupCount(), 2u);
    EXPECT_EQ(list().getMediaSetDateBySection(0), "2016-05-03");
    EXPECT_EQ(list().getMediaSetDateBySection(1), "2016-05-02");
    EXPECT_EQ(list().getMediaCount(), 3u);
    EXPECT_EQ(list().getMediaByPosition(0, 0)->mDate(), "20160503101500");  // newest first
    EXPECT_EQ(list().getMediaByPosition(0, 0)->fileSize, 1003.0);
    EXPECT_EQ(source->masks, std::vector<int>{15});
    EXPECT_FALSE(list().isLoading());
    EXPECT_EQ(observer->notified, 1);
}

// Catches short or broken dates, audio, text and other files being listed or counted, and a
// date cut inside a UTF-8 sequence.
TEST_F(CameraListFixture, LeavesOutWhatIsNoPhotoOrVideoWithADay)
{
    struct Case {
        const char *name;
        std::string date;
        std::optional<std::string> day;
    };
    const Case kCases[] = {
        {"8 digits", "20160503", "2016-05-03"},
        {"7 characters", "2016050", std::nullopt},
        {"empty", "", std::nullopt},
        {"letters taken as they are", "abcdefgh", "abcd-ef-gh"},
        {"two-byte characters count once", "2016\xc3\xa9\xc3\xa9" "0301", "2016-\xc3\xa9\xc3\xa9-03"},
        {"cut sequence", "2016050\xc3", std::nullopt},
        {"not UTF-8", "20160503\xff", std::nullopt},
        {"overlong slash", "2016\xc0\xaf" "0503", std::nullopt},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraMediaManager::dayKeyOf(c.date), c.day);
    }
    source->files = {file(1, 1, "20160503"), file(2, 1, "2016050"), file(3, 4, "20160503"), file(4, 8, "20160503"),
                     file(5, 16, "20160503"), file(6, 2, "20160503\xff")};
    list().reloadData();
    finish();
    EXPECT_EQ(list().getMediaCount(), 1u);
    EXPECT_EQ(list().getMediaList().size(), 1u);
}

// Catches retries without their pause, more than three requests, or a reload started while one
// runs.
TEST_F(CameraListFixture, EmptyCardIsAskedThreeTimesOnce)
{
    list().reloadData();
    list().reloadData();
    EXPECT_TRUE(list().isLoading());
    finish();
    ASSERT_EQ(source->asked.size(), 3u);
    EXPECT_EQ(source->asked[1] - source->asked[0], platform::seconds(0.2));
    EXPECT_EQ(source->asked[2] - source->asked[1], platform::seconds(0.2));
    EXPECT_EQ(list().getGroupCount(), 0u);
    EXPECT_EQ(observer->notified, 1);  // the empty list is offered and shown
    EXPECT_FALSE(list().isLoading());

    CameraMediaManager bare(mediaContext(MediaSeams{}));  // no wrapper: empty lists, no crash
    bare.reloadData();
    finish();
    EXPECT_EQ(bare.getMediaCount(), 0u);
    EXPECT_FALSE(bare.isLoading());
}

// Catches a failed listing shown as an empty card (the "no files" state), retried as one, or
// told without whether the camera still answers.
TEST_F(CameraListFixture, FailedListingIsNoListAndSaysWhetherTheCameraAnswers)
{
    auto failures = std::make_shared<FailureObserver>();
    list().setOnDataSourceChange(failures);
    source->files = {file(1, 1, "20160503093000"), file(2, 2, "20160502120000")};
    list().reloadData();
    finish();
    ASSERT_EQ(list().getMediaCount(), 2u);
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "refused" : "no answer");
        source->fails = true;
        source->cameraAnswers = answers;
        source->asked.clear();
        failures->notified = 0;
        failures->failures.clear();
        list().reloadData();
        finish();
        EXPECT_EQ(source->asked.size(), 1u) << "a failure is not an empty card to ask again";
        EXPECT_EQ(failures->failures, std::vector<bool>{answers});
        EXPECT_EQ(failures->notified, 0);
        EXPECT_EQ(list().getMediaCount(), 2u) << "the shown list stays";
        EXPECT_EQ(list().latestMediaList().size(), 2u);
        EXPECT_FALSE(list().isLoading());
    }
    source->fails = false;
    source->files.clear();
    list().reloadData();
    finish();
    EXPECT_EQ(list().getMediaCount(), 0u) << "an empty card after a failure is shown as empty";
    EXPECT_EQ(failures->failures.size(), 1u);
}

// Catches a fetch replacing the list in edit mode, and items of the earlier fetch going stale.
TEST_F(CameraListFixture, RefusedFetchKeepsTheShownItemsUsable)
{
    source->files = {file(1, 1, "20160503093000")};
    list().reloadData();
    finish();
    MediaPtr shown = list().getMediaByPosition(0, 0);
    list().changeEditPool(shown);
    observer->allowed = false;
    source->files = {file(7, 2, "20170101000000"), file(8, 2, "20170101000001")};
    list().reloadData();
    finish();
    EXPECT_EQ(list().getMediaCount(), 1u);
    EXPECT_EQ(list().getMediaByPosition(0, 0), shown);
    source->files.clear();  // the earlier records are gone from the source
    auto camera = std::static_pointer_cast<CameraMedia>(shown);
    ASSERT_TRUE(camera->iFile());
    EXPECT_EQ(camera->iFile()->getHandle(), 1);
    EXPECT_EQ(camera->mName(), "F1");
    EXPECT_EQ(list().getEditPool().snapshot().front(), shown);
    observer->allowed = true;
    source->files = {file(9, 1, "20180101000000")};
    list().reloadData();
    finish();
    EXPECT_EQ(list().getMediaByPosition(0, 0)->mName(), "F9");
    EXPECT_EQ(camera->mDate(), "20160503093000");
}
