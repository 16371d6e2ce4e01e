// Installing a test's media seams. A fixture installs its value in its set-up and uninstalls it
// in its tear-down, after the work it started has finished; a test that changes a seam part way
// (when nothing of its own runs) installs the whole value anew.
#pragma once

#include <media/media_seams.h>

#include <utility>

/// Makes `seams` the current value in place of the one the test installed before.
inline void reinstallMediaSeams(tavrix::MediaSeams seams)
{
    tavrix::MediaSeams::uninstall();
    tavrix::MediaSeams::install(std::move(seams));
}

/// Media seams installed for the length of a scope (a test without a fixture): uninstalled when
/// the scope ends, however the test leaves it.
struct InstalledMediaSeams {
    explicit InstalledMediaSeams(tavrix::MediaSeams seams) { tavrix::MediaSeams::install(std::move(seams)); }
    ~InstalledMediaSeams() { tavrix::MediaSeams::uninstall(); }
    InstalledMediaSeams(const InstalledMediaSeams &) = delete;
    InstalledMediaSeams &operator=(const InstalledMediaSeams &) = delete;
};
