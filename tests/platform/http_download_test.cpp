#include "platform/http_download.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "app_folders.hpp"
#include "platform/tls_trust.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace corvanta::testing;
using namespace std::chrono_literals;

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

class Download : public ::testing::Test {
protected:
    fs::path target() const { return dir / "model.onnx"; }
    fs::path partial() const { return dir / "model.onnx.part"; }
    DownloadOptions recording(Calls& calls) const {
        DownloadOptions o;
        o.progress = [&calls](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
        return o;
    }
    // The download fails with a message containing `text`; nothing is left behind
    // and an older target keeps its bytes.
    void expect_failure(const std::string& url, const DownloadOptions& options, const std::string& text) {
        dir.write("model.onnx", "older");
        try {
            download_to_file(url, target(), options);
            ADD_FAILURE() << "expected a failure";
        } catch (const DownloadError& e) {
            EXPECT_THAT(e.what(), HasSubstr(text));
        }
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_EQ(read_file(target()), "older");
    }

    TempDir dir;
    LocalHttpServer server;
};

TEST_F(Download, ReportsProgressAgainstContentLength) {
    const std::string body(300000, 'a');
    server.route("/file", [body](HttpExchange& x) {
        if (!x.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return;
        for (size_t at = 0; at < body.size(); at += 100000) {
            if (!x.send(body.substr(at, 100000)) || !x.pause(5ms)) return;
        }
    });
    dir.write("model.onnx", "older");
    Calls calls;
    DownloadOptions options = recording(calls);
    bool older_kept_while_running = true;
    options.progress = [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
        older_kept_while_running =
            older_kept_while_running && fs::exists(partial()) && read_file(target()) == "older";
    };
    const DownloadResult result = download_to_file(server.url("/file"), target(), options);
    EXPECT_TRUE(older_kept_while_running);

    EXPECT_EQ(result.size, 300000);
    EXPECT_EQ(result.total, 300000);
    EXPECT_EQ(read_file(target()), body);
    EXPECT_FALSE(fs::exists(partial()));
    ASSERT_GE(calls.size(), 3u);
    std::int64_t previous = 0;
    for (const auto& [done, total] : calls) {
        EXPECT_EQ(total, 300000);
        EXPECT_GT(done, previous);
        EXPECT_LE(done - previous, 65536);  // pieces of at most 64 KiB
        previous = done;
    }
    EXPECT_EQ(previous, 300000);
}

TEST_F(Download, BodyEndingWithTheConnectionHasNoTotal) {
    server.route("/file", [](HttpExchange& x) { x.respond(200, std::string(5000, 'b'), false); });
    server.route("/empty", [](HttpExchange& x) { x.respond(200, ""); });
    server.route("/moved", [&](HttpExchange& x) {
        x.send("HTTP/1.1 302 Found\r\nLocation: " + server.url("/file") + "\r\nContent-Length: 0\r\n\r\n");
    });

    Calls calls;
    const DownloadResult result = download_to_file(server.url("/moved"), target(), recording(calls));
    EXPECT_EQ(result.size, 5000);
    EXPECT_EQ(result.total, 0);
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_EQ(call.second, 0);
    EXPECT_EQ(calls.back().first, 5000);
    EXPECT_EQ(fs::file_size(target()), 5000u);

    // An empty body still gives an (empty) file.
    EXPECT_EQ(download_to_file(server.url("/empty"), dir / "empty.bin").size, 0);
    EXPECT_TRUE(fs::exists(dir / "empty.bin"));
    EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);

    // A body with the expected digest lands.
    DownloadOptions checked;  // the digest of "abc", in capitals
    checked.expected_sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    server.route("/abc", [](HttpExchange& x) { x.respond(200, "abc"); });
    EXPECT_EQ(download_to_file(server.url("/abc"), dir / "abc.bin", checked).size, 3);
}

TEST_F(Download, FailuresLeaveNoPartialFileAndTheOlderTarget) {
    server.route("/short", [](HttpExchange& x) {
        x.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'c'));
    });
    server.route("/error", [](HttpExchange& x) { x.respond(500, "broken"); });
    server.route("/nowhere", [](HttpExchange& x) { x.respond(300, "choose"); });  // no Location

    expect_failure(server.url("/short"), {}, "bytes");  // announced 100000 bytes, sent 30000
    expect_failure(server.url("/missing"), {}, "404");
    expect_failure(server.url("/error"), {}, "500");
    expect_failure(server.url("/nowhere"), {}, "returned status 300");
    server.route("/abc", [](HttpExchange& x) { x.respond(200, "abc"); });
    DownloadOptions checked;
    checked.expected_sha256 = std::string(64, '0');
    expect_failure(server.url("/abc"), checked, "Download corrupted: its SHA-256 is ba7816bf");
    // Nothing listens on a port that was just freed.
    expect_failure("http://127.0.0.1:" + std::to_string(free_local_port()) + "/file", {}, "");
    expect_failure("ftp://127.0.0.1/file", {}, "");
}

TEST_F(Download, CancelStopsBeforeTheNextRead) {
    server.route("/slow", [](HttpExchange& x) {
        if (!x.send("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")) return;
        const std::string piece(2048, 'd');
        while (x.send(piece) && x.pause(10ms)) {
        }
    });
    // Bytes, then silence: the cancel must also be seen while no data arrives.
    server.route("/stall", [](HttpExchange& x) {
        if (x.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc")) x.pause(60s);
    });

    auto cancel = std::make_shared<CancelEvent>();
    DownloadOptions options;
    options.cancel = cancel;
    options.progress = [&](std::int64_t done, std::int64_t) {
        if (done >= 8192) cancel->set();
    };
    expect_failure(server.url("/slow"), options, "Download cancelled");

    cancel->clear();
    options.progress = {};
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel->set();
    });
    try {
        download_to_file(server.url("/stall"), target(), options);
        ADD_FAILURE() << "expected a cancellation";
    } catch (const DownloadCancelled& e) {
        EXPECT_STREQ(e.what(), "Download cancelled");
    }
    canceller.join();
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(Download, SilentServerTimesOut) {
    server.route("/stall", [](HttpExchange& x) {
        if (x.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc")) x.pause(60s);
    });
    server.route("/no-answer", [](HttpExchange& x) { x.pause(60s); });
    DownloadOptions options;
    // Long enough that a busy machine delivers the first bytes within one read.
    options.read_timeout = 500ms;
    options.max_timeouts_in_row = 3;
    // After the body started: three silent reads of 0.5 s in a row.
    expect_failure(server.url("/stall"), options, "Download timed out: no data received for 1.5 seconds");
    // Waiting for the response is a single read.
    expect_failure(server.url("/no-answer"), options, "Download timed out: no data received for 0.5 seconds");
}

// --- HTTPS ---------------------------------------------------------------------------

// Runs a program to its end; its output is discarded.
int run(const std::vector<std::string>& argv, const fs::path& cwd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A started program, stopped and reaped with the object.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A throw-away CA in `dir` ("<name>.pem", "<name>.key") and a server certificate
// for 127.0.0.1 signed by it ("<name>-server.pem", "<name>-server.key").
bool make_ca_and_server_cert(const fs::path& dir, const std::string& name) {
    const std::string ec = "ec_paramgen_curve:prime256v1";
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    return run({"openssl", "req",
                "-x509",   "-newkey",
                "ec",      "-pkeyopt",
                ec,        "-nodes",
                "-keyout", name + ".key",
                "-out",    name + ".pem",
                "-days",   "2",
                "-subj",   "/CN=" + name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               dir) == 0 &&
           run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", name + "-server.key",
                "-out", name + "-server.csr", "-subj", "/CN=127.0.0.1"},
               dir) == 0 &&
           run({"openssl", "x509", "-req", "-in", name + "-server.csr", "-CA", name + ".pem", "-CAkey",
                name + ".key", "-CAcreateserial", "-out", name + "-server.pem", "-days", "2", "-extfile",
                "ext.cnf"},
               dir) == 0;
}

// `openssl s_server -WWW` serving the files of `dir` with the given certificate.
// With `whole_responses`, each served file holds the complete HTTP answer.
bool start_tls_server(Child& child, const fs::path& dir, const std::string& cert, int port,
                      bool whole_responses = false) {
    child.pid = ::fork();
    if (child.pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        const std::string cert_file = cert + ".pem";
        const std::string key_file = cert + ".key";
        ::execlp("openssl", "openssl", "s_server", "-quiet", whole_responses ? "-HTTP" : "-WWW", "-accept", accept.c_str(), "-cert",
                 cert_file.c_str(), "-key", key_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child.pid > 0 && wait_for_local_port(port, 10s);
}

// Packages `ca` as the program's only trusted CA; false (with nothing changed)
// when this process fixed its CA bundle earlier.
bool package_only_ca(const fs::path& ca, const fs::path& resources) {
    fs::create_directories(resources / "assets");
    fs::copy_file(ca, resources / "assets" / "cacert.pem");
    set_resource_root_override(resources);
    if (configure_ssl_cert_env() == cert_bundle_path()) return true;
    set_resource_root_override({});
    return false;
}

TEST(DownloadHttps, TrustsExactlyThePackagedBundle) {
    if (run({"openssl", "version"}, fs::temp_directory_path()) != 0)
        GTEST_SKIP() << "openssl is not installed";
    TempDir certs;
    ASSERT_TRUE(make_ca_and_server_cert(certs.path(), "trusted"));
    ASSERT_TRUE(make_ca_and_server_cert(certs.path(), "stranger"));
    certs.write("model.onnx", "served over tls");

    // The packaged bundle holds only the "trusted" CA.
    TempDir resources;
    if (!package_only_ca(certs / "trusted.pem", resources.path()))
        GTEST_SKIP() << "this process fixed its CA bundle earlier";

    TempDir out;
    {
        Child server;
        const int port = free_local_port();
        ASSERT_TRUE(start_tls_server(server, certs.path(), "trusted-server", port));
        const auto result =
            download_to_file("https://127.0.0.1:" + std::to_string(port) + "/model.onnx", out / "model.onnx");
        EXPECT_EQ(read_file(out / "model.onnx"), "served over tls");
        EXPECT_EQ(result.total, 0);  // this server sends no Content-Length
    }
    {
        Child server;
        const int port = free_local_port();
        ASSERT_TRUE(start_tls_server(server, certs.path(), "stranger-server", port));
        try {
            download_to_file("https://127.0.0.1:" + std::to_string(port) + "/model.onnx", out / "other.onnx");
            ADD_FAILURE() << "a certificate of an unknown CA was accepted";
        } catch (const DownloadError& e) {
            EXPECT_THAT(e.what(), ::testing::AnyOf(HasSubstr("certificate"), HasSubstr("SSL")));
        }
        EXPECT_FALSE(fs::exists(out / "other.onnx"));
        EXPECT_FALSE(fs::exists(out / "other.onnx.part"));
    }
    set_resource_root_override({});
}


TEST(DownloadHttps, ARedirectFromHttpsToPlainHttpIsNotFollowed) {
    if (run({"openssl", "version"}, fs::temp_directory_path()) != 0) GTEST_SKIP() << "openssl is not installed";
    TempDir certs;
    ASSERT_TRUE(make_ca_and_server_cert(certs.path(), "trusted"));
    TempDir resources;
    if (!package_only_ca(certs / "trusted.pem", resources.path()))
        GTEST_SKIP() << "this process fixed its CA bundle earlier";
    LocalHttpServer plain;
    plain.route("/model.onnx", [](HttpExchange& x) { x.respond(200, "in the clear"); });
    certs.write("hop", "HTTP/1.0 302 Found\r\nLocation: " + plain.url("/model.onnx") + "\r\n\r\n");

    TempDir out;
    Child server;
    const int port = free_local_port();
    ASSERT_TRUE(start_tls_server(server, certs.path(), "trusted-server", port, true));
    try {
        download_to_file("https://127.0.0.1:" + std::to_string(port) + "/hop", out / "model.onnx");
        ADD_FAILURE() << "the redirect to plain http was followed";
    } catch (const DownloadError& e) {
        EXPECT_THAT(e.what(), ::testing::AnyOf(HasSubstr("Protocol"), HasSubstr("protocol")));
    }
    EXPECT_EQ(plain.requests("/model.onnx"), 0);
    EXPECT_FALSE(fs::exists(out / "model.onnx"));
    // A plain download may still be redirected within plain http.
    plain.route("/moved", [&plain](HttpExchange& x) {
        x.send("HTTP/1.1 302 Found\r\nLocation: " + plain.url("/model.onnx") + "\r\nContent-Length: 0\r\n\r\n");
    });
    download_to_file(plain.url("/moved"), out / "model.onnx");
    EXPECT_EQ(read_file(out / "model.onnx"), "in the clear");
    set_resource_root_override({});
}

// What a body brings is bounded: by the size stated beforehand, by the cap for
// a body of unknown size, and by the free space of the disk.
TEST_F(Download, ABodyStopsAtItsBound) {
    // The server's threads may still be sending when the test body ends: what
    // they use outlives it.
    auto sent = std::make_shared<std::atomic<std::int64_t>>(0);
    static const std::string piece(65536, 'x');
    // Announces 50 MB; or, without a length, sends until the client goes.
    auto flood = [sent](bool announce) {
        return [sent, announce](HttpExchange& x) {
            const std::string length = announce ? "Content-Length: 52428800\r\n" : "";
            if (!x.send("HTTP/1.1 200 OK\r\n" + length + "\r\n")) return;
            for (int i = 0; i < 800; ++i) {
                if (!x.send(piece)) return;
                *sent += static_cast<std::int64_t>(piece.size());
            }
        };
    };
    server.route("/announced", flood(true));
    server.route("/endless", flood(false));
    std::int64_t most = 0;
    DownloadOptions o;
    o.progress = [&most](std::int64_t done, std::int64_t) { most = std::max(most, done); };

    o.expected_size = 10;
    expect_failure(server.url("/announced"), o, "Download refused: the server announced 52428800 bytes");
    expect_failure(server.url("/endless"), o, "Download refused: the server sent more than the 10 bytes");
    EXPECT_EQ(most, 0);

    o.expected_size = 0;
    o.max_size = 200000;
    expect_failure(server.url("/endless"), o, "Download refused: the server sent more than the 200000 bytes");
    EXPECT_LE(most, 200000);
    // The server was stopped long before its 50 MB.
    EXPECT_LT(sent->load(), std::int64_t{30} << 20);

    // More than the disk holds is refused before a byte is written.
    o.max_size = std::int64_t{16} << 30;
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::int64_t{1} << 60) + "\r\n\r\n";
    server.route("/huge", [huge](HttpExchange& x) {
        if (x.send(huge)) x.send(piece);
    });
    most = 0;
    expect_failure(server.url("/huge"), o, "Not enough free space for the download");
    EXPECT_EQ(most, 0);
}

}  // namespace
}  // namespace corvanta
