// Downloads from a local server that trickles or stalls: the stall time-out,
// a cancel that ends a model download at once, and bounded model listings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "events.hpp"
#include "platform/http_download.hpp"
#include "platform/hub_client.hpp"
#include "support/local_http_server.hpp"
#include "support/speech_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::HttpExchange;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* SHA = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* REPO = "Systran/faster-whisper-tiny";

// Headers for a body of `length` bytes, then a byte every tenth of a second.
void trickle(HttpExchange& exchange, int length) {
    if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: close\r\n\r\n"))
        return;
    for (int i = 0; i < length; ++i) {
        if (!exchange.send("x") || !exchange.pause(std::chrono::milliseconds(100))) return;
    }
}

void serve_listing(LocalHttpServer& server, const nlohmann::json& siblings) {
    const std::string body = nlohmann::json{{"id", REPO}, {"sha", SHA}, {"siblings", siblings}}.dump();
    server.route(std::string("/api/models/") + REPO + "/revision/main?blobs=true",
                 [body](HttpExchange& exchange) { exchange.respond(200, body); });
}

TEST(DownloadStall, AServerThatTricklesBytesTimesOut) {
    LocalHttpServer server;
    server.route("/slow", [](HttpExchange& exchange) { trickle(exchange, 60); });
    TempDir dir;
    DownloadOptions options;
    options.stall_time = std::chrono::milliseconds(1500);
    options.stall_bytes = 1024;
    try {
        download_to_file(server.url("/slow"), dir / "model.bin", options);
        ADD_FAILURE() << "a trickle of a byte every tenth of a second was taken";
    } catch (const DownloadError& error) {
        EXPECT_NE(std::string(error.what()).find("Download timed out: fewer than 1024 bytes"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "model.bin"));
    EXPECT_FALSE(fs::exists(dir / "model.bin.part"));
    // The default window is half a minute.
    EXPECT_EQ(DownloadOptions().stall_time, std::chrono::seconds(30));
}

// A server that never ends its headers, sending a short header line every
// tenth of a second: each line is activity, yet nothing of the file comes.
TEST(DownloadStall, AServerThatTricklesHeaderLinesTimesOut) {
    LocalHttpServer server;
    server.route("/headers", [](HttpExchange& exchange) {
        if (!exchange.send("HTTP/1.1 200 OK\r\n")) return;
        for (int i = 0; i < 600; ++i) {
            if (!exchange.send("X-Wait: " + std::to_string(i) + "\r\n") ||
                !exchange.pause(std::chrono::milliseconds(100)))
                return;
        }
    });
    TempDir dir;
    DownloadOptions options;
    options.stall_time = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(download_to_file(server.url("/headers"), dir / "model.bin", options), DownloadError);
    // Well before the server's minute of header lines is over.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(dir / "model.bin"));
}

// The connection closes before the headers end: no file was sent, so none
// may be kept under the final name.
TEST(DownloadStall, AResponseCutOffInItsHeadersFails) {
    LocalHttpServer server;
    server.route("/cut", [](HttpExchange& exchange) { exchange.send("HTTP/1.1 200 OK\r\nX-Wait: 1\r\n"); });
    TempDir dir;
    EXPECT_THROW(download_to_file(server.url("/cut"), dir / "model.bin", DownloadOptions()), DownloadError);
    EXPECT_FALSE(fs::exists(dir / "model.bin"));
}

TEST(DownloadStall, ACancelEndsAModelDownloadThatStalls) {
    LocalHttpServer server;
    serve_listing(server, nlohmann::json::array({{{"rfilename", "model.bin"}, {"size", 100000}}}));
    std::atomic<bool> started{false};
    server.route(std::string("/") + REPO + "/resolve/" + SHA + "/model.bin", [&started](HttpExchange& exchange) {
        if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n") ||
            !exchange.send(std::string(100, 'm')))
            return;
        started = true;
        while (exchange.pause(std::chrono::milliseconds(100))) {
        }
    });
    ScopedEnv endpoint("HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port()));
    TempDir cache;
    const CancelEventPtr cancel = std::make_shared<CancelEvent>();
    auto download = std::async(std::launch::async, [&] { return hub_snapshot_download(REPO, cache.path(), "main", cancel); });
    const fs::path repo_dir = cache / hub_repo_folder_name(REPO);
    // Cancelled once the file's bytes have started to arrive.
    while (!started) {
        ASSERT_NE(download.wait_for(std::chrono::milliseconds(20)), std::future_status::ready) << "ended early";
    }
    cancel->set();
    // Far sooner than any time-out (the silence alone would take a minute).
    ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(download.get(), DownloadCancelled);
    EXPECT_FALSE(fs::exists(repo_dir));
}

TEST(DownloadStall, ModelListingsAreBoundedInFilesAndSize) {
    nlohmann::json many = nlohmann::json::array();
    for (std::size_t i = 0; i <= MAX_SNAPSHOT_FILES; ++i) many.push_back({{"rfilename", "f" + std::to_string(i)}, {"size", 1}});
    nlohmann::json huge = nlohmann::json::array(
        {{{"rfilename", "a.bin"}, {"size", MAX_SNAPSHOT_BYTES / 2}}, {{"rfilename", "b.bin"}, {"size", MAX_SNAPSHOT_BYTES / 2 + 1}}});
    for (const auto& [what, siblings] : {std::pair{"more than", many}, std::pair{"add up to more than", huge}}) {
        SCOPED_TRACE(what);
        LocalHttpServer server;
        serve_listing(server, siblings);
        ScopedEnv endpoint("HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(server.port()));
        TempDir cache;
        try {
            hub_snapshot_download(REPO, cache.path());
            ADD_FAILURE() << "no error";
        } catch (const HubError& error) {
            EXPECT_NE(std::string(error.what()).find(what), std::string::npos) << error.what();
        }
        EXPECT_EQ(server.requests(std::string("/") + REPO + "/resolve/" + SHA + "/f0"), 0);
        EXPECT_EQ(server.requests(std::string("/") + REPO + "/resolve/" + SHA + "/a.bin"), 0);
        EXPECT_FALSE(fs::exists(cache / hub_repo_folder_name(REPO) / "snapshots" / SHA));
    }
}

}  // namespace
}  // namespace corvanta
