// The transcoder driver against ffprobe, on clips made by mediagen: encoder settings, trim and
// frame rate, progress, stop, refused inputs and outputs (no network, no overwrite), failures that
// leave no file, and a second export in the same process.
#include "export_fixture.h"

#include <export/transcode/pano_transcode.h>
#include "transcode/transcode_driver.h"
#include "transcode/transcode_entry.h"

#include <mediagen/fisheye_renderer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

namespace {

using namespace exporttest;

int exportClip(Words &w, const std::vector<uint8_t> &mark, int rotation = 0)
{
    return pano_transcode_video(w.argc(), w.argv(), rotation, 0, 0, mark.data(), int(mark.size()));
}

double number(const nlohmann::json &j, const char *key)
{
    if (!j.contains(key))
        return NAN;
    const auto &v = j[key];
    return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

// The output pixel that looks along lens 1's axis: where the clip's frame number lands.
void frontCentre(int w, int h, int rotation, int *px, int *py)
{
    mediagen::PanoramaModel model(w, h, rotation);
    double best = -2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double d[3];
            model.direction(x, y, d);
            if (d[0] > best) {
                best = d[0];
                *px = x;
                *py = y;
            }
        }
    }
}

// Catches encoder settings, the cut's length, the frame rate grid or the start time going astray
// for the queue's two vectors.
TEST(TranscodeDriver, QueueVectorsGiveMainProfileCuts)
{
    const std::string in = dualClip(640, 320, 90);
    const auto mark = markOf(in);
    const fs::path dir = tempDir();
    for (int quality : {0, 1}) {
        SCOPED_TRACE(quality);
        const std::string out = (dir / ("q" + std::to_string(quality) + ".mp4")).string();
        Words w = queueWords(in, out, "00:00:00", "00:00:02", quality);
        ASSERT_EQ(exportClip(w, mark), 0);
        const nlohmann::json info = probe(out);
        const nlohmann::json *v = streamOf(info, "video");
        const nlohmann::json *a = streamOf(info, "audio");
        ASSERT_TRUE(v && a);
        EXPECT_EQ((*v)["codec_name"], "h264");
        EXPECT_EQ((*v)["profile"], "Main");
        EXPECT_EQ((*v)["refs"], 1);
        EXPECT_EQ((*v)["has_b_frames"], 0);
        EXPECT_EQ((*v)["width"], 640);
        EXPECT_EQ((*v)["height"], 320);
        EXPECT_EQ((*a)["codec_name"], "aac");
        const int fps = quality == 0 ? 15 : 30;
        EXPECT_EQ(number(*v, "nb_read_frames"), 2 * fps);
        EXPECT_NEAR(number(*v, "duration"), 2.0, 1.0 / fps);
        EXPECT_NEAR(number(*a, "duration"), 2.0, 1.0 / fps);
        EXPECT_EQ((*v)["start_pts"], 0);
        EXPECT_EQ((*v)["r_frame_rate"], std::to_string(fps) + "/1");
    }
}

// Catches a seek that starts at the key frame instead of the cut, or drops the frame at the cut.
TEST(TranscodeDriver, CutStartsAtTheRequestedFrame)
{
    const std::string in = dualClip(640, 320, 90);
    const fs::path dir = tempDir();
    const std::string out = (dir / "cut.mp4").string();
    Words w = queueWords(in, out, "00:00:02", "00:00:01");
    ASSERT_EQ(exportClip(w, markOf(in)), 0);
    int cx = 0, cy = 0;
    frontCentre(640, 320, 0, &cx, &cy);
    std::vector<int> numbers;
    decodeFrames(out, [&](const Picture &p) {
        numbers.push_back(mediagen::readFrameNumber(p.i420.data(), p.width, p.width, p.height, cx, cy));
        return numbers.size() < 3;
    });
    EXPECT_EQ(numbers, (std::vector<int>{60, 61, 62}));
}

// Catches frames reordered, dropped or shown twice on their way between the export's threads: every
// frame of a whole 3 s export shows the source frame its slot of the frame-rate grid asks for.
TEST(TranscodeDriver, EveryFrameKeepsItsPlace)
{
    const std::string in = dualClip(640, 320, 90);
    const auto mark = markOf(in);
    const fs::path dir = tempDir();
    int cx = 0, cy = 0;
    frontCentre(640, 320, 0, &cx, &cy);
    struct Case {
        int quality;
        int frames;  // in the output
        int step;    // source frames per output frame
    };
    for (const Case &c : {Case{1, 90, 1}, Case{0, 45, 2}}) {
        SCOPED_TRACE(c.quality);
        const std::string out = (dir / ("q" + std::to_string(c.quality) + ".mp4")).string();
        Words w = queueWords(in, out, "00:00:00", "00:00:03", c.quality);
        ASSERT_EQ(exportClip(w, mark), 0);
        std::vector<int> numbers, expected;
        decodeFrames(out, [&](const Picture &p) {
            numbers.push_back(mediagen::readFrameNumber(p.i420.data(), p.width, p.width, p.height, cx, cy));
            return true;
        });
        for (int i = 0; i < c.frames; ++i)
            expected.push_back(i * c.step);
        EXPECT_EQ(numbers, expected);
    }
}

// Catches a source whose mark cannot be read back at all (the check above would then prove
// nothing): the clip's own first frames carry 0, 1, 2.
TEST(TranscodeDriver, ClipMarksReadBack)
{
    const std::string in = dualClip(640, 320, 90);
    mediagen::ClipSpec spec;
    spec.width = 640;
    spec.height = 320;
    int cx = 0, cy = 0;
    double scale = 1;
    mediagen::clipMarkCentre(spec, &cx, &cy, &scale);
    std::vector<int> numbers;
    decodeFrames(in, [&](const Picture &p) {
        numbers.push_back(mediagen::readFrameNumber(p.i420.data(), p.width, p.width, p.height, cx, cy));
        return numbers.size() < 3;
    });
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
}

// Catches progress that is not in whole tens for "-t" 10, falls back, or never reaches 100.
TEST(TranscodeDriver, ProgressOfATenSecondCut)
{
    const std::string in = dualClip(320, 160, 300);
    const fs::path dir = tempDir();
    static std::vector<float> seen;
    seen.clear();
    pano_transcode_set_progress_callback([](void *, float p) { seen.push_back(p); }, nullptr);
    Words w = queueWords(in, (dir / "p.mp4").string(), "00:00:00", "00:00:10");
    ASSERT_EQ(exportClip(w, markOf(in)), 0);
    pano_transcode_set_progress_callback(nullptr, nullptr);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(std::fmod(seen[i], 10.0f), 0.0f) << seen[i];
        EXPECT_GE(seen[i], 0.0f);
        EXPECT_LE(seen[i], 100.0f);
        if (i > 0) {
            EXPECT_GE(seen[i], seen[i - 1]);
        }
    }
    EXPECT_EQ(seen.back(), 100.0f);
}

// Catches a typed request whose cut, frame rate, encoder settings or lens data are lost on the way
// to the driver when no words were ever read: the request alone makes the export.
TEST(TranscodeDriver, TypedRequestRunsWithoutWords)
{
    const std::string in = dualClip(640, 320, 90);
    const fs::path dir = tempDir();
    const auto mark = markOf(in);
    pano::TranscodeRequest request;
    request.input = in;
    request.output = (dir / "typed.mp4").string();
    request.startUs = 2'000'000;
    request.durationUs = 1'000'000;
    request.profile = "main";
    request.preset = "superfast";
    request.refs = "1";
    request.bframes = "0";
    request.rate = std::pair{15, 1};
    request.quiet = true;
    request.stitch.lensMode = pano::readTranscodeRecord(mark.data(), int(mark.size()), &request.stitch);
    ASSERT_EQ(request.stitch.lensMode, PANO_LENS_DUAL);
    ASSERT_EQ(pano::transcodeVideo(request, {}), 0);
    const nlohmann::json info = probe(request.output);
    const nlohmann::json *v = streamOf(info, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["profile"], "Main");
    EXPECT_EQ((*v)["refs"], 1);
    EXPECT_EQ((*v)["has_b_frames"], 0);
    EXPECT_EQ((*v)["width"], 640);
    EXPECT_EQ((*v)["height"], 320);
    EXPECT_EQ((*v)["r_frame_rate"], "15/1");
    EXPECT_EQ(number(*v, "nb_read_frames"), 15);
    int cx = 0, cy = 0;
    frontCentre(640, 320, 0, &cx, &cy);
    int first = -1;
    decodeFrames(request.output, [&](const Picture &p) {
        first = mediagen::readFrameNumber(p.i420.data(), p.width, p.width, p.height, cx, cy);
        return false;
    });
    EXPECT_EQ(first, 60);  // the cut at 2 s, stitched: the frame number is read where lens 1 looks
}

// Catches a stop that keeps a partial file or is reported as success.
TEST(TranscodeDriver, StopAtAPassLeavesNoFile)
{
    const std::string in = dualClip(320, 160, 90);
    const fs::path dir = tempDir();
    const std::string out = (dir / "stopped.mp4").string();
    pano::TranscodeRunOptions options;
    options.passHook = [](long pass) {
        if (pass == 40)
            pano_transcode_stop();
    };
    Words w = queueWords(in, out, "00:00:00", "00:00:03");
    const auto mark = markOf(in);
    EXPECT_EQ(pano::transcodeVideoWords(options, w.argc(), w.argv(), 0, 0, 0, mark.data(), int(mark.size())),
              PANO_TRANSCODE_STOPPED);
    EXPECT_FALSE(fs::exists(out));
    // The next export starts with the flag cleared.
    Words again = queueWords(in, out, "00:00:00", "00:00:01");
    EXPECT_EQ(exportClip(again, markOf(in)), 0);
    EXPECT_TRUE(fs::exists(out));
}

// Catches a caller's stop request set before the export started being lost.
TEST(TranscodeDriver, EarlyStopRequestIsHonoured)
{
    const std::string in = dualClip(320, 160, 90);
    const fs::path dir = tempDir();
    const std::string out = (dir / "early.mp4").string();
    const auto mark = markOf(in);
    std::atomic<bool> request{true};
    Words w = queueWords(in, out, "00:00:00", "00:00:01");
    EXPECT_EQ(pano_transcode_video_until(&request, w.argc(), w.argv(), 0, 0, 0, mark.data(), int(mark.size())),
              PANO_TRANSCODE_STOPPED);
    EXPECT_FALSE(fs::exists(out));
}

// Catches vectors the driver should refuse being run, and refusals reported as success.
TEST(TranscodeDriver, RefusedVectors)
{
    const std::string in = dualClip(320, 160, 30);
    const fs::path dir = tempDir();
    const std::string out = (dir / "o.mp4").string();
    struct Case {
        const char *name;
        std::vector<std::string> words;
        int result;  // 1: any negative value
    };
    const Case cases[] = {
        {"unknown option", {"ffmpeg", "-d", "-i", in, "-vf", "scale=2:2", out}, AVERROR_OPTION_NOT_FOUND},
        {"option without value", {"ffmpeg", "-d", "-i", in, "-preset"}, 1},
        {"-ss after -i", {"ffmpeg", "-d", "-i", in, "-ss", "1", out}, AVERROR_OPTION_NOT_FOUND},
        {"two inputs", {"ffmpeg", "-d", "-i", in, "-i", in, out}, AVERROR_OPTION_NOT_FOUND},
        {"missing input", {"ffmpeg", "-d", "-i", (dir / "none.mp4").string(), out}, -1},
        {"mkv output", {"ffmpeg", "-d", "-i", in, (dir / "o.mkv").string()}, -1},
        {"no output", {"ffmpeg", "-d", "-i", in, "-preset", "superfast"}, -1},
        {"format outside the list", {"ffmpeg", "-d", "-f", "concat", "-i", in, out}, -1},
        {"bad preset", {"ffmpeg", "-d", "-i", in, "-preset", "nonsense", out}, 1},
    };
    const auto mark = markOf(in);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Words w(c.words);
        const int r = exportClip(w, mark);
        if (c.result == 1)
            EXPECT_LT(r, 0);
        else
            EXPECT_EQ(r, c.result);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir / "o.mkv"));
    }
}

// Catches a cut whose start plus length (or the container's start plus the cut's) overflows the
// time range: signed overflow, which the sanitizer build stops at. A cut past the end of time
// exports nothing and keeps nothing.
TEST(TranscodeDriver, CutAtTheEndOfTimeDoesNotWrap)
{
    const std::string in = dualClip(320, 160, 30);
    const fs::path dir = tempDir();
    const std::string out = (dir / "far.mp4").string();
    const auto mark = markOf(in);
    Words w = queueWords(in, out, "9223372036854", "9223372036854");  // seconds: the largest FFmpeg reads
    EXPECT_LT(exportClip(w, mark), 0);
    EXPECT_FALSE(fs::exists(out));
    pano::TranscodeRequest request;
    request.input = in;
    request.output = out;
    request.quiet = true;
    request.startUs = INT64_MAX;
    request.durationUs = INT64_MAX;
    EXPECT_LT(pano::transcodeVideo(request, {}), 0);
    EXPECT_FALSE(fs::exists(out));
}

// Catches inputs that read other files or reach the network: concatenation, a URL, a playlist
// named .mp4. A listener on loopback proves no connection was made.
TEST(TranscodeDriver, InputsThatReachFurtherAreRefused)
{
    const std::string in = dualClip(320, 160, 30);
    const fs::path dir = tempDir();
    const std::string out = (dir / "o.mp4").string();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/clip.mp4";
    const std::string playlist = (dir / "list.mp4").string();
    {
        std::ofstream pl(playlist);
        pl << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << url << "\n#EXT-X-ENDLIST\n";
    }
    const auto mark = markOf(in);
    for (const std::string &source : {"concat:" + in + "|" + in, "subfile,,start,0,end,0,,:" + in, url, playlist}) {
        SCOPED_TRACE(source);
        Words w({"ffmpeg", "-d", "-i", source, out});
        EXPECT_EQ(exportClip(w, mark), -1);
        EXPECT_FALSE(fs::exists(out));
    }
    pollfd pfd{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "the export connected to the listener";
    ::close(listener);
}

// Catches an existing output being overwritten or removed.
TEST(TranscodeDriver, ExistingOutputIsUntouched)
{
    const std::string in = dualClip(320, 160, 30);
    const fs::path dir = tempDir();
    const std::string out = (dir / "there.MP4").string();
    {
        std::ofstream f(out);
        f << "keep me";
    }
    Words w = queueWords(in, out, "00:00:00", "00:00:01");
    EXPECT_EQ(exportClip(w, markOf(in)), -1);
    EXPECT_EQ(readAll(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// Catches a truncated source exported as a complete file: with the index at the end (it is cut
// off) and with the index in front (the samples it lists stop half-way: a read error mid-file).
TEST(TranscodeDriver, TruncatedSourceFailsWithoutFile)
{
    const std::string in = dualClip(320, 160, 90);
    const fs::path dir = tempDir();
    const auto mark = markOf(in);
    const std::string front = (dir / "front.mp4").string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + in + "' -c copy -movflags +faststart '" +
                           front + "'").c_str()),
              0);
    // The index in front, cut right after a whole packet half-way: the demuxer then reports a
    // plain end of file, not a damaged packet.
    size_t boundary = 0;
    {
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(
            popen(("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + front + "'")
                      .c_str(),
                  "r"),
            pclose);
        ASSERT_TRUE(pipe);
        long pos = 0, size = 0;
        for (int i = 0; i < 45 && std::fscanf(pipe.get(), "%ld,%ld", &size, &pos) == 2; ++i)
            boundary = size_t(pos + size);
    }
    ASSERT_GT(boundary, 0u);
    struct Cut {
        std::string source;
        size_t keep;
    };
    const size_t half = readAll(in).size() / 2;
    for (const Cut &c : {Cut{in, half}, Cut{front, readAll(front).size() / 2}, Cut{front, boundary}}) {
        SCOPED_TRACE(c.source + " cut at " + std::to_string(c.keep));
        std::vector<uint8_t> bytes = readAll(c.source);
        bytes.resize(c.keep);
        const std::string cut = (dir / "cut.mp4").string();
        {
            std::ofstream f(cut, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
        }
        const std::string out = (dir / "o.mp4").string();
        Words w = queueWords(cut, out, "00:00:00", "00:00:03");
        EXPECT_LT(exportClip(w, mark), 0);
        EXPECT_FALSE(fs::exists(out));
    }
}

// Catches a failure in the stitch (a source whose frames change size half-way) that the other
// stages never hear of: the export must end, report the failure and leave no file, and the next
// export must run as usual.
TEST(TranscodeDriver, StitchFailureMidStreamEndsTheExport)
{
    const std::string first = dualClip(320, 160, 90, false);
    const std::string second = dualClip(480, 240, 30, false);
    const fs::path dir = tempDir();
    const std::string joined = (dir / "joined.mp4").string();
    const std::string raw = (dir / "joined.h264").string();
    const std::string to = " -nostdin -loglevel error -y -i '";
    const std::string annexB = "' -an -c:v copy -bsf:v h264_mp4toannexb -f h264 - >> '" + raw + "'";
    ASSERT_EQ(std::system(("ffmpeg" + to + first + annexB).c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg" + to + second + annexB).c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -r 30 -f h264 -i '" + raw + "' -c copy '" + joined +
                           "'")
                              .c_str()),
              0);
    const auto mark = markOf(first);
    const std::string out = (dir / "o.mp4").string();
    Words w = queueWords(joined, out, "00:00:00", "00:00:04");
    EXPECT_EQ(exportClip(w, mark), AVERROR(EINVAL));  // the stitch's refusal of the new size
    EXPECT_FALSE(fs::exists(out));
    Words again = queueWords(first, out, "00:00:00", "00:00:01");
    EXPECT_EQ(exportClip(again, mark), 0);
    EXPECT_TRUE(fs::exists(out));
}

// Catches state left behind by one export spoiling the next (and, under ASan, leaks or use after
// free across two runs).
TEST(TranscodeDriver, TwoExportsInOneProcess)
{
    const std::string in = dualClip(320, 160, 60);
    const fs::path dir = tempDir();
    const auto mark = markOf(in);
    for (int i = 0; i < 2; ++i) {
        const std::string out = (dir / ("run" + std::to_string(i) + ".mp4")).string();
        Words w = queueWords(in, out, "00:00:00", "00:00:02", i);
        ASSERT_EQ(exportClip(w, mark, i * 90), 0);
        const nlohmann::json info = probe(out);
        const nlohmann::json *v = streamOf(info, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(number(*v, "nb_read_frames"), i == 0 ? 30 : 60);
    }
}

}  // namespace
