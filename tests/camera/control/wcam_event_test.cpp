// The file record and the event record.
#include <gtest/gtest.h>

#include <type_traits>

#include <wcam/wcam_event.h>
#include <wcam/wcam_file.h>

// Catches a wrong name derivation or wrong defaults of the three constructors.
TEST(WcamFile, ConstructorsAndNames)
{
    // The name is the text after the last slash of the path. Date, frame rate, width and height
    // default to empty or zero, and the size is the fourth argument.
    WcamFile clip(5, 2, "/a/b/CLIP.MOV", 10);
    EXPECT_EQ(clip.getName(), "CLIP.MOV");
    EXPECT_EQ(clip.getDate(), "");
    EXPECT_EQ(clip.getFrameRate(), 0.0);
    EXPECT_EQ(clip.getWidth(), 0u);
    EXPECT_EQ(clip.getHeight(), 0u);
    EXPECT_EQ(clip.getSize(), 10u);

    struct Case {
        const char *path, *name;
    };
    // A path with no slash, one ending in a slash, or an empty one gives an empty name. getPath
    // returns the path unchanged in every case.
    const Case cases[] = {{"NOSLASH.JPG", ""}, {"/DCIM/", ""}, {"/A.JPG", "A.JPG"}, {"", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        WcamFile f(1, 1, c.path, 0);
        EXPECT_EQ(f.getName(), c.name);
        EXPECT_EQ(f.getPath(), c.path);
    }

    // The one-argument constructor gives type 16 and size 0.
    WcamFile bare(7);
    EXPECT_EQ(bare.getType(), 16);
    EXPECT_EQ(bare.getSize(), 0u);
    WcamFile full(9, 1, "/D/X.JPG", 100, "20260101T000000", 3840, 1920, 29.97);
    EXPECT_EQ(full.getWidth(), 3840u);
    EXPECT_EQ(full.getDate(), "20260101T000000");
    EXPECT_DOUBLE_EQ(full.getFrameRate(), 29.97);
}

// Catches non-zero defaults, a shared file copy, and a pass-through id computed as signed.
TEST(WcamEvent, DefaultsFileCopyAndVendorIds)
{
    WcamEvent e(35, 0);
    EXPECT_EQ(e.getEventId(), 35);
    EXPECT_EQ(e.getSessionId(), 0);
    EXPECT_EQ(e.getIntParam1() | e.getIntParam2() | e.getIntParam3(), 0);
    EXPECT_EQ(e.getDoubleParam1() + e.getDoubleParam2() + e.getDoubleParam3(), 0.0);
    EXPECT_EQ(e.getStringParam1(), "");
    EXPECT_EQ(e.getFile(), nullptr);

    WcamFile original(3, 2, "/V/C.MP4", 500, "d", 1, 2, 3.0);
    {
        WcamEvent withFile(99, 1);
        // setFile keeps its own copy of the file: the pointer differs from &original, and original
        // still reads its path after the event and its moved-to event are destroyed at the end of
        // the block.
        withFile.setFile(original);
        ASSERT_NE(withFile.getFile(), nullptr);
        EXPECT_NE(withFile.getFile(), &original);
        EXPECT_EQ(withFile.getFile()->getPath(), "/V/C.MP4");
        EXPECT_EQ(withFile.getFile()->getSize(), 500u);
        // A move carries the file copy along. Copying an event is ruled out at compile time below.
        WcamEvent moved(std::move(withFile));
        EXPECT_EQ(moved.getFile()->getHandle(), 3);
    }
    EXPECT_EQ(original.getPath(), "/V/C.MP4");
    static_assert(!std::is_copy_constructible_v<WcamEvent>, "a copied event would share its file");

    // wcamVendorEventId puts 0xC601 above the low 16 bits of the code, so 0x1234 gives 0xC6011234,
    // which is negative as a signed int. 0xABCDFFFF keeps only 0xFFFF.
    WcamEvent vendor(wcamVendorEventId(0x1234), 0);
    EXPECT_LT(vendor.getEventId(), 0);
    EXPECT_EQ(static_cast<uint32_t>(vendor.getEventId()), 0xC6011234u);
    EXPECT_EQ(static_cast<uint32_t>(wcamVendorEventId(0xABCDFFFFu)), 0xC601FFFFu);
}
