// A URL opener that records what would be opened and, for sign-in tests, fetches the
// authorisation URL and follows its redirect as a browser would.
#pragma once

#include <platform/share/url_opener.h>

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace export_test {

class RecordingUrlOpener : public platform::share::UrlOpener {
public:
    ~RecordingUrlOpener() override { join(); }

    bool open(const std::string &url) override
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        if (browse)
            browsers_.emplace_back([this, url] { visit(url); });
        return result;
    }
    void join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(browsers_);
        }
        for (auto &t : threads)
            t.join();
    }
    std::vector<std::string> opened() const
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    /// The status the loopback listener gave the redirect (0 before).
    int redirectStatus() const
    {
        std::lock_guard lock(mutex_);
        return redirectStatus_;
    }

    bool browse = false;  // fetch and follow, as a browser
    bool result = true;   // what open() answers

private:
    static std::pair<std::string, std::string> split(const std::string &url)
    {
        auto slash = url.find('/', url.find("//") + 2);
        return {url.substr(0, slash), url.substr(slash)};
    }
    void visit(const std::string &url)
    {
        auto [origin, target] = split(url);
        httplib::Client page(origin);
        auto res = page.Get(target.c_str());
        if (!res || res->status != 302)
            return;
        auto [back, backTarget] = split(res->get_header_value("Location"));
        httplib::Client listener(back);
        auto answer = listener.Get(backTarget.c_str());
        std::lock_guard lock(mutex_);
        redirectStatus_ = answer ? answer->status : -1;
    }

    mutable std::mutex mutex_;  // guards the fields below
    std::vector<std::string> opened_;
    std::vector<std::thread> browsers_;
    int redirectStatus_ = 0;
};

}  // namespace export_test
