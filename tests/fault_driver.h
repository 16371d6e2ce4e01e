// The storage fault driver: runs a scenario with the Nth write, sync, rename (ENOSPC, EIO) or
// allocation (std::bad_alloc) of the file layer failing, for N = 1, 2, ... until a run passes no
// Nth point, and after each run checks what every storage fault must leave: nothing partial,
// nothing orphaned, the user told, and the cause (the error's text) in the log.
//
// A scenario is a function of the run's FaultPoints: it puts them into the services value it
// installs (Services::faultPoints), does its one small job the way a user would, and returns
// what the user saw and what it found on disk. The driver holds a quiet LogCapture around each
// run.
#pragma once

#include <platform/fault_points.h>
#include <platform/log.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

/// What one run of a scenario ended with.
struct FaultOutcome {
    bool succeeded = false;  ///< the user saw the job done
    bool toldUser = false;   ///< the user saw that it failed (an alert, a toast, an error result)
    /// Set by a scenario whose job may survive a fault unharmed (a cache the next look makes
    /// again): then neither success nor a message is owed, but the log still names the cause.
    bool absorbed = false;
    std::vector<std::string> problems;  ///< what the scenario's own checks of the disk found
};

/// One way to fail: the kind, and whether the fault stays once it has fired (a full disk).
struct FaultMode {
    platform::FaultKind kind;
    bool persistent;
    const char *name;
};

inline const std::vector<FaultMode> &allFaultModes()
{
    static const std::vector<FaultMode> modes = {
        {platform::FaultKind::NoSpace, true, "disk full from the Nth point on"},
        {platform::FaultKind::IoError, false, "the Nth point fails with EIO"},
        {platform::FaultKind::NoMemory, false, "the Nth allocation throws"},
    };
    return modes;
}

using FaultScenario = std::function<FaultOutcome(const std::shared_ptr<platform::FaultPoints> &faults)>;

/// Runs `scenario` under every mode to exhaustion. Returns the number of runs (a scenario that
/// passes no point at all is a wrong scenario: it fails the test; one without allocations, say,
/// passes a mode at its first run). `limit` bounds N.
inline int exhaustFaults(const FaultScenario &scenario, std::uint64_t limit = 400)
{
    int runs = 0;
    int pointsPassed = 0;  // modes whose points the scenario passed
    for (const FaultMode &mode : allFaultModes()) {
        SCOPED_TRACE(mode.name);
        std::uint64_t n = 1;
        for (; n <= limit; ++n) {
            SCOPED_TRACE("N = " + std::to_string(n));
            auto faults = std::make_shared<platform::FaultPoints>(mode.kind, n, mode.persistent);
            platform::LogCapture log(platform::LogCapture::Quiet);
            const FaultOutcome outcome = scenario(faults);
            ++runs;
            for (const std::string &problem : outcome.problems)
                ADD_FAILURE() << problem << "\n(succeeded " << outcome.succeeded << ", told " << outcome.toldUser
                              << ")\n" << log.text();
            if (!faults->fired()) {
                EXPECT_TRUE(outcome.succeeded) << "no fault fired, yet the job did not succeed\n" << log.text();
                EXPECT_FALSE(outcome.toldUser) << "no fault fired, yet the user was told of a failure";
                break;
            }
            if (!outcome.absorbed) {
                EXPECT_FALSE(outcome.succeeded) << "a fault fired and the user was shown success\n" << log.text();
                EXPECT_TRUE(outcome.toldUser) << "a fault fired and the user was not told\n" << log.text();
            }
            const char *cause = std::strerror(faults->error());
            EXPECT_TRUE(log.contains(cause)) << "the log does not name the cause \"" << cause << "\":\n" << log.text();
            if (::testing::Test::HasFailure())
                return runs;  // one run's report is enough to find the fault
        }
        EXPECT_LE(n, limit) << "faults still fire after " << limit << " runs";
        pointsPassed += n > 1;
    }
    EXPECT_GT(pointsPassed, 0) << "the scenario passes no check point at all";
    return runs;
}

/// Files under `folder` (recursively) that a write in progress leaves: the file layer's
/// temporary names ("<name>.tmp.<pid>.<n>") and the download's ".part".
inline std::vector<std::string> partialFilesUnder(const std::filesystem::path &folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp.") != std::string::npos || name.ends_with(".part"))
            found.push_back(it->path().string());
    }
    return found;
}
