// A small HTTP/1.1 server on 127.0.0.1 for download tests: each request path has
// a handler that writes the raw response (status line, headers, body) at its own
// pace, so tests can send slow bodies, stall, or close early. Each connection is
// served on its own thread; the destructor stops the server and joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvanta::testing {

class HttpExchange {
public:
    HttpExchange(int socket, std::string path, const std::atomic<bool>& stopping, std::mutex& mutex,
                 std::condition_variable& wake);
    const std::string& path() const { return path_; }
    // Writes raw bytes; false once the client has gone or the server stops.
    bool send(std::string_view bytes);
    // Waits; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds duration);
    // A complete response; without `content_length` the body ends with the connection.
    void respond(int status, std::string_view body, bool content_length = true);

private:
    int socket_;
    std::string path_;
    const std::atomic<bool>& stopping_;
    std::mutex& mutex_;
    std::condition_variable& wake_;
};

class LocalHttpServer {
public:
    using Handler = std::function<void(HttpExchange&)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Unknown paths get a 404.
    void route(const std::string& path, Handler handler);
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Requests received so far, by path.
    int requests(const std::string& path) const;

private:
    void accept_loop();
    void serve(int socket);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, int> counts_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 that was free a moment ago (for servers started as programs).
int free_local_port();
// True once something accepts connections on 127.0.0.1:port, within the limit.
bool wait_for_local_port(int port, std::chrono::milliseconds limit);

}  // namespace corvanta::testing
