// Child processes on Windows: CreateProcessW with an explicit application path
// and a quoted command line (never cmd.exe), exactly the three standard handles
// inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), one reader thread per output
// pipe, and every child placed in a job object that kills it when the program ends.
#include "platform/windows_text.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "platform/process_common.hpp"
#include "text.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using windows::narrow;
using windows::system_message;
using windows::widen;

std::string start_error_text(DWORD err, const std::string& program) {
    return system_message(err) + ": '" + program + "'";
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// One job for the whole program: closing its last handle (which the system does
// when the program ends, however it ends) kills every child still in it.
HANDLE child_job() {
    static HANDLE job = [] {
        HANDLE h = ::CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info);
        }
        return h;
    }();
    return job;
}

// Quotes one argument so that the child's command-line parser gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written);
    return value;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring part = text.substr(start, end - start);
        if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') part = part.substr(1, part.size() - 2);
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool has_extension(const std::wstring& name) {
    const auto slash = name.find_last_of(L"\\/");
    const auto dot = name.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The name as it is when it has an extension, else (or when that is no file) with each PATHEXT extension.
std::optional<std::wstring> with_extensions(const std::wstring& base, const std::vector<std::wstring>& extensions) {
    if (has_extension(base) && is_file(base)) return base;
    for (const auto& ext : extensions) {
        const std::wstring candidate = base + ext;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_in_path(std::string_view name, const std::wstring& path_value) {
    if (name.empty()) return std::nullopt;
    const std::wstring wide = widen(name);
    std::wstring pathext = environment_value(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    const auto extensions = split(pathext, L';');
    if (wide.find_first_of(L"\\/:") != std::wstring::npos) {
        if (auto found = with_extensions(wide, extensions)) return fs::path(*found);
        return std::nullopt;
    }
    // The current folder is deliberately not searched.
    for (const auto& dir : split(path_value, L';')) {
        std::wstring base = dir;
        if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
        base += wide;
        if (auto found = with_extensions(base, extensions)) return fs::path(*found);
    }
    return std::nullopt;
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The program's environment block with the additions applied, sorted by name as
// the system expects, or empty for "inherit unchanged".
std::wstring build_environment_block(const std::vector<std::pair<std::string, std::string>>& additions) {
    if (additions.empty()) return {};
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
        ::FreeEnvironmentStringsW(block);
    }
    auto name_of = [](const std::wstring& entry) {
        // Entries such as "=C:=C:\\work" start with '=' and keep it in their name.
        const auto eq = entry.find(L'=', 1);
        return lower(entry.substr(0, eq));
    };
    for (const auto& [name, value] : additions) {
        if (name.empty() || name.find('=') != std::string::npos) continue;
        const std::wstring wname = widen(name);
        const std::wstring key = lower(wname);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) { return name_of(e) == key; }),
                      entries.end());
        entries.push_back(wname + L"=" + widen(value));
    }
    std::sort(entries.begin(), entries.end(),
              [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// Output collected by the two reader threads and handed to the calling thread.
struct SharedOutput {
    std::mutex mutex;
    std::condition_variable changed;
    std::string stdout_pending;
    std::string stderr_data;
    bool stdout_done = false;
    bool stderr_done = false;
    // Each reader's own thread handle, so that a blocked read can be interrupted.
    HANDLE stdout_thread = nullptr;
    HANDLE stderr_thread = nullptr;
};

void read_pipe(HANDLE pipe, SharedOutput& shared, bool is_stdout, const std::atomic<bool>& abandon) {
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    {
        std::lock_guard lock(shared.mutex);
        (is_stdout ? shared.stdout_thread : shared.stderr_thread) = self;
    }
    char buffer[65536];
    while (!abandon.load()) {
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        std::lock_guard lock(shared.mutex);
        (is_stdout ? shared.stdout_pending : shared.stderr_data).append(buffer, got);
        shared.changed.notify_all();
    }
    std::lock_guard lock(shared.mutex);
    (is_stdout ? shared.stdout_done : shared.stderr_done) = true;
    shared.changed.notify_all();
}

}  // namespace

std::optional<fs::path> find_executable(std::string_view name) {
    return find_in_path(name, environment_value(L"PATH"));
}

namespace {

// The program to start for argv[0], looked up on the run's PATH; none, with
// the start error in the result, when there is no such program or it is a
// batch file.
std::optional<fs::path> resolve_program(const std::string& name, const ProcessOptions& options,
                                        ProcessResult& result) {
    std::wstring search_path = environment_value(L"PATH");
    for (const auto& [variable, value] : options.environment) {
        if (lower(widen(variable)) == L"path") search_path = widen(value);
    }
    const auto program = find_in_path(name, search_path);
    if (!program) {
        result.start_error = start_error_text(ERROR_FILE_NOT_FOUND, name);
        return std::nullopt;
    }
    // Batch files would run through cmd.exe, which re-parses the arguments.
    const std::wstring extension = lower(program->extension().wstring());
    if (extension == L".bat" || extension == L".cmd") {
        result.start_error = "Batch files cannot be started as programs: '" + name + "'";
        return std::nullopt;
    }
    return program;
}

// A running child in the program's job, with the parent's ends of its output pipes.
struct Spawned {
    Handle process;
    Handle out_read;
    Handle err_read;
};

// Starts the program with exactly the three standard handles inherited; none,
// with the start error in the result, when it could not be started.
std::optional<Spawned> spawn_child(const fs::path& program, const std::vector<std::string>& argv,
                                   const ProcessOptions& options, ProcessResult& result) {
    std::wstring command_line;
    append_quoted(command_line, program.wstring());
    for (std::size_t i = 1; i < argv.size(); ++i) {
        command_line += L' ';
        append_quoted(command_line, widen(argv[i]));
    }
    std::wstring environment = build_environment_block(options.environment);

    Spawned child;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw_out_read = nullptr, raw_out_write = nullptr, raw_err_read = nullptr, raw_err_write = nullptr;
    if (!::CreatePipe(&raw_out_read, &raw_out_write, &inheritable, 0)) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }
    child.out_read = Handle(raw_out_read);
    Handle out_write(raw_out_write);
    if (!::CreatePipe(&raw_err_read, &raw_err_write, &inheritable, 0)) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }
    child.err_read = Handle(raw_err_read);
    Handle err_write(raw_err_write);
    ::SetHandleInformation(child.out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(child.err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }

    // Only these three handles reach the child, whatever else is inheritable.
    HANDLE inherited[3] = {nul.get(), out_write.get(), err_write.get()};
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::unique_ptr<char[]> attribute_storage(new char[attribute_size]);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes;

    const DWORD flags = static_cast<DWORD>(options.creation_flags) | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    PROCESS_INFORMATION info{};
    const std::wstring application = program.wstring();
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo,
                          &info)) {
        result.start_error = start_error_text(::GetLastError(), argv.front());
        return std::nullopt;
    }
    child.process = Handle(info.hProcess);
    Handle thread(info.hThread);
    if (HANDLE job = child_job()) ::AssignProcessToJobObject(job, child.process.get());
    ::ResumeThread(thread.get());
    return child;
}

// Reads both pipes on their own threads while the child runs, stopping it by
// the policy, then waits for it and fills in the result.
void wait_for_child(Spawned& child, const ProcessOptions& options, Clock::time_point start_time,
                    ProcessResult& result) {
    HANDLE process = child.process.get();
    SharedOutput shared;
    std::atomic<bool> abandon{false};
    std::thread out_reader(read_pipe, child.out_read.get(), std::ref(shared), true, std::cref(abandon));
    std::thread err_reader(read_pipe, child.err_read.get(), std::ref(shared), false, std::cref(abandon));

    detail::ChildRun run(options, start_time);
    auto stop_readers = [&] {
        abandon.store(true);
        // A descendant may hold a pipe open: interrupt the blocked reads.
        for (const bool is_stdout : {true, false}) {
            while (true) {
                HANDLE reader_thread = nullptr;
                {
                    std::lock_guard lock(shared.mutex);
                    if (is_stdout ? shared.stdout_done : shared.stderr_done) break;
                    reader_thread = is_stdout ? shared.stdout_thread : shared.stderr_thread;
                }
                if (reader_thread) ::CancelSynchronousIo(reader_thread);
                std::unique_lock lock(shared.mutex);
                shared.changed.wait_for(lock, std::chrono::milliseconds(10));
            }
        }
        out_reader.join();
        err_reader.join();
        for (HANDLE h : {shared.stdout_thread, shared.stderr_thread}) {
            if (h) ::CloseHandle(h);
        }
    };

    try {
        run.started();
        while (true) {
            std::string chunk;
            bool all_done = false;
            {
                std::unique_lock lock(shared.mutex);
                const auto step =
                    run.stopping() ? std::min(run.poll_step(), std::chrono::milliseconds(20)) : run.poll_step();
                shared.changed.wait_for(lock, step, [&] {
                    return !shared.stdout_pending.empty() || (shared.stdout_done && shared.stderr_done);
                });
                chunk.swap(shared.stdout_pending);
                all_done = shared.stdout_done && shared.stderr_done;
            }
            if (!chunk.empty()) run.take_stdout(chunk);

            const auto now = Clock::now();
            if (!run.exited() && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) run.note_exit(now);
            // Windows has no polite stop request for a child without a console: the
            // terminate step ends it at once, and the kill step repeats it if needed.
            if (run.stop_due(now, result)) ::TerminateProcess(process, 1);
            if (run.kill_due(now)) ::TerminateProcess(process, 1);
            if (run.finished(now, all_done)) break;
        }
    } catch (...) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
        stop_readers();
        throw;
    }
    stop_readers();
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.stdout_pending.empty()) run.take_stdout(shared.stdout_pending);
        shared.stdout_pending.clear();
    }
    run.flush_stdout();

    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) result.exit_code = static_cast<int>(code);
    run.finish(result, shared.stderr_data);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    return detail::run_in_steps(argv, options, system_message(ERROR_INVALID_PARAMETER), resolve_program,
                                spawn_child, wait_for_child);
}

}  // namespace corvanta
