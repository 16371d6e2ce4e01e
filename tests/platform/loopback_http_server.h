// A raw HTTP server on 127.0.0.1 for client tests: it records every whole request (head and
// body, as received) and answers each with a fixed status and body, or holds the connection
// without answering, as a silent server does; and a form field decoder to read what it got.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackHttpServer {
public:
    LoopbackHttpServer(int status, bool answer, std::string replyBody = {})
        : status_(status), answer_(answer), replyBody_(std::move(replyBody))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Waits until `count` requests have arrived (a client that gave up may still be on its
    /// way here); false when they have not within `limit`.
    bool waitForRequests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }
    /// The body of the first request, once it has arrived.
    std::string firstBody()
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return !requests_.empty(); });
        const std::string &request = requests_.front();
        auto end = request.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : request.substr(end + 4);
    }

    int port = 0;

private:
    void serve()
    {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string request;
            char buf[4096];
            std::size_t need = std::string::npos;
            while (true) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
                auto end = request.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    auto cl = request.find("Content-Length: ");
                    std::size_t length = cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
                    need = end + 4 + length;
                }
                if (need != std::string::npos && request.size() >= need)
                    break;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                arrived_.notify_all();
            }
            if (answer_) {
                std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                                    std::to_string(replyBody_.size()) + "\r\nConnection: close\r\n\r\n" + replyBody_;
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            } else {
                while (!stop_ && ::recv(c, buf, sizeof buf, 0) > 0) {
                }
            }
            ::close(c);
        }
    }

    int fd_;
    int status_;
    bool answer_;
    std::string replyBody_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards requests_
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Decodes one name or value of a form body ('%XX' and '+') the way a server does: an independent
// check of the client's encoding.
inline std::string decodeFormField(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace test_support
