// A services value installed for the length of a scope (a test without a fixture): it is
// uninstalled when the scope ends, however the test leaves it. Declare it before anything that
// uses services, so that it goes last.
#pragma once

#include <platform/services.h>

#include <utility>

struct InstalledServices {
    explicit InstalledServices(platform::Services services) { platform::Services::install(std::move(services)); }
    ~InstalledServices() { platform::Services::uninstall(); }
    InstalledServices(const InstalledServices &) = delete;
    InstalledServices &operator=(const InstalledServices &) = delete;
};
