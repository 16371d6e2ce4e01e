// Listing a full card: our camera library against libgphoto2's PTP/IP client over the same
// camera simulator. The simulator runs as its own program on 127.0.0.1 with ephemeral ports (its
// CPU is not counted), its card holding the usual tree plus N generated photos and videos in
// folders of 1000.
//
// Ours: a prepared session's WcamPlayback::listFiles for every type: one GetObjectPropList for
// the whole card, the folder tree rebuilt from it, every file's path, size and date (the folders,
// which it lists as files of the "other" type, are left out of the comparison).
// Anchor: libgphoto2 (a reference only, linked into this program alone), initialised on
// "ptpip:127.0.0.1:P:P" for each round (its init is not timed; a camera it has already walked
// would answer from its cache), walking every folder with gp_camera_folder_list_folders and
// gp_camera_folder_list_files and reading each file's info with gp_camera_file_get_info: the same
// names, sizes and dates. The two sides alternate (and alternate which goes first) over the
// rounds; every time printed is a median. Both lists must hold the same paths with the same
// sizes, or the bench fails.
//
//   bench_list_files [--smoke] [--rounds N] [--files N]
//     --smoke: 500 files, one round (a ctest check); defaults: 5 rounds, 10000 files
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gphoto2/gphoto2.h>

#include <wcam/wcam.h>

#include "ftp_settings.h"
#include "ptp/ptpip_settings.h"
#include "sdk_config.h"
#include "session_options.h"

#include "bench_stats.h"
#include "sim_process.h"

// libgphoto2, the anchor, keeps allocations of its camera drivers, which it unloads before the
// leak report, so a sanitized build's leak check could not even name them (its smoke run is a
// test of the ASan+UBSan build).
extern "C" const char *__lsan_default_options()
{
    return "detect_leaks=0";
}

namespace {

using Clock = std::chrono::steady_clock;
using Listing = std::map<std::string, uint64_t>;  // camera path -> size

using benchstats::median;
using benchstats::msSince;

// ---- Anchor: libgphoto2 ----

class Gphoto2Camera {
public:
    ~Gphoto2Camera()
    {
        if (camera_) {
            gp_camera_exit(camera_, context_);
            gp_camera_free(camera_);
        }
        if (abilities_)
            gp_abilities_list_free(abilities_);
        if (ports_)
            gp_port_info_list_free(ports_);
        gp_context_unref(context_);
    }

    int init(uint16_t port)
    {
        int rc = gp_camera_new(&camera_);
        if (rc < GP_OK)
            return rc;
        gp_abilities_list_new(&abilities_);
        gp_abilities_list_load(abilities_, context_);
        const int model = gp_abilities_list_lookup_model(abilities_, "PTP/IP Camera");
        if (model < GP_OK)
            return model;
        CameraAbilities a;
        gp_abilities_list_get_abilities(abilities_, model, &a);
        gp_camera_set_abilities(camera_, a);
        gp_port_info_list_new(&ports_);
        gp_port_info_list_load(ports_);
        const std::string path = "ptpip:127.0.0.1:" + std::to_string(port) + ":" + std::to_string(port);
        const int index = gp_port_info_list_lookup_path(ports_, path.c_str());
        if (index < GP_OK)
            return index;
        GPPortInfo info;
        gp_port_info_list_get_info(ports_, index, &info);
        gp_camera_set_port_info(camera_, info);
        return gp_camera_init(camera_, context_);
    }

    // Every file under `folder`, depth first, with its size; reads each file's info (size and
    // modification time). False on any libgphoto2 error.
    bool walk(const std::string &folder, Listing &out, size_t *dated)
    {
        CameraList *list = nullptr;
        gp_list_new(&list);
        bool ok = gp_camera_folder_list_files(camera_, folder.c_str(), list, context_) >= GP_OK;
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        for (int i = 0, n = ok ? gp_list_count(list) : 0; i < n; ++i) {
            const char *name = nullptr;
            gp_list_get_name(list, i, &name);
            CameraFileInfo info{};
            if (!name || gp_camera_file_get_info(camera_, folder.c_str(), name, &info, context_) < GP_OK) {
                ok = false;
                break;
            }
            out[prefix + name] = (info.file.fields & GP_FILE_INFO_SIZE) ? info.file.size : 0;
            if (info.file.fields & GP_FILE_INFO_MTIME)
                ++*dated;
        }
        gp_list_reset(list);
        if (ok)
            ok = gp_camera_folder_list_folders(camera_, folder.c_str(), list, context_) >= GP_OK;
        std::vector<std::string> folders;
        for (int i = 0, n = ok ? gp_list_count(list) : 0; i < n; ++i) {
            const char *name = nullptr;
            gp_list_get_name(list, i, &name);
            if (name)
                folders.push_back(prefix + name);
        }
        gp_list_free(list);
        for (const std::string &f : folders)
            ok = ok && walk(f, out, dated);
        return ok;
    }

private:
    Camera *camera_ = nullptr;
    GPContext *context_ = gp_context_new();
    CameraAbilitiesList *abilities_ = nullptr;
    GPPortInfoList *ports_ = nullptr;
};

// libgphoto2 shows the card as a folder "/store_XXXXXXXX" above the camera's own paths.
Listing withoutStoreFolder(const Listing &in)
{
    Listing out;
    for (const auto &[path, size] : in) {
        const size_t second = path.rfind("/store_", 0) == 0 ? path.find('/', 1) : std::string::npos;
        out[second == std::string::npos ? path : path.substr(second)] = size;
    }
    return out;
}

// Prints the first difference between the two listings.
void reportDifference(const Listing &ours, const Listing &anchor)
{
    for (const auto &[path, size] : ours) {
        auto it = anchor.find(path);
        if (it == anchor.end()) {
            std::fprintf(stderr, "bench_list_files: %s only in ours\n", path.c_str());
            return;
        }
        if (it->second != size) {
            std::fprintf(stderr, "bench_list_files: %s is %llu bytes in ours, %llu in libgphoto2's\n", path.c_str(),
                         static_cast<unsigned long long>(size), static_cast<unsigned long long>(it->second));
            return;
        }
    }
    for (const auto &[path, size] : anchor)
        if (!ours.count(path)) {
            std::fprintf(stderr, "bench_list_files: %s only in libgphoto2's\n", path.c_str());
            return;
        }
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int rounds = 5;
    unsigned files = 10000;
    if (!benchstats::parseArgs(argc, argv, "bench_list_files", 1, &smoke, &rounds, &files))
        return 2;
    if (smoke) {
        rounds = 1;
        files = 500;
    }

    // libgphoto2 keeps its PTP/IP GUID under $HOME: give it a home of its own.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("bench_list_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    auto cleanUp = [&] { std::filesystem::remove_all(home); };

    SimulatorProcess sim;
    if (!sim.start({"--files", std::to_string(files)})) {
        std::fprintf(stderr, "bench_list_files: no ports from the simulator\n");
        cleanUp();
        return 1;
    }
    wcam::SessionOptions options;
    options.ptpIpPort = sim.ptpPort();
    wcam::SDKConfig::getInstance()->setOffline(false);

    int result = 0;
    {
        WcamSession session;
        if (session.prepareSession("127.0.0.1", "u", "p", options) != 0) {
            std::fprintf(stderr, "bench_list_files: cannot prepare a session\n");
            cleanUp();
            return 1;
        }
        WcamPlayback *playback = session.getPlayback();
        const int allTypes = WCAM_FILE_TYPE_IMAGE | WCAM_FILE_TYPE_VIDEO | WCAM_FILE_TYPE_AUDIO | WCAM_FILE_TYPE_TEXT |
                             WCAM_FILE_TYPE_OTHER;

        std::printf("files_generated: %u files\n", files);
        benchstats::printRunStart(std::thread::hardware_concurrency(), rounds);
        std::vector<double> ours, anchor, anchorInit;
        Listing oursList, anchorList;
        size_t oursDated = 0, anchorDated = 0;
        for (int round = 0; round < rounds && result == 0; ++round) {
            auto runOurs = [&] {
                std::vector<WcamFile> list;
                const auto t = Clock::now();
                const int r = playback->listFiles(allTypes, list);
                ours.push_back(msSince(t));
                if (r != 0) {
                    std::fprintf(stderr, "bench_list_files: listFiles returned %d\n", r);
                    return false;
                }
                // Folders come as files of the "other" type; libgphoto2 lists them apart. A folder
                // is a path that other paths continue.
                oursList.clear();
                oursDated = 0;
                std::vector<std::string> paths;
                for (const WcamFile &f : list)
                    paths.push_back(f.getPath() + "/");
                std::sort(paths.begin(), paths.end());
                auto isFolder = [&](const std::string &path) {
                    auto it = std::upper_bound(paths.begin(), paths.end(), path + "/");
                    return it != paths.end() && it->rfind(path + "/", 0) == 0;
                };
                for (const WcamFile &f : list) {
                    if (f.getType() == WCAM_FILE_TYPE_OTHER && isFolder(f.getPath()))
                        continue;
                    oursList[f.getPath()] = f.getSize();
                    oursDated += !f.getDate().empty();
                }
                return true;
            };
            auto runAnchor = [&] {
                const auto t0 = Clock::now();
                Gphoto2Camera camera;
                if (camera.init(sim.ptpPort()) < GP_OK) {
                    std::fprintf(stderr, "bench_list_files: libgphoto2 cannot open the simulator\n");
                    return false;
                }
                anchorInit.push_back(msSince(t0));
                Listing raw;
                size_t dated = 0;
                const auto t = Clock::now();
                const bool ok = camera.walk("/", raw, &dated);
                anchor.push_back(msSince(t));
                if (!ok) {
                    std::fprintf(stderr, "bench_list_files: libgphoto2's walk failed\n");
                    return false;
                }
                anchorList = withoutStoreFolder(raw);
                anchorDated = dated;
                return true;
            };
            const bool ok = round % 2 == 0 ? runOurs() && runAnchor() : runAnchor() && runOurs();
            if (!ok) {
                result = 1;
            } else if (oursList != anchorList) {
                reportDifference(oursList, anchorList);
                std::fprintf(stderr, "bench_list_files: the two lists differ (%zu files against %zu)\n",
                             oursList.size(), anchorList.size());
                result = 1;
            }
        }
        if (result == 0) {
            const double oursMs = median(ours), anchorMs = median(anchor);
            std::printf("files_listed: %zu files\n", oursList.size());
            std::printf("files_dated_ours: %zu files\n", oursDated);
            std::printf("files_dated_libgphoto2: %zu files\n", anchorDated);
            std::printf("ours_list: %.1f ms\n", oursMs);
            std::printf("libgphoto2_list: %.1f ms\n", anchorMs);
            std::printf("libgphoto2_init: %.1f ms\n", median(anchorInit));
            std::printf("ours_files_per_second: %.0f files/s\n", double(oursList.size()) / (oursMs / 1000.0));
            std::printf("libgphoto2_files_per_second: %.0f files/s\n", double(anchorList.size()) / (anchorMs / 1000.0));
            benchstats::printRunEnd(oursMs / anchorMs);
        }
        session.destroySession();
    }
    cleanUp();
    return result;
}
