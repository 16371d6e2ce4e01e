// Installing a test's services value. Tests of one program may share a process, and a test that
// installs nothing leaves the value its accessors made on first use current, which would make
// the next install refused: a test's install drops such a value first.
#pragma once

#include <platform/services.h>

#include <utility>

/// Makes `services` the current value, in place of whatever an earlier test of the process left.
inline void installTestServices(platform::Services services)
{
    platform::Services::uninstall();
    platform::Services::install(std::move(services));
}

/// A services value installed for the length of a scope (a test without a fixture): it is
/// uninstalled when the scope ends, however the test leaves it. Declare it before anything that
/// uses services, so that it goes last.
struct InstalledServices {
    explicit InstalledServices(platform::Services services) { installTestServices(std::move(services)); }
    ~InstalledServices() { platform::Services::uninstall(); }
    InstalledServices(const InstalledServices &) = delete;
    InstalledServices &operator=(const InstalledServices &) = delete;
};
