// camsim: the camera simulator as a program. With --port-base N it serves PTP/IP on N, FTP on
// N+1, keeps N+2 for RTSP and takes control commands on N+3, all on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <signal.h>
#include <unistd.h>
#include <vector>

#include <camsim/simulator.h>

namespace {

volatile std::sig_atomic_t gStop = 0;
constexpr size_t kMaxPictureBytes = 4 * 1024 * 1024;

void onSignal(int)
{
    gStop = 1;
}

void usage()
{
    std::fprintf(stderr, "usage: camsim [--port-base N] [--files N] [--pictures FILE] [--calibration FILE]\n"
                         "  PTP/IP on N, FTP on N+1, RTSP on N+2, control on N+3 (127.0.0.1 only).\n"
                         "  Without --port-base every server takes an ephemeral port.\n"
                         "  --files N: the card also holds N generated photos and videos (at most 100000).\n"
                         "  --pictures FILE: every file's thumbnail and quick view are that JPEG file's bytes.\n"
                         "  --calibration FILE: the card's CONFIG.INI holds that file's bytes (e.g. from mediagen ini).\n");
}

}  // namespace

int main(int argc, char **argv)
{
    camsim::Options options;
    options.control = true;
    uint32_t generated = 0;
    std::vector<uint8_t> picture;
    const char *calibration = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port-base") == 0 && i + 1 < argc) {
            char *end = nullptr;
            long base = std::strtol(argv[++i], &end, 10);
            if (!end || *end || base < 1024 || base > 65532) {
                usage();
                return 2;
            }
            options = camsim::Options::fromPortBase(uint16_t(base));
        } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
            char *end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (!end || *end || n < 0 || n > long(camsim::Options::kMaxGeneratedFiles)) {
                usage();
                return 2;
            }
            generated = uint32_t(n);
        } else if (std::strcmp(argv[i], "--pictures") == 0 && i + 1 < argc) {
            // A picture a grid can decode; bounded, as it is held in memory and sent per request.
            FILE *f = std::fopen(argv[++i], "rb");
            std::vector<uint8_t> bytes(kMaxPictureBytes + 1);
            const size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
            if (f)
                std::fclose(f);
            if (got == 0 || got > kMaxPictureBytes) {
                std::fprintf(stderr, "camsim: %s is not a picture file of 1 to %zu bytes\n", argv[i], kMaxPictureBytes);
                return 2;
            }
            bytes.resize(got);
            picture = std::move(bytes);
        } else if (std::strcmp(argv[i], "--calibration") == 0 && i + 1 < argc) {
            calibration = argv[++i];
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    options.generatedFiles = generated;
    options.generatedPicture = std::move(picture);
    camsim::Simulator sim(options);
    if (calibration) {
        // Without it CONFIG.INI holds filler bytes, which no application reads as a calibration.
        // Bounded as the pictures are: it is held in memory and sent whole per request.
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(calibration, ec);
        bool set = false;
        for (const camsim::SimObject &object : sim.objects())
            if (object.name == "CONFIG.INI" && !ec && bytes > 0 && bytes <= kMaxPictureBytes)
                set = sim.setObjectContentFromFile(object.handle, calibration);
        if (!set) {
            std::fprintf(stderr, "camsim: cannot serve %s as CONFIG.INI\n", calibration);
            return 2;
        }
    }
    // Whoever reads the ports may stop the program at once: the stop signals are held from before
    // the servers' threads start (they inherit the mask, so only this thread takes them) until
    // sigsuspend waits for them, so none is lost between a check of gStop and the wait.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &previous);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (!sim.start()) {
        std::fprintf(stderr, "camsim: cannot bind the ports\n");
        return 1;
    }
    std::printf("camsim: ptp %u ftp %u rtsp %u control %u\n", sim.ptpPort(), sim.ftpPort(), sim.rtspPort(),
                sim.controlPort());
    std::fflush(stdout);
    while (!gStop)
        sigsuspend(&previous);
    sim.stop();
    return 0;
}
