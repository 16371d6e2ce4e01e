// Opening a URL with the desktop's handler (the browser for web pages), behind an interface
// that tests replace with a recording double.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::share {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Hands the URL to the desktop; true when the opener was started.
    virtual bool open(const std::string &url) = 0;

    /// The current services' opener: the system one unless a test gave another.
    static std::shared_ptr<UrlOpener> shared();
};

/// Runs `xdg-open URL` by posix_spawnp (no shell) for http, https and file URLs only; URLs with
/// control characters are refused. With TAVRIX_LOOPBACK_ONLY set, http(s) URLs must name a host
/// on 127.0.0.0/8. Finished openers are reaped from the main queue soon after they exit.
class SystemUrlOpener : public UrlOpener {
public:
    /// Called on the main queue when an opener ends with a failure status (xdg-open found no
    /// application, or the application failed): its URL and the status.
    using FailureHandler = std::function<void(const std::string &url, int status)>;

    SystemUrlOpener() = default;
    explicit SystemUrlOpener(FailureHandler onFailure) : onFailure_(std::move(onFailure)) {}

    bool open(const std::string &url) override;
    /// Whether `url` may be handed to the desktop at all (scheme and characters).
    static bool acceptable(const std::string &url);

private:
    FailureHandler onFailure_;
};

}  // namespace platform::share
