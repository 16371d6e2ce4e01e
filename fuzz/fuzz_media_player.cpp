// Fuzzes the local video engine: arbitrary bytes opened through memory I/O, played on a manual
// clock, pictures pulled, a seek, and played on to the end.
#include <platform/clock.h>
#include <platform/main_queue.h>
#include <platform/media/media_player.h>
#include <platform/video/decoder_threads.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = (av_log_set_level(AV_LOG_QUIET), platform::setDecoderThreadLimit(1), true);
    (void)once;
    auto clock = std::make_shared<platform::ManualClock>();
    platform::MainQueue queue(clock);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    platform::MediaPlayer player(queue);
    if (player.openMemory(bytes) != 0)
        return 0;
    player.start();
    player.play();
    for (int i = 0; i < 40; ++i) {
        if (i == 20)
            player.seek(player.duration() * 0.5);
        clock->advance(1.0 / 30);
        queue.runOnce();
        player.waitForDecoder(std::chrono::seconds(10));
        if (auto frame = player.copyFrame(player.currentTime())) {
            volatile uint8_t sink = frame->planeY.empty() ? 0 : frame->planeY.back();
            (void)sink;
        }
    }
    return 0;
}
