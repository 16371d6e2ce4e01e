// The files, state and info API objects: date merge of listings, argument and buffer refusals
// before any camera traffic, the closed-channel path, the state flags, and the property value
// conversions they share.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <wcam/wcam.h>
#include <wcam/wcam_playback.h>
#include <wcam/wcam_state.h>
#include <wcam/wcam_info.h>

#include "mode_manager.h"
#include "property_value.h"
#include "sdk_config.h"
#include "wcam_playback_pimpl.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

std::vector<std::string> dates(const std::vector<WcamFile> &files)
{
    std::vector<std::string> out;
    for (const auto &f : files)
        out.push_back(f.getPath() + "@" + f.getDate());
    return out;
}

WcamFile dated(const char *path, const char *date)
{
    return WcamFile(1, WCAM_FILE_TYPE_IMAGE, path, 10, date, 0, 0, 0.0);
}

struct OfflineSession {
    WcamSession s;
    OfflineSession()
    {
        SDKConfig::getInstance()->setOffline(true);
        EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    }
    ~OfflineSession() { SDKConfig::getInstance()->setOffline(false); }
};

} // namespace

// Catches a merge that sorts oldest first, reorders equal dates, or ignores the caller's entries.
TEST(FilesApi, MergeByDateNewestFirstStable)
{
    std::vector<WcamFile> list;
    WcamPlayback_pimpl::mergeByDate(list, {dated("/a", "20170102T000000"), dated("/b", "20170101T000000"),
                                           dated("/c", "20170102T000000")});
    EXPECT_EQ(dates(list), (std::vector<std::string>{"/a@20170102T000000", "/c@20170102T000000",
                                                     "/b@20170101T000000"}));
    // Entries already in the list take part; a proper prefix is the smaller date.
    WcamPlayback_pimpl::mergeByDate(list, {dated("/d", "20170101T000000Z"), dated("/e", "20170101")});
    EXPECT_EQ(dates(list), (std::vector<std::string>{"/a@20170102T000000", "/c@20170102T000000",
                                                     "/d@20170101T000000Z", "/b@20170101T000000",
                                                     "/e@20170101"}));
}

// Catches sign or width mistakes when values leave a descriptor.
TEST(FilesApi, PropertyValueConversionByType)
{
    PropertyValue v;
    v.i8 = -2;
    v.u8 = 0xFE;
    v.i16 = -2;
    v.u16 = 0xFFFE;
    v.i32 = -2;
    v.u32 = 0xFFFFFFFE;
    struct Case {
        int type;
        uint32_t expect;
    };
    const Case kCases[] = {{kPtpDataInt8, 0xFFFFFFFE},  {kPtpDataUint8, 0xFE},         {kPtpDataInt16, 0xFFFFFFFE},
                           {kPtpDataUint16, 0xFFFE},    {kPtpDataInt32, 0xFFFFFFFE},   {kPtpDataUint32, 0xFFFFFFFE},
                           {kPtpDataString, 0xFFFFFFFF}, {0x0007, 0xFFFFFFFF}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(propertyValueToUint32(v, c.type), c.expect);
    }
    // A UINT8 value read at UINT32 keeps its value (a wider read of the same bits).
    PropertyValue small = propertyValueFromUint32(60, kPtpDataUint8);
    EXPECT_EQ(propertyValueToUint32(small, kPtpDataUint8, kPtpDataUint32), 60u);
    EXPECT_EQ(propertyValueToUint32(propertyValueFromUint32(0x1FF, kPtpDataUint16), kPtpDataUint16, kPtpDataInt8),
              0xFFFFFFFFu);
}

// Catches null frame buffers, null files and small thumbnail buffers reaching the camera.
TEST(FilesApi, RefusalsBeforeAnyTraffic)
{
    OfflineSession o;
    WcamPlayback *pb = o.s.getPlayback();
    ASSERT_NE(pb, nullptr);
    WcamFile file(5, WCAM_FILE_TYPE_IMAGE, "/DCIM/A.JPG", 100);
    WcamFrameBuffer small(38399), exact(38400);
    EXPECT_EQ(pb->getThumbnail(&file, nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getQuickview(&file, nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getThumbnail(nullptr, &exact), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->getThumbnail(&file, &small), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(pb->getThumbnail(&file, &exact), 0);
    EXPECT_EQ(pb->getQuickview(&file, &small), 0) << "a quick view has no size rule";
    EXPECT_EQ(pb->deleteFile(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(pb->downloadFile(nullptr, "/tmp/x"), WCAM_ERR_INVALID_ARGUMENT);
    WcamFile injected(5, WCAM_FILE_TYPE_IMAGE, "/DCIM/A.JPG\r\nDELE /DCIM/B.JPG", 100);
    EXPECT_EQ(pb->downloadFile(&injected, "/tmp/never-created-by-wcam"), WCAM_ERR_INVALID_PATH);
    EXPECT_FALSE(o.s.impl()->getModeManager()->isCameraBusy()) << "busy mark cleared after the transfer";
}

// Catches a close on a channel that was never opened doing anything but saying so.
TEST(FilesApi, CloseChannelOnAFreshSession)
{
    std::mutex m;
    std::vector<std::string> lines;
    WcamLog::getInstance()->setLineCallback([&](const std::string &l) {
        std::lock_guard lock(m);
        lines.push_back(l);
    });
    WcamLog::getInstance()->setSynchronous(true);
    {
        OfflineSession o;
        EXPECT_EQ(o.s.impl()->getPlaybackImpl()->closeFileTransChannel(), 0);
    }
    WcamLog::getInstance()->setLineCallback(nullptr);
    bool found = false;
    for (const auto &l : lines)
        found |= l.find("the channel is close") != std::string::npos;
    EXPECT_TRUE(found);
}

// Catches state reads that do not follow the mode manager's flags.
TEST(FilesApi, StateFollowsTheFlags)
{
    EXPECT_EQ(WcamInfo::getSDKVersion(), "v1.9.15");
    OfflineSession o;
    WcamState *st = o.s.getState();
    ModeManager *mm = o.s.impl()->getModeManager();
    EXPECT_FALSE(st->isStreaming() || st->isMovieRecording() || st->isCameraBusy() || st->isMoviePlaying() ||
                 st->isTimeLapseStillOn() || st->isTimeLapseVideoOn());
    mm->setMediaStreamOn(true);
    mm->setVideoRecordOn(true);
    mm->setCameraBusy(true);
    mm->setVideoPlaybackOn(true);
    mm->setTimelapseStillOn(true);
    mm->setTimelapseVideoOn(true);
    EXPECT_TRUE(st->isStreaming() && st->isMovieRecording() && st->isCameraBusy() && st->isMoviePlaying() &&
                st->isTimeLapseStillOn() && st->isTimeLapseVideoOn());
    mm->setMediaStreamOn(false);
    EXPECT_FALSE(st->isStreaming());
}
