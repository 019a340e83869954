// The Windows notification-area icon: a hidden message window owned by a
// background thread adds the icon (Shell_NotifyIconW), shows the menu on a
// right click and calls the chosen item's action on that thread; stop() closes
// the window, which removes the icon and ends the loop.
#include "platform/windows_text.hpp"
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/tray.hpp"

namespace corvanta {

namespace {

constexpr UINT TRAY_CALLBACK = WM_APP + 1;
constexpr UINT FIRST_COMMAND = 1000;
constexpr wchar_t WINDOW_CLASS[] = L"CorvantaTrayWindow";

using windows::widen;

std::string last_error_text(const char* what) { return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")"; }

HICON icon_from_rgba(const RgbaImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!color || !bits) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        out[i * 4 + 0] = image.pixels[i * 4 + 2];
        out[i * 4 + 1] = image.pixels[i * 4 + 1];
        out[i * 4 + 2] = image.pixels[i * 4 + 0];
        out[i * 4 + 3] = image.pixels[i * 4 + 3];
    }
    HBITMAP mask = ::CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    if (mask) ::DeleteObject(mask);
    return icon;
}

class WindowsTrayIcon final : public TrayIcon {
public:
    explicit WindowsTrayIcon(const TrayIconSpec& spec) : spec_(spec) {
        std::promise<std::string> ready;
        auto answer = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        const std::string error = answer.get();
        if (!error.empty()) {
            thread_.join();
            throw std::runtime_error(error);
        }
    }
    ~WindowsTrayIcon() override { stop(); }

    void stop() override {
        if (stopped_.exchange(true)) return;
        if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        if (thread_.joinable()) thread_.join();
    }

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<WindowsTrayIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (self) {
            switch (message) {
                case TRAY_CALLBACK:
                    if (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_CONTEXTMENU) self->show_menu();
                    return 0;
                case WM_COMMAND:
                    self->run_item(LOWORD(wparam));
                    return 0;
                case WM_CLOSE:
                    ::DestroyWindow(window);
                    return 0;
                case WM_DESTROY:
                    ::Shell_NotifyIconW(NIM_DELETE, &self->data_);
                    ::PostQuitMessage(0);
                    return 0;
                default:
                    break;
            }
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    void run(std::promise<std::string>& ready) {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &WindowsTrayIcon::window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        ::RegisterClassExW(&window_class);  // already registered by an earlier icon: fine
        window_ = ::CreateWindowExW(0, WINDOW_CLASS, widen(spec_.identifier).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, instance, this);
        if (!window_) {
            ready.set_value(last_error_text("CreateWindowExW"));
            return;
        }
        icon_ = icon_from_rgba(spec_.image);
        data_.cbSize = sizeof data_;
        data_.hWnd = window_;
        data_.uID = 1;
        data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data_.uCallbackMessage = TRAY_CALLBACK;
        data_.hIcon = icon_ ? icon_ : ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        const std::wstring tip = widen(spec_.title).substr(0, std::size(data_.szTip) - 1);
        std::copy(tip.begin(), tip.end(), data_.szTip);
        if (!::Shell_NotifyIconW(NIM_ADD, &data_)) {
            const std::string error = last_error_text("Shell_NotifyIconW");
            ::DestroyWindow(window_);
            window_ = nullptr;
            if (icon_) ::DestroyIcon(icon_);
            ready.set_value(error);
            return;
        }
        ready.set_value("");
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        window_ = nullptr;
        if (icon_) ::DestroyIcon(icon_);
    }

    void show_menu() {
        HMENU menu = ::CreatePopupMenu();
        if (!menu) return;
        for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
            ::AppendMenuW(menu, MF_STRING, FIRST_COMMAND + i, widen(spec_.menu[i].label).c_str());
        }
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // Without the foreground the menu would not close when the user clicks elsewhere.
        ::SetForegroundWindow(window_);
        ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
        ::PostMessageW(window_, WM_NULL, 0, 0);
        ::DestroyMenu(menu);
    }

    void run_item(UINT command) {
        if (stopped_ || command < FIRST_COMMAND) return;
        const std::size_t index = command - FIRST_COMMAND;
        if (index >= spec_.menu.size() || !spec_.menu[index].action) return;
        try {
            spec_.menu[index].action();
        } catch (...) {
            // An action only posts to the UI thread; nothing may escape into the window procedure.
        }
    }

    TrayIconSpec spec_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    NOTIFYICONDATAW data_{};
};

}  // namespace

bool tray_available() { return true; }

std::string tray_service_name() { return "the Windows notification area"; }

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec) {
    if (spec.image.width <= 0 || spec.image.height <= 0 ||
        spec.image.pixels.size() != static_cast<std::size_t>(spec.image.width) * spec.image.height * 4) {
        throw std::runtime_error("The tray icon image is empty or malformed.");
    }
    return std::make_unique<WindowsTrayIcon>(spec);
}

}  // namespace corvanta
