#pragma once
// A minimal HTTP/1.0 server on 127.0.0.1 (ephemeral port) for download tests: answers every GET
// with the body set by the test (or 404 when none). Runs on its own thread until destroyed.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace talmirone::test {

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    std::string url(const std::string& path) const;
    void set_body(std::optional<std::string> body);
    int requests() const { return requests_.load(); }

private:
    void serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::optional<std::string> body_;
    std::thread thread_;
};

}  // namespace talmirone::test
