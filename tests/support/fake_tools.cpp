#include "support/fake_tools.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace corvanta::testing {

namespace {

// Arguments separated by the unit separator, one run per line.
constexpr char SEPARATOR = '\x1f';

}  // namespace

FakeTools::FakeTools(bool only_fakes) {
    if (const char* path = std::getenv("PATH")) {
        had_path_ = true;
        saved_path_ = path;
    }
    // A private bin folder with just what the fake scripts need keeps real tools out of reach.
    const auto bin = dir_.path() / "bin";
    const auto system = dir_.path() / "system";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(system);
    for (const char* tool : {"sh", "sleep", "cat", "printf", "echo"}) {
        for (const char* folder : {"/usr/bin/", "/bin/"}) {
            const std::filesystem::path real = std::string(folder) + tool;
            std::error_code error;
            if (std::filesystem::exists(real, error)) {
                std::filesystem::create_symlink(real, system / tool, error);
                break;
            }
        }
    }
    const std::string path = bin.string() + ":" + (only_fakes ? system.string() : saved_path_);
    ::setenv("PATH", path.c_str(), 1);
}

FakeTools::~FakeTools() {
    if (had_path_) {
        ::setenv("PATH", saved_path_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

void FakeTools::add(const std::string& name, const std::string& body) {
    const auto log = dir_.path() / (name + ".log");
    const auto script = dir_.path() / "bin" / name;
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\n"
        // Each run ends with a record separator, so arguments may hold line breaks.
        // The record is appended in one write: runs side by side must not interleave.
        << "us=$(printf '\\037'); record=''\n"
        << "for a in \"$@\"; do record=\"$record$a$us\"; done\n"
        << "printf '%s\\036' \"$record\" >> '" << log.string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(script.c_str(), 0755);
}

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& name) const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(dir_.path() / (name + ".log"));
    std::string line;
    while (std::getline(in, line, '\036')) {
        std::vector<std::string> args;
        std::size_t begin = 0;
        for (std::size_t end; (end = line.find(SEPARATOR, begin)) != std::string::npos; begin = end + 1) {
            args.push_back(line.substr(begin, end - begin));
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvanta::testing
