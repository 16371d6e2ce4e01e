// A scripted preview stream for the live-view pump tests: frames handed out in order, the stream
// format with the test stream's parameter sets, and a record of the camera calls.
#pragma once

#include <live/live_source.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace livetest {

class ScriptedSource : public tavrix::LiveSource {
public:
    using Bytes = std::vector<uint8_t>;

    // sps and pps are kept without start codes, and previewFormat adds them. With the defaults,
    // startPreview records e.g. "start 1 704x352".
    ScriptedSource(Bytes sps, Bytes pps, int width = 704, int height = 352)
        : sps_(std::move(sps)), pps_(std::move(pps)), width_(width), height_(height)
    {
    }
    void push(Bytes frame, double pts = 0)
    {
        std::lock_guard lock(mutex_);
        frames_.push_back({std::move(frame), pts});
    }
    // Frames not yet taken by getNextVideoFrame.
    std::size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so a caller can inspect it while other threads keep
        // recording calls.
        return calls_;
    }
    // getPreviewCacheTime returns this under the lock; nullopt means the cache time could not be
    // read.
    std::optional<int> cacheTime = 0;
    bool startResult = true;
    bool infoRead = true;  // false: the camera did not give its streaming info

    std::optional<WcamVideoFormat> getCurrentStreamingInfo() override
    {
        record("info");
        // The call is recorded as "info" even when the read then fails.
        if (!infoRead)
            return std::nullopt;
        WcamVideoFormat f;
        f.setVideoW(width_);
        f.setVideoH(height_);
        f.setCodec(41);
        return f;
    }
    std::optional<int> getPreviewCacheTime() override
    {
        std::lock_guard lock(mutex_);
        return cacheTime;
    }
    void setPreviewCacheParam(int ms) override { record("cache " + std::to_string(ms)); }
    bool startPreview(int mode, const WcamVideoFormat &format) override
    {
        record("start " + std::to_string(mode) + " " + std::to_string(format.getVideoW()) + "x" +
               std::to_string(format.getVideoH()));
        return startResult;
    }
    bool stopPreview() override
    {
        record("stop");
        return true;
    }
    WcamVideoFormat previewFormat() override
    {
        WcamVideoFormat f;
        f.setVideoW(width_);
        f.setVideoH(height_);
        // Each parameter set gets a four-byte 0 0 0 1 prefix, so a 10-byte sps becomes a 14-byte
        // csd-0.
        Bytes a = {0, 0, 0, 1}, b = {0, 0, 0, 1};
        a.insert(a.end(), sps_.begin(), sps_.end());
        b.insert(b.end(), pps_.begin(), pps_.end());
        f.setCsd_0(a.data(), static_cast<int>(a.size()));
        f.setCsd_1(b.data(), static_cast<int>(b.size()));
        return f;
    }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override
    {
        std::lock_guard lock(mutex_);
        if (frames_.empty())
            return false;
        // The frame leaves the queue before the size check, so an oversized one is dropped rather
        // than retried: a 5000-byte frame against a 4096-byte buffer returns false and is gone.
        Entry e = std::move(frames_.front());
        frames_.pop_front();
        const int n = static_cast<int>(e.bytes.size());
        if (n > frame.getBufferSize())
            return false;  // the library refuses what does not fit
        std::copy(e.bytes.begin(), e.bytes.end(), frame.getBuffer());
        frame.setFrameSize(n);
        frame.setPresentationTime(e.pts);
        return true;
    }
    // No audio is scripted: audio reads always fail.
    bool getNextAudioFrame(WcamFrameBuffer &) override { return false; }
    int getAudioFormat(WcamAudioFormat &) override { return 0; }

private:
    struct Entry {
        Bytes bytes;
        double pts;
    };
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Set only in the constructor, so they are read without the lock.
    const Bytes sps_, pps_;
    const int width_, height_;
    // Mutable so that the const pending and calls can lock it.
    mutable std::mutex mutex_;  // guards the fields below
    std::deque<Entry> frames_;
    std::vector<std::string> calls_;
};

}  // namespace livetest
