// Shared pieces of the export tests: generated clips (made once per build and shared between test
// processes), their mark data, argument vectors as the export queue builds them, ffprobe's view of
// a file, and the plain decode of a clip's frames.
#pragma once

#include <mediagen/clip_writer.h>
#include <platform/video/av_handles.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace exporttest {

namespace fs = std::filesystem;

/// A generated clip's path: made on first use under the build's clip folder, keyed by `name`.
inline std::string clip(const std::string &name, const mediagen::ClipSpec &spec)
{
    const fs::path dir = TAVRIX_EXPORT_CLIPS;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path path = dir / (name + ".mp4");
    if (!fs::exists(path)) {
        std::string error;
        if (!mediagen::writeClip(spec, path.string(), &error))
            ADD_FAILURE() << "clip " << name << ": " << error;
    }
    return path.string();
}

/// A dual-lens clip of `w` x `h`, `frames` frames at 30 fps with audio.
inline std::string dualClip(int w, int h, int frames, bool audio = true)
{
    mediagen::ClipSpec spec;
    spec.width = w;
    spec.height = h;
    spec.frames = frames;
    spec.audio = audio;
    return clip("dual_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(frames) +
                    (audio ? "" : "_mute"),
                spec);
}

inline std::string singleClip(int w, int h, int frames)
{
    mediagen::ClipSpec spec;
    spec.width = w;
    spec.height = h;
    spec.frames = frames;
    spec.singleLens = true;
    return clip("single_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(frames), spec);
}

inline std::vector<uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The clip's mark data: its last 8000 bytes, as the side files keep them.
inline std::vector<uint8_t> markOf(const std::string &path)
{
    std::vector<uint8_t> all = readAll(path);
    const size_t n = std::min<size_t>(all.size(), 8000);
    return std::vector<uint8_t>(all.end() - long(n), all.end());
}

/// A fresh folder for outputs.
inline fs::path tempDir()
{
    const fs::path dir = fs::temp_directory_path() /
                         ("tavrix_export_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

/// Owns an argument vector's strings for the call.
struct Words {
    std::vector<std::string> words;
    std::vector<char *> pointers;
    explicit Words(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &s : words)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char **argv() { return pointers.data(); }
};

/// The queue's vector for quality 1 (19 words) or 0 (21 words).
inline Words queueWords(const std::string &in, const std::string &out, const std::string &ss, const std::string &t,
                        int quality = 1)
{
    std::vector<std::string> w = {"ffmpeg", "-d", "-ss", ss, "-t", t, "-i", in, "-profile:v", "main",
                                  "-preset", "superfast", "-b:v", quality == 0 ? "4096k" : "10240k",
                                  "-refs", "1", "-bf", "0"};
    if (quality == 0) {
        w.push_back("-r");
        w.push_back("15");
    }
    w.push_back(out);
    return Words(w);
}

/// ffprobe's JSON of streams, frames count and format, or null on failure.
inline nlohmann::json probe(const std::string &path, bool countFrames = true)
{
    const std::string cmd = std::string("ffprobe -v error ") + (countFrames ? "-count_frames " : "") +
                            "-show_streams -show_format -of json '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe)
        return nullptr;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, n);
    return nlohmann::json::parse(text, nullptr, false);
}

inline const nlohmann::json *streamOf(const nlohmann::json &info, const std::string &type)
{
    if (!info.is_object() || !info.contains("streams"))
        return nullptr;
    for (const auto &s : info["streams"]) {
        if (s.value("codec_type", "") == type)
            return &s;
    }
    return nullptr;
}

/// A decoded picture packed as I420 without padding.
struct Picture {
    int width = 0, height = 0;
    int64_t pts = 0;
    std::vector<uint8_t> i420;
};

/// Decodes the first video stream of `path`, calling `each` per frame until it returns false.
inline bool decodeFrames(const std::string &path, const std::function<bool(const Picture &)> &each)
{
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return false;
    platform::av::InputFormatPtr in(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0)
        return false;
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return false;
    const AVCodec *codec = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
    platform::av::CodecPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), ic->streams[index]->codecpar);
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return false;
    platform::av::PacketPtr pkt(av_packet_alloc());
    platform::av::FramePtr frame(av_frame_alloc());
    bool more = true;
    auto drain = [&] {
        while (more && avcodec_receive_frame(dec.get(), frame.get()) == 0) {
            Picture p;
            p.width = frame->width;
            p.height = frame->height;
            p.pts = frame->best_effort_timestamp;
            p.i420.resize(size_t(p.width) * p.height * 3 / 2);
            av_image_copy_to_buffer(p.i420.data(), int(p.i420.size()), frame->data, frame->linesize,
                                    AV_PIX_FMT_YUV420P, p.width, p.height, 1);
            more = each(p);
        }
    };
    while (more && av_read_frame(ic, pkt.get()) >= 0) {
        if (pkt->stream_index == index)
            avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        drain();
    }
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return true;
}

}  // namespace exporttest
