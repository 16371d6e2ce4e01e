// An in-process HTTP server on 127.0.0.1 standing in for the upload service and the video
// site: scripted handlers per route, and every request recorded (method, path, query,
// headers, body) for the test to read.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace export_test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;   // query and form fields, decoded
    std::multimap<std::string, std::string> headers;  // as httplib keeps them (case-insensitive find)
    std::string body;
    std::string header(const std::string &name) const
    {
        for (const auto &[k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0)
                return v;
        return {};
    }
    std::string param(const std::string &name) const
    {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

class HttpStandIn {
public:
    HttpStandIn()
    {
        server.set_logger([this](const httplib::Request &req, const httplib::Response &) { record(req); });
        port_ = server.bind_to_any_port("127.0.0.1");
    }
    /// Starts serving; register the routes on `server` first. Returns once the server runs:
    /// httplib's stop() does nothing before its loop has started, so a stand-in dropped at
    /// once (a test that sends nothing) would otherwise serve on and hang its join.
    void start()
    {
        thread_ = std::thread([this] {
            server.listen_after_bind();
            listenEnded_ = true;
        });
        while (!server.is_running() && !listenEnded_)
            std::this_thread::yield();
    }
    ~HttpStandIn()
    {
        server.stop();
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    /// Waits until `n` requests were answered (bounded by the test's own deadline).
    bool waitForCount(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    }

    httplib::Server server;

private:
    void record(const httplib::Request &req)
    {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        for (const auto &[k, v] : req.params)
            r.params.emplace(k, v);
        for (const auto &[k, v] : req.headers)
            r.headers.emplace(k, v);
        r.body = req.body;
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        changed_.notify_all();
    }

    int port_ = 0;
    mutable std::mutex mutex_;  // guards requests_
    std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::atomic<bool> listenEnded_{false};
    std::thread thread_;
};

}  // namespace export_test
