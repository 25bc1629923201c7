// The scope window of the Windows console, seen from a process of its own,
// with the screen at the DPI given (which at-dpi.sh sets in the prefix
// before wine starts):
//
//   tst_windowsscope DPI
//
// Starts zk583-console.exe and checks, through oleacc, that each child of
// Form1's client object has the role and name of the control behind its
// child id. Opens the scope with Ctrl+Shift+O and runs an acquisition with it
// open: the span the scope's table covers (its description) follows the
// newest second. Once the acquisition has ended (the scope then fits the
// whole buffer) it grabs the scope's client area with BitBlt, as
// tests/windows/paintprobe.exe grabs Form1's. For each pixel column of each
// lane, the top and bottom of the drawn ink must lie within 1 px of the max
// and min of the samples the column spans, computed here from the simulated
// card's documented test signals. Then: the table through oleacc against the
// same signals; the readout under the pointer, from the table's description,
// against them; a table of keys and the span each leads to; zoomed in to
// under two samples a column, each sample's ink and the lines between them;
// Ctrl+C's CF_DIB and a PNG saved through Windows' save dialog against the
// grabbed pixels; a save into a folder that is not there, whose message must
// name the file and say why; the wheel and a drag; a channel hidden and all
// shown again from the context menu; the trace's lost=0; Form1 as it was once
// the scope is closed, and the scope opened again from its context menu.
//
// Exit status 0 when every check passed, 77 when wine did not take the DPI,
// 1 otherwise; each check prints one line.
#include "dibsection.h"
#include "layout.h"
#include "scope.h"
#include "winetestsupport.h"

#include <windows.h>

#include <oleacc.h>

#include <commdlg.h>
#include <dlgs.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace winetest;

/// Sees the screen in its own pixels, as the console (per-monitor aware) does.
void becomeDpiAware()
{
    using SetContext = BOOL(WINAPI *)(HANDLE);
    using AnyFunction = void (*)();
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<AnyFunction>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
        return;
    SetProcessDPIAware();
}

UINT dpiOf(HWND window)
{
    using GetDpiForWindow = UINT(WINAPI *)(HWND);
    using AnyFunction = void (*)();
    const auto forWindow = reinterpret_cast<GetDpiForWindow>(reinterpret_cast<AnyFunction>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (forWindow)
        return forWindow(window);
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

/// Pixels 0x00RRGGBB, top row first.
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    /// Dark enough to be a trace or text, weighted as paintprobe weighs it.
    bool ink(int x, int y) const
    {
        const std::uint32_t p = at(x, y);
        const int gray = (static_cast<int>((p >> 16) & 0xFF) * 11 + static_cast<int>((p >> 8) & 0xFF) * 16
                          + static_cast<int>(p & 0xFF) * 5) / 32;
        return gray < 128;
    }
    /// The first and last rows of column x in [top, bottom) with ink; -1, -1 when none.
    std::pair<int, int> inkSpan(int x, int top, int bottom) const
    {
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y) {
            if (ink(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
            }
        }
        return {first, last};
    }
};

long childNamed(IAccessible *client, const wchar_t *name);

/// Where the scope window draws its traces now, in its client area: where
/// its table says it lies to a screen reader.
scope::Box plotOf(HWND scope)
{
    IAccessible *client = clientObject(scope);
    scope::Box box;
    if (!client)
        return box;
    VARIANT child;
    child.vt = VT_I4;
    child.lVal = childNamed(client, L"Scope");
    long left = 0, top = 0, width = 0, height = 0;
    if (child.lVal > 0 && client->accLocation(&left, &top, &width, &height, child) == S_OK) {
        POINT at{left, top};
        ScreenToClient(scope, &at);
        box = scope::Box{at.x, at.y, at.x + width, at.y + height};
    }
    client->Release();
    return box;
}

/// The client area of window, grabbed with BitBlt from its DC.
Image grab(HWND window)
{
    Image image;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client{};
    GetClientRect(window, &client);
    image.width = client.right;
    image.height = client.bottom;
    const HDC dc = CreateCompatibleDC(nullptr);
    void *bits = nullptr;
    const HBITMAP bitmap = win32::topDownBitmap(dc, image.width, image.height, &bits);
    if (!bitmap) {
        DeleteDC(dc);
        return {};
    }
    const HGDIOBJ original = SelectObject(dc, bitmap);
    const HDC windowDc = GetDC(window);
    BitBlt(dc, 0, 0, image.width, image.height, windowDc, 0, 0, SRCCOPY);
    ReleaseDC(window, windowDc);
    GdiFlush();
    const auto *from = static_cast<const std::uint32_t *>(bits);
    image.pixels.assign(from, from + static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (std::uint32_t &p : image.pixels)
        p &= 0xFFFFFF;
    SelectObject(dc, original);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return image;
}

/// The part of a grab of the whole client area a picture of `like`'s size
/// shows: its bottom rows, below the trigger's controls.
Image picturePart(const Image &image, const Image &like)
{
    if (like.width != image.width || like.height > image.height || like.height <= 0)
        return image;
    Image part;
    part.width = image.width;
    part.height = like.height;
    const auto count = static_cast<std::ptrdiff_t>(part.width) * part.height;
    part.pixels.assign(image.pixels.end() - count, image.pixels.end());
    return part;
}

/// Where two pictures of the same size first differ, or a size mismatch; empty when alike.
std::wstring difference(const Image &a, const Image &b)
{
    if (a.width != b.width || a.height != b.height)
        return std::to_wstring(a.width) + L"x" + std::to_wstring(a.height) + L" against "
            + std::to_wstring(b.width) + L"x" + std::to_wstring(b.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                return L"first differs at " + std::to_wstring(x) + L"," + std::to_wstring(y);
    return {};
}

std::uint32_t bigEndian(const std::string &bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

/// An 8-bit RGB PNG without interlace, each row's filter undone; nothing when
/// it is not one or does not decode.
std::optional<Image> decodePng(const std::string &file)
{
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return std::nullopt;
    Image image;
    std::string packed;
    bool ended = false;
    for (std::size_t at = 8; at + 12 <= file.size() && !ended;) {
        const std::uint32_t length = bigEndian(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size())
            return std::nullopt;
        const std::string data = file.substr(at + 8, length);
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(file.data() + at + 4), length + 4);
        if (crc != bigEndian(file, at + 8 + length))
            return std::nullopt;
        if (type == "IHDR") {
            image.width = static_cast<int>(bigEndian(data, 0));
            image.height = static_cast<int>(bigEndian(data, 4));
            if (data.substr(8, 5) != std::string("\x08\x02\x00\x00\x00", 5))
                return std::nullopt;
        } else if (type == "IDAT") {
            packed += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    const std::size_t stride = 3 * static_cast<std::size_t>(image.width);
    std::vector<unsigned char> raw((stride + 1) * static_cast<std::size_t>(image.height));
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK
        || size != raw.size())
        return std::nullopt;
    std::vector<unsigned char> previous(stride, 0);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        unsigned char *row = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
        const int filter = row[0];
        unsigned char *line = row + 1;
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= 3 ? line[i - 3] : 0;
            const int b = previous[i];
            const int c = i >= 3 ? previous[i - 3] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return std::nullopt;
            }
            line[i] = static_cast<unsigned char>(line[i] + predicted);
        }
        for (int x = 0; x < image.width; ++x)
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>(line[3 * x]) << 16 | static_cast<std::uint32_t>(line[3 * x + 1]) << 8
                | line[3 * x + 2];
        std::copy(line, line + stride, previous.begin());
    }
    return image;
}

/// The clipboard's CF_DIB as pixels, when it holds a 32- or 24-bit one.
std::optional<Image> clipboardPicture()
{
    std::optional<Image> out;
    if (!OpenClipboard(nullptr))
        return out;
    if (const HANDLE data = GetClipboardData(CF_DIB)) {
        if (const auto *bytes = static_cast<const unsigned char *>(GlobalLock(data))) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, bytes, sizeof header);
            const int bits = header.biBitCount;
            if (header.biCompression == BI_RGB && (bits == 32 || bits == 24) && header.biWidth > 0) {
                Image image;
                image.width = header.biWidth;
                image.height = std::abs(header.biHeight);
                const bool bottomUp = header.biHeight > 0;
                const std::size_t stride = ((static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
                const unsigned char *pixels = bytes + header.biSize;
                image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
                for (int y = 0; y < image.height; ++y) {
                    const unsigned char *row = pixels + stride * static_cast<std::size_t>(bottomUp ? image.height - 1 - y : y);
                    for (int x = 0; x < image.width; ++x) {
                        const unsigned char *p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
                        image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
                    }
                }
                out = std::move(image);
            }
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return out;
}

// The simulated card's documented test signals (simcard/README.md), in the
// continuous scan of channels 0..15 at 100,000 samples/s: sample k of the
// scan (scan k / 16, channel k % 16) is taken k / 100,000 s after its start,
// and the pattern of P = 0.65536 s is 65,536 samples long.
enum class Shape { Dc, Sine, Triangle, Square, Noise };
struct Signal
{
    Shape shape;
    double offset;      ///< mV
    double amplitude;   ///< mV
    int cycles;         ///< per pattern period
};
constexpr Signal signals[16] = {
    {Shape::Dc, 0, 0, 0},           // analog output 0 at power-on: 0 V
    {Shape::Dc, 0, 0, 0},           // analog output 1 at power-on: 0 V
    {Shape::Dc, 5000, 0, 0},
    {Shape::Dc, -2500, 0, 0},
    {Shape::Dc, 0, 0, 0},
    {Shape::Dc, 1000, 0, 0},
    {Shape::Sine, 0, 5000, 64},
    {Shape::Sine, 0, 1000, 8},
    {Shape::Sine, 0, 9000, 256},
    {Shape::Triangle, 0, 4000, 32},
    {Shape::Triangle, 2500, 2500, 128},
    {Shape::Square, 0, 3000, 16},
    {Shape::Square, 2500, 2500, 512},
    {Shape::Sine, 2000, 500, 4},
    {Shape::Dc, 9500, 0, 0},
    {Shape::Noise, 0, 200, 0},
};
constexpr std::int64_t patternSamples = 65536;

/// Raw code r of the scan's range, -10..+10 V, reads -10000 + r * 20000 / 4096 mV.
double reading(int raw)
{
    return -10000.0 + raw * 20000.0 / 4096.0;
}

/// The raw code of a voltage: the nearest step, clipped.
int rawOf(double mv)
{
    return std::clamp(static_cast<int>(std::lround((mv + 10000.0) * 4096.0 / 20000.0)), 0, 4095);
}

/// The raw code of scan i of channel j.
int rawAt(std::int64_t scan, int channel)
{
    const Signal &s = signals[channel];
    const std::int64_t k = scan * 16 + channel;
    const double phase = static_cast<double>((s.cycles * k) % patternSamples) / patternSamples;
    double mv = s.offset;
    switch (s.shape) {
    case Shape::Sine: mv += s.amplitude * std::sin(2 * std::numbers::pi * phase); break;
    case Shape::Triangle: mv += s.amplitude * (1 - 4 * std::fabs(phase - 0.5)); break;
    case Shape::Square: mv += s.amplitude * (phase < 0.5 ? 1 : -1); break;
    case Shape::Dc:
    case Shape::Noise: break;
    }
    return rawOf(mv);
}

/// Where the scope puts a reading in a trace area: the lane spans the
/// range's lowest to highest reading, top to bottom pixel.
double yOf(double mv, const scope::Box &area)
{
    const double top = reading(4095);
    const double bottom = reading(0);
    return area.top + (top - mv) / (top - bottom) * (area.height() - 1);
}

/// Ink against the documented signals, column by column, over scans [0, scans).
void checkPixels(const Image &image, const scope::Box &plot, std::int64_t scans)
{
    const int columns = plot.width();
    for (int channel = 0; channel < 16; ++channel) {
        const scope::Box area = scope::Layout::traceArea(scope::Layout::lane(plot, channel, 16));
        int bad = 0;
        int checked = 0;
        std::wstring first;
        for (int c = 0; c < columns; ++c) {
            const std::int64_t from = c * scans / columns;
            const std::int64_t to = (c + 1) * scans / columns;
            if (to <= from)
                continue;
            int low = 4095, high = 0;
            for (std::int64_t i = from; i < to; ++i) {
                const int raw = rawAt(i, channel);
                low = std::min(low, raw);
                high = std::max(high, raw);
            }
            const int x = plot.left + c;
            const auto [inkTop, inkBottom] = image.inkSpan(x, area.top, area.bottom);
            const Signal &s = signals[channel];
            bool ok;
            double expectTop, expectBottom;
            if (s.shape == Shape::Noise) {
                // Not a documented function of the sample: its band only.
                expectTop = yOf(reading(rawOf(s.offset + s.amplitude)), area);
                expectBottom = yOf(reading(rawOf(s.offset - s.amplitude)), area);
                ok = inkTop >= 0 && inkTop >= expectTop - 1 && inkBottom <= expectBottom + 1;
            } else if (s.shape == Shape::Square && s.cycles == 16) {
                // Its edges are far apart: a column beside one is joined
                // halfway to the other level, so only its own level's side is exact.
                expectTop = yOf(reading(high), area);
                expectBottom = yOf(reading(low), area);
                ok = inkTop >= 0 && (std::fabs(inkTop - expectTop) <= 1 || std::fabs(inkBottom - expectBottom) <= 1);
            } else {
                expectTop = yOf(reading(high), area);
                expectBottom = yOf(reading(low), area);
                ok = inkTop >= 0 && std::fabs(inkTop - expectTop) <= 1 && std::fabs(inkBottom - expectBottom) <= 1;
            }
            ++checked;
            if (!ok && bad++ == 0)
                first = L"column " + std::to_wstring(c) + L": ink " + std::to_wstring(inkTop) + L".."
                    + std::to_wstring(inkBottom) + L", expected " + std::to_wstring(expectTop) + L".."
                    + std::to_wstring(expectBottom);
        }
        const std::string what = "CH" + std::to_string(channel) + ": the ink of each column lies within 1 px of its samples' max and min";
        check(bad == 0 && checked > 0, what.c_str(),
              std::to_wstring(bad) + L" of " + std::to_wstring(checked) + L" columns off" + (first.empty() ? L"" : L"; " + first));
    }
}

/// Zoomed in to fewer than two samples a column, over scans [first, last):
/// each sample is drawn where it lies, and each column's ink lies between
/// the samples around it (they are joined by lines).
void checkSamplePixels(const Image &image, const scope::Box &plot, std::int64_t first, std::int64_t last,
                       std::int64_t scans)
{
    const int columns = plot.width();
    const auto xOf = [&](std::int64_t i) {
        return plot.left
            + static_cast<int>(std::lround((static_cast<double>(i) + 0.5 - static_cast<double>(first)) * columns
                                           / static_cast<double>(last - first)));
    };
    for (int channel = 0; channel < 15; ++channel) {  // not the noise: it has no formula
        const scope::Box area = scope::Layout::traceArea(scope::Layout::lane(plot, channel, 16));
        const std::int64_t from = std::max<std::int64_t>(0, first - 1);
        const std::int64_t to = std::min(scans, last + 1);
        int bad = 0;
        std::wstring firstBad;
        const auto fault = [&](const std::wstring &what) {
            if (bad++ == 0)
                firstBad = what;
        };
        // Every sample in view has ink at its place.
        for (std::int64_t i = first; i < last; ++i) {
            const int x = xOf(i);
            const double y = yOf(reading(rawAt(i, channel)), area);
            if (x < plot.left || x >= plot.right)
                continue;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                const int yy = static_cast<int>(std::lround(y)) + dy;
                found = yy >= area.top && yy < area.bottom && image.ink(x, yy);
            }
            if (!found)
                fault(L"no ink at sample " + std::to_wstring(i) + L" (" + std::to_wstring(x) + L"," + std::to_wstring(y) + L")");
        }
        // Every column's ink lies between the samples either side of it.
        for (int x = plot.left; x < plot.right; ++x) {
            std::int64_t a = from;
            while (a + 1 < to && xOf(a + 1) < x)
                ++a;
            std::int64_t b = a;
            while (b + 1 < to && xOf(b) <= x)
                ++b;
            double low = 1e9, high = -1e9;
            for (std::int64_t i = a; i <= b; ++i) {
                const double y = yOf(reading(rawAt(i, channel)), area);
                low = std::min(low, y);
                high = std::max(high, y);
            }
            const auto [inkTop, inkBottom] = image.inkSpan(x, area.top, area.bottom);
            if (inkTop < 0 || inkTop < low - 1.5 || inkBottom > high + 1.5)
                fault(L"column " + std::to_wstring(x - plot.left) + L": ink " + std::to_wstring(inkTop) + L".."
                      + std::to_wstring(inkBottom) + L", samples " + std::to_wstring(low) + L".." + std::to_wstring(high));
        }
        const std::string what = "CH" + std::to_string(channel) + ", zoomed in: the samples, joined by lines";
        check(bad == 0, what.c_str(), std::to_wstring(bad) + L" faults" + (firstBad.empty() ? L"" : L"; " + firstBad));
    }
}

/// The child of client named name: its id, 0 when none.
long childNamed(IAccessible *client, const wchar_t *name)
{
    long count = 0;
    client->get_accChildCount(&count);
    for (long id = 1; id <= count; ++id) {
        VARIANT child;
        child.vt = VT_I4;
        child.lVal = id;
        BSTR text = nullptr;
        if (client->get_accName(child, &text) == S_OK && take(text) == name)
            return id;
    }
    return 0;
}

/// Role and name of child id of client, as a screen reader asks: of the
/// child's own object where it has one, else of the parent.
std::pair<long, std::wstring> roleAndName(IAccessible *client, long id)
{
    VARIANT child;
    child.vt = VT_I4;
    child.lVal = id;
    IAccessible *object = client;
    IDispatch *dispatch = nullptr;
    if (client->get_accChild(child, &dispatch) == S_OK && dispatch) {
        IAccessible *own = nullptr;
        if (SUCCEEDED(dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void **>(&own))) && own) {
            object = own;
            child.lVal = CHILDID_SELF;
        }
        dispatch->Release();
    }
    VARIANT role;
    VariantInit(&role);
    long roleId = -1;
    if (object->get_accRole(child, &role) == S_OK && role.vt == VT_I4)
        roleId = role.lVal;
    VariantClear(&role);
    BSTR text = nullptr;
    std::wstring name;
    if (object->get_accName(child, &text) == S_OK)
        name = take(text);
    else
        SysFreeString(text);
    if (object != client)
        object->Release();
    return {roleId, name};
}

/// Form1's controls in the order Windows keeps them, which is the order of
/// their child ids.
std::vector<HWND> controlsOf(HWND window)
{
    std::vector<HWND> controls;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        controls.push_back(child);
    return controls;
}

void checkForm1Children(HWND window)
{
    IAccessible *client = clientObject(window);
    if (!client) {
        check(false, "Form1's client object");
        return;
    }
    const std::vector<HWND> controls = controlsOf(window);
    long count = 0;
    client->get_accChildCount(&count);
    check(count == static_cast<long>(controls.size()) + 1, "Form1's client has a child per control and the console",
          std::to_wstring(count));
    int wrong = 0;
    std::wstring first;
    for (long id = 1; id <= count; ++id) {
        long expectRole = ROLE_SYSTEM_STATICTEXT;
        std::wstring expectName = L"Console";
        if (id <= static_cast<long>(controls.size())) {
            const HWND control = controls[static_cast<std::size_t>(id - 1)];
            wchar_t className[64] = L"";
            GetClassNameW(control, className, 64);
            expectRole = _wcsicmp(className, L"Button") == 0 ? ROLE_SYSTEM_PUSHBUTTON
                : _wcsicmp(className, L"Edit") == 0          ? ROLE_SYSTEM_TEXT
                                                             : ROLE_SYSTEM_STATICTEXT;
            // A box is named by the label before it, if any; a button or label by its text.
            expectName = expectRole == ROLE_SYSTEM_TEXT ? L"" : windowText(control);
        }
        const auto [role, name] = roleAndName(client, id);
        const bool nameOk = expectRole == ROLE_SYSTEM_TEXT ? name != L"Console" : name == expectName;
        if ((role != expectRole || !nameOk) && wrong++ == 0)
            first = L"child " + std::to_wstring(id) + L": role " + std::to_wstring(role) + L" name \"" + name
                + L"\", expected role " + std::to_wstring(expectRole) + L" name \"" + expectName + L"\"";
    }
    check(wrong == 0, "each of Form1's children has the role and name of its control", first);
    client->Release();
}

/// Each row of the table: channel name, then its four cells.
std::vector<std::pair<std::wstring, std::vector<double>>> tableRows(const std::wstring &text, std::wstring *header)
{
    std::vector<std::pair<std::wstring, std::vector<double>>> rows;
    std::wistringstream lines(text);
    std::wstring line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (first) {
            *header = line;
            first = false;
            continue;
        }
        std::wistringstream cells(line);
        std::wstring name, cell;
        std::getline(cells, name, L'\t');
        std::vector<double> values;
        while (std::getline(cells, cell, L'\t'))
            values.push_back(std::wcstod(cell.c_str(), nullptr));
        rows.emplace_back(name, values);
    }
    return rows;
}

/// The span the scope's table covers, from its description ("... A s to B s"); nothing without one.
std::optional<std::pair<double, double>> tableSpan(IAccessible *client, long id)
{
    VARIANT child;
    child.vt = VT_I4;
    child.lVal = id;
    BSTR text = nullptr;
    if (client->get_accDescription(child, &text) != S_OK)
        return std::nullopt;
    const std::wstring description = take(text);
    const std::size_t to = description.rfind(L" s to ");
    const std::size_t from = description.rfind(L": ", to);
    if (to == std::wstring::npos || from == std::wstring::npos)
        return std::nullopt;
    return std::pair{std::wcstod(description.c_str() + from + 2, nullptr),
                     std::wcstod(description.c_str() + to + 6, nullptr)};
}

/// The scope's table as a screen reader reaches it: the scope's client
/// object and its child named "Scope".
class ScopeTable
{
public:
    explicit ScopeTable(HWND scope)
        : m_client(clientObject(scope))
        , m_id(m_client ? childNamed(m_client, L"Scope") : 0)
    {
    }
    ~ScopeTable()
    {
        if (m_client)
            m_client->Release();
    }
    ScopeTable(const ScopeTable &) = delete;
    ScopeTable &operator=(const ScopeTable &) = delete;

    /// Whether the client object was had; a failed check when it was not.
    bool reached() const
    {
        if (!m_client)
            check(false, "the scope's client object");
        return m_client != nullptr;
    }
    /// Whether the client object was had, unchecked.
    bool open() const { return m_client != nullptr; }
    long id() const { return m_id; }
    std::wstring value() const
    {
        VARIANT child;
        child.vt = VT_I4;
        child.lVal = m_id;
        BSTR text = nullptr;
        m_client->get_accValue(child, &text);
        return take(text);
    }
    std::optional<std::wstring> description() const
    {
        VARIANT child;
        child.vt = VT_I4;
        child.lVal = m_id;
        BSTR text = nullptr;
        if (m_client->get_accDescription(child, &text) != S_OK)
            return std::nullopt;
        return take(text);
    }
    std::optional<std::pair<double, double>> span() const { return tableSpan(m_client, m_id); }
    /// Waits up to 3 s (the next ticks) for the span to be from..to; what was
    /// seen last, against that, goes to seen.
    bool reaches(double from, double to, std::wstring *seen) const
    {
        std::optional<std::pair<double, double>> now;
        const bool ok = waitFor([&] {
            now = span();
            return now && std::fabs(now->first - from) < 0.0006 && std::fabs(now->second - to) < 0.0006;
        }, 3000);
        *seen = (now ? std::to_wstring(now->first) + L".." + std::to_wstring(now->second) : L"none")
            + L", expected " + std::to_wstring(from) + L".." + std::to_wstring(to);
        return ok;
    }

private:
    IAccessible *m_client;
    long m_id;
};

/// While the acquisition runs: the span on screen is the newest second,
/// its end moving on from tick to tick and never back.
void checkLive(HWND scope, HWND count)
{
    const ScopeTable table(scope);
    if (!table.reached())
        return;
    std::vector<std::pair<double, double>> spans;
    waitFor([&] {
        if (const auto span = table.span(); span && (spans.empty() || spans.back() != *span))
            spans.push_back(*span);
        return _wtoi(windowText(count).c_str()) >= 200000;
    }, 60000);
    bool forward = true;
    bool oneSecond = true;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        forward = forward && (i == 0 || spans[i].second > spans[i - 1].second);
        // Once a second is in, the span is the newest second.
        if (spans[i].second >= 1.0 && spans[i].second < 1.9)
            oneSecond = oneSecond && std::fabs(spans[i].second - spans[i].first - 1.0) < 0.001;
    }
    std::wstring seen;
    for (const auto &[from, to] : spans)
        seen += std::to_wstring(from).substr(0, 6) + L".." + std::to_wstring(to).substr(0, 6) + L" ";
    // About 20 ticks in the acquisition's second second; a busy machine
    // (or this process, reading slowly) may merge some.
    check(spans.size() >= 8 && forward, "the newest time shown moves on during the acquisition", seen);
    check(oneSecond, "while it runs, the scope shows the newest second", seen);
}

/// The documented signals' samples of `scans` whole scans, as the console's
/// buffer holds them, and a scope core over them: what the scope's own
/// commands do there is what each key must do in the window.
struct CoreScope
{
    std::vector<std::int32_t> samples;
    scope::Scope core;

    explicit CoreScope(std::int64_t scans)
        : samples(static_cast<std::size_t>(scans) * 16)
        , core(feed())
    {
        for (std::int64_t i = 0; i < scans; ++i)
            for (int c = 0; c < 16; ++c)
                samples[static_cast<std::size_t>(i * 16 + c)] = rawAt(i, c);
        core.tick();
    }
    scope::Feed feed()
    {
        scope::Feed feed;
        feed.acquisition = [this] {
            return scope::Acquisition{samples.data(), static_cast<std::int64_t>(samples.size()), 0, 15, 6250.0, 1,
                                      false};
        };
        feed.millivolts = [] {
            std::vector<double> table(4096);
            for (int r = 0; r < 4096; ++r)
                table[static_cast<std::size_t>(r)] = reading(r);
            return table;
        };
        return feed;
    }
};

/// The trigger's controls in the scope window, set as a user sets them:
/// on channel at the default level, slope and mode; or off (channel < 0).
bool setTrigger(HWND scope, int channel)
{
    const HWND on = FindWindowExW(scope, nullptr, L"BUTTON", L"Trigger");
    const HWND label = FindWindowExW(scope, nullptr, L"STATIC", L"Trigger channel");
    const HWND choice = label ? GetWindow(label, GW_HWNDNEXT) : nullptr;
    if (!on || !choice)
        return false;
    if (channel >= 0) {
        SendMessageW(choice, CB_SETCURSEL, static_cast<WPARAM>(channel), 0);
        SendMessageW(scope, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(choice), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(choice));
    }
    const LRESULT wanted = channel >= 0 ? BST_CHECKED : BST_UNCHECKED;
    if (SendMessageW(on, BM_GETCHECK, 0, 0) != wanted)
        SendMessageW(on, BM_CLICK, 0, 0);
    return SendMessageW(on, BM_GETCHECK, 0, 0) == wanted;
}

/// The trigger's controls, as a screen reader finds them: each by the name
/// of its visible label.
void checkTriggerNames(HWND scope)
{
    IAccessible *client = clientObject(scope);
    if (!client) {
        check(false, "the scope's client object");
        return;
    }
    std::wstring missing;
    for (const std::string_view label : {scope::texts::triggerOn, scope::texts::triggerChannel,
                                         scope::texts::triggerLevel, scope::texts::slope, scope::texts::mode}) {
        const std::wstring name(label.begin(), label.end());
        if (childNamed(client, name.c_str()) == 0)
            missing += name + L"; ";
    }
    client->Release();
    check(missing.empty(), "the trigger's controls are named by their labels", missing);
}

/// One table of key -> command -> span, from the whole buffer of `scans`:
/// each key pressed in the window moves the span on screen where the
/// scope's own command moves it in the core, and there as the row says (in
/// seconds). Then the trigger on channel 11 (its 24.414 Hz square), and the
/// events: the table says which, as the core does.
void checkKeys(HWND scope, std::int64_t scans)
{
    const ScopeTable table(scope);
    if (!table.reached())
        return;
    CoreScope reference(scans);
    scope::Scope &core = reference.core;
    const double t = static_cast<double>(scans) / 6250;
    struct Row
    {
        const wchar_t *name;
        std::vector<std::pair<WORD, DWORD>> keys;
        scope::Command command;
        double from, to;    ///< seconds; NaN: the core's alone
        int trigger = 0;    ///< before the key, the trigger on this channel; -1: off
    };
    const double any = std::nan("");
    const auto key = [](WORD k) { return std::vector<std::pair<WORD, DWORD>>{{k, 0}, {k, KEYEVENTF_KEYUP}}; };
    const auto control = [](WORD k) {
        return std::vector<std::pair<WORD, DWORD>>{{VK_CONTROL, 0}, {k, 0}, {k, KEYEVENTF_KEYUP}, {VK_CONTROL, KEYEVENTF_KEYUP}};
    };
    const std::vector<Row> rows = {
        {L"+ zooms in about the middle", key(VK_ADD), scope::Command::ZoomIn, t / 4, 3 * t / 4},
        {L"Right moves a quarter later", key(VK_RIGHT), scope::Command::Later, 3 * t / 8, 7 * t / 8},
        {L"Left moves a quarter earlier", key(VK_LEFT), scope::Command::Earlier, t / 4, 3 * t / 4},
        {L"Home goes to the start", key(VK_HOME), scope::Command::Start, 0, t / 2},
        {L"End goes to the newest", key(VK_END), scope::Command::Newest, t / 2, t},
        {L"- zooms out, within the buffer", key(VK_SUBTRACT), scope::Command::ZoomOut, 0, t},
        {L"Up zooms in", key(VK_UP), scope::Command::ZoomIn, t / 4, 3 * t / 4},
        {L"Down zooms out", key(VK_DOWN), scope::Command::ZoomOut, 0, t},
        {L"+ again", key(VK_OEM_PLUS), scope::Command::ZoomIn, t / 4, 3 * t / 4},
        {L"+ once more", key(VK_ADD), scope::Command::ZoomIn, 3 * t / 8, 5 * t / 8},
        {L"Ctrl+0 fits all", control('0'), scope::Command::FitAll, 0, t},
        {L"+ to an eighth", key(VK_ADD), scope::Command::ZoomIn, t / 4, 3 * t / 4},
        {L"+ to a sixteenth", key(VK_ADD), scope::Command::ZoomIn, 3 * t / 8, 5 * t / 8},
        {L"N: the next event at the trigger position", key('N'), scope::Command::NextEvent, any, any, 11},
        {L"N again", key('N'), scope::Command::NextEvent, any, any},
        {L"P: back to the one before", key('P'), scope::Command::PreviousEvent, any, any},
        {L"Ctrl+0 fits all, the trigger off", control('0'), scope::Command::FitAll, 0, t, -1},
    };
    std::wstring wrong;
    for (const Row &row : rows) {
        if (row.trigger != 0) {
            // The same trigger in the window and in the core.
            scope::TriggerSettings settings = core.trigger();
            settings.enabled = row.trigger > 0;
            settings.channel = std::max(0, row.trigger);
            if (!setTrigger(scope, row.trigger) || core.setTrigger(settings))
                wrong += std::wstring(row.name) + L": the trigger could not be set; ";
        }
        bringForward(scope);
        // Each key down or up, as typeKeys gives them, but from the row's list.
        std::vector<INPUT> inputs;
        for (const auto &[code, flags] : row.keys) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = code;
            input.ki.dwFlags = flags;
            inputs.push_back(input);
        }
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        core.run(row.command);
        const double from = core.view().firstSeconds(), to = core.view().lastSeconds();
        std::wstring seen;
        if (!std::isnan(row.from) && (std::fabs(from - row.from) > 0.0006 || std::fabs(to - row.to) > 0.0006))
            wrong += std::wstring(row.name) + L": the core's command gives " + std::to_wstring(from) + L".."
                + std::to_wstring(to) + L"; ";
        // Read once the next tick has taken the change in.
        if (!table.reaches(from, to, &seen))
            wrong += std::wstring(row.name) + L": " + seen + L"; ";
        if (row.command == scope::Command::NextEvent || row.command == scope::Command::PreviousEvent) {
            const std::wstring said = L"Trigger\t" + std::wstring(core.eventText().begin(), core.eventText().end());
            if (core.eventText().rfind("event ", 0) != 0 || table.value().find(said) == std::wstring::npos)
                wrong += std::wstring(row.name) + L": the table says " + table.value() + L", expected " + said + L"; ";
        }
    }
    check(wrong.empty(), "each key moves the span as the scope's own command does, events too", wrong);
}

/// The window's focus, in the console's thread.
HWND focusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

std::wstring classOf(HWND window)
{
    wchar_t name[32] = L"";
    GetClassNameW(window, name, 32);
    return name;
}

/// Tab and Shift+Tab walk the plot and the trigger's controls in the
/// strip's order, and come back round to the plot, whose keys then work.
void checkTab(HWND scope)
{
    bringForward(scope);
    const auto press = [](bool back) {
        if (back)
            typeKeys({{VK_SHIFT, 0}, {VK_TAB, 0}, {VK_TAB, KEYEVENTF_KEYUP}, {VK_SHIFT, KEYEVENTF_KEYUP}});
        else
            typeKeys({{VK_TAB, 0}, {VK_TAB, KEYEVENTF_KEYUP}});
    };
    // Back to the plot first, wherever the focus was.
    for (int i = 0; i < 12 && focusOf(scope) != scope; ++i) {
        press(true);
        Sleep(100);
    }
    check(focusOf(scope) == scope, "Shift+Tab comes round to the plot");
    std::wstring walked;
    std::vector<HWND> seen;
    for (int i = 0; i < 12; ++i) {
        press(false);
        HWND focus = nullptr;
        waitFor([&] { return (focus = focusOf(scope)) != (seen.empty() ? scope : seen.back()); }, 2000);
        if (focus == scope)
            break;
        seen.push_back(focus);
        walked += classOf(focus) + L" ";
    }
    // The strip: the trigger box, channel, level, slope, mode, then hysteresis, position, holdoff.
    const std::vector<std::wstring> expected = {L"button", L"combobox", L"edit", L"combobox", L"combobox",
                                                L"edit", L"edit", L"edit"};
    bool inOrder = seen.size() == expected.size();
    for (std::size_t i = 0; inOrder && i < seen.size(); ++i)
        inOrder = _wcsicmp(classOf(seen[i]).c_str(), expected[i].c_str()) == 0;
    check(inOrder && windowText(seen[0]) == std::wstring(scope::texts::triggerOn.begin(), scope::texts::triggerOn.end()),
          "Tab goes from the plot through the trigger's eight controls in the strip's order", walked);
    check(focusOf(scope) == scope, "Tab after the last control comes back to the plot", walked);
    // Shift+Tab from the plot: the last control, then the one before it.
    press(true);
    waitFor([&] { return focusOf(scope) != scope; }, 2000);
    check(!seen.empty() && focusOf(scope) == seen.back(), "Shift+Tab from the plot goes to the last control");
    press(true);
    waitFor([&] { return seen.size() < 2 || focusOf(scope) == seen[seen.size() - 2]; }, 2000);
    check(seen.size() >= 2 && focusOf(scope) == seen[seen.size() - 2], "Shift+Tab again, the one before it");
    press(false);
    press(false);
    check(waitFor([&] { return focusOf(scope) == scope; }, 2000), "and Tab twice back to the plot");
}

void mouse(DWORD flags, DWORD data = 0)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    SendInput(1, &input, sizeof input);
}

/// The wheel zooms about the pointer and a drag pans, from the whole buffer of `seconds`.
void checkMouse(HWND scope, double seconds)
{
    const ScopeTable table(scope);
    if (!table.reached())
        return;
    const scope::Box plot = plotOf(scope);
    const auto screen = [&](int x, int y) {
        POINT at{x, y};
        ClientToScreen(scope, &at);
        SetCursorPos(at.x, at.y);
    };
    bringForward(scope);
    // One notch up at a quarter of the plot: the span shrinks by the
    // scope's zoom step, the time under the pointer staying under it.
    const int x = plot.left + plot.width() / 4;
    screen(x, (plot.top + plot.bottom) / 2);
    Sleep(100);
    mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    const double anchor = (x - plot.left + 0.5) / plot.width();
    const double span = scope::wheelFactor(1) * seconds;
    const double from = anchor * seconds - anchor * span;
    std::wstring seen;
    check(table.reaches(from, from + span, &seen), "the wheel zooms in about the pointer", seen);
    // Dragged left by a sixteenth of the plot: a sixteenth of the span later.
    mouse(MOUSEEVENTF_LEFTDOWN);
    for (int step = 1; step <= 2; ++step) {
        screen(x - step * (plot.width() / 32), (plot.top + plot.bottom) / 2);
        Sleep(60);
    }
    mouse(MOUSEEVENTF_LEFTUP);
    const double moved = static_cast<double>(2 * (plot.width() / 32)) / plot.width() * span;
    check(table.reaches(from + moved, from + moved + span, &seen), "a drag pans with the pointer", seen);
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

/// The names in the first cells of the scope's table, as a screen reader reads it now.
std::vector<std::wstring> tableChannels(HWND scope)
{
    std::vector<std::wstring> names;
    const ScopeTable table(scope);
    if (!table.open())
        return names;
    std::wstring header;
    for (const auto &row : tableRows(table.value(), &header))
        names.push_back(row.first);
    return names;
}

/// Opens window's context menu from the keyboard and picks through it by mnemonics.
void menuKeys(HWND window, std::initializer_list<WORD> keys)
{
    bringForward(window);
    typeKeys({{VK_SHIFT, 0}, {VK_F10, 0}, {VK_F10, KEYEVENTF_KEYUP}, {VK_SHIFT, KEYEVENTF_KEYUP}});
    Sleep(300);
    for (const WORD key : keys) {
        typeKeys({{key, 0}, {key, KEYEVENTF_KEYUP}});
        Sleep(300);
    }
}

/// The channel menu hides a channel (its row leaves the table) and shows all again.
void checkChannelMenu(HWND scope)
{
    // Channels, then the first channel, CH0.
    menuKeys(scope, {'H', VK_RETURN});
    std::vector<std::wstring> names;
    const bool hidden = waitFor([&] {
        names = tableChannels(scope);
        return names.size() == 15;
    }, 5000);
    check(hidden && names.front() == L"CH1",
          "hiding CH0 from the context menu takes its row out of the table",
          names.empty() ? L"no rows" : std::to_wstring(names.size()) + L" rows from " + names.front());
    // And its lane: the edges of the fifteen lanes left are drawn along
    // their bottoms, in the lanes' grey (RGB 190, 190, 190), just left of the
    // plot where nothing else is drawn.
    if (hidden) {
        const scope::Box plot = plotOf(scope);
        const Image image = grab(scope);
        int wrong = 0;
        std::wstring firstWrong;
        for (int li = 0; li < 15; ++li) {
            const int y = scope::Layout::edgeRow(scope::Layout::lane(plot, li, 15));
            const std::uint32_t seen = image.width > plot.left ? image.at(plot.left - 2, y) : 0;
            if (seen != 0xBEBEBE && wrong++ == 0)
                firstWrong = L"lane " + std::to_wstring(li) + L" at y " + std::to_wstring(y) + L": "
                             + std::to_wstring(seen);
        }
        check(wrong == 0, "the fifteen lanes' edges are drawn where they now meet", firstWrong);
    }
    menuKeys(scope, {'H', 'A'});
    const bool all = waitFor([&] { return tableChannels(scope).size() == 16; }, 5000);
    check(all, "Show all brings every channel back", std::to_wstring(tableChannels(scope).size()));
}

void checkTable(HWND scope, std::int64_t scans)
{
    const ScopeTable table(scope);
    if (!table.reached())
        return;
    check(table.id() > 0, "the scope has a child named Scope");
    const std::wstring text = table.value();
    std::wstring header;
    const auto rows = tableRows(text, &header);
    check(header == L"Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)", "the table's header", header);
    check(rows.size() == 16, "a row per shown channel", std::to_wstring(rows.size()));
    int wrong = 0;
    std::wstring firstWrong;
    for (std::size_t row = 0; row < rows.size() && row < 16; ++row) {
        const int channel = static_cast<int>(row);
        const auto &[name, cells] = rows[row];
        double low = 1e9, high = -1e9, sum = 0, squares = 0;
        for (std::int64_t i = 0; i < scans; ++i) {
            const double mv = reading(rawAt(i, channel));
            low = std::min(low, mv);
            high = std::max(high, mv);
            sum += mv;
            squares += mv * mv;
        }
        const double expected[4] = {low, high, sum / scans, std::sqrt(squares / scans)};
        bool ok = name == L"CH" + std::to_wstring(channel) && cells.size() == 4;
        if (ok && signals[channel].shape == Shape::Noise) {
            ok = cells[0] >= -205 && cells[1] <= 205 && cells[0] < cells[1];
        } else {
            for (std::size_t i = 0; ok && i < 4; ++i)
                ok = std::fabs(cells[i] - expected[i]) <= 0.1;
        }
        if (!ok && wrong++ == 0) {
            firstWrong = name;
            for (double cell : cells)
                firstWrong += L" " + std::to_wstring(cell);
            firstWrong += L"; expected";
            for (double e : expected)
                firstWrong += L" " + std::to_wstring(e);
        }
    }
    check(wrong == 0, "each row's min, max, mean and RMS are those of the whole buffer's samples", firstWrong);
}

/// What the scope says under the pointer, from its table's description
/// ("...; under the pointer: t = T s  CH0 V mV  CH1 V mV ..."): nothing
/// when it says nothing there.
struct Readout
{
    double seconds = 0;
    std::vector<std::pair<std::wstring, double>> values;  ///< lane name, mV
};
std::optional<Readout> readoutOf(const std::wstring &description)
{
    const std::wstring marker = L"; under the pointer: ";
    const std::size_t at = description.find(marker);
    if (at == std::wstring::npos)
        return std::nullopt;
    std::wistringstream words(description.substr(at + marker.size()));
    std::wstring t, equals, seconds, unit;
    if (!(words >> t >> equals >> seconds >> unit) || t != L"t" || equals != L"=" || unit != L"s")
        return std::nullopt;
    Readout readout;
    readout.seconds = std::wcstod(seconds.c_str(), nullptr);
    std::wstring name, value;
    while (words >> name >> value >> unit) {
        if (unit != L"mV")
            return std::nullopt;
        readout.values.emplace_back(name, std::wcstod(value.c_str(), nullptr));
    }
    return readout;
}

/// The cursor readout over the whole buffer of `scans`, through oleacc: at
/// columns across the plot, the time is that of the scan nearest the
/// column's middle, and each lane's value is its channel's documented signal
/// at that scan (to the 0.1 mV it is written with); off the plot it says nothing.
void checkReadout(HWND scope, std::int64_t scans)
{
    const ScopeTable table(scope);
    if (!table.reached())
        return;
    const scope::Box plot = plotOf(scope);
    const int columns = plot.width();
    const auto pointAt = [&](int x, int y) {
        POINT at{x, y};
        ClientToScreen(scope, &at);
        SetCursorPos(at.x, at.y);
    };
    bringForward(scope);
    std::wstring wrong;
    int checked = 0;
    // The first and last columns and some between, each moved on to one whose
    // middle lies well inside a scan, so that the nearest scan is plain.
    for (const int wanted : {0, columns / 7, columns / 3, columns / 2, 3 * columns / 4, columns - 1}) {
        int c = wanted;
        const auto middle = [&](int column) { return (column + 0.5) / columns * static_cast<double>(scans); };
        while (c + 1 < columns && (middle(c) - std::floor(middle(c)) < 0.1 || middle(c) - std::floor(middle(c)) > 0.9))
            ++c;
        const auto scan = static_cast<std::int64_t>(std::floor(middle(c)));
        const double seconds = static_cast<double>(scan) / 6250;  // 100,000 samples/s over 16 channels
        pointAt(plot.left + c, (plot.top + plot.bottom) / 2);
        std::optional<Readout> readout;
        waitFor([&] {
            const auto description = table.description();
            readout = description ? readoutOf(*description) : std::nullopt;
            return readout && std::fabs(readout->seconds - seconds) < 0.5e-6;
        }, 3000);
        const std::wstring where = L"column " + std::to_wstring(c) + L", scan " + std::to_wstring(scan) + L": ";
        if (!readout) {
            wrong += where + L"no readout; ";
            continue;
        }
        ++checked;
        if (std::fabs(readout->seconds - seconds) >= 0.5e-6)
            wrong += where + L"t = " + std::to_wstring(readout->seconds) + L" s, expected " + std::to_wstring(seconds) + L"; ";
        if (readout->values.size() != 16) {
            wrong += where + std::to_wstring(readout->values.size()) + L" lanes; ";
            continue;
        }
        for (int channel = 0; channel < 16; ++channel) {
            const auto &[name, mv] = readout->values[static_cast<std::size_t>(channel)];
            const Signal &s = signals[channel];
            const double expected = reading(rawAt(scan, channel));
            const bool ok = name == L"CH" + std::to_wstring(channel)
                && (s.shape == Shape::Noise ? std::fabs(mv - s.offset) <= s.amplitude + 5
                                            : std::fabs(mv - expected) <= 0.051);
            if (!ok)
                wrong += where + name + L" " + std::to_wstring(mv) + L" mV, expected CH" + std::to_wstring(channel)
                    + L" " + std::to_wstring(expected) + L"; ";
        }
    }
    check(checked > 0 && wrong.empty(),
          "under the pointer: the time of the column's scan and each lane's reading of it", wrong);
    // Above the plot, and then away: no readout.
    pointAt((plot.left + plot.right) / 2, plot.top / 2);
    const bool gone = waitFor([&] {
        const auto description = table.description();
        return description && description->find(L" s to ") != std::wstring::npos && !readoutOf(*description);
    }, 3000);
    check(gone, "off the plot the scope reads out nothing", table.description().value_or(L"no description"));
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

/// The texts of the dialog boxes open now, for a failure's message.
std::wstring openBoxes()
{
    std::wstring texts;
    for (HWND box = FindWindowW(L"#32770", nullptr); box; box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        texts += L"[" + windowText(box);
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t className[32] = L"";
            GetClassNameW(child, className, 32);
            if (_wcsicmp(className, L"Static") == 0 && !windowText(child).empty())
                texts += L" | " + windowText(child);
        }
        texts += L"]";
    }
    return texts;
}

/// Names path in the open save dialog and confirms it.
bool saveThroughDialog(HWND scope, const std::wstring &path)
{
    if (!bringForward(scope))
        return false;
    typeControl('S');
    HWND dialog = nullptr;
    if (!waitFor([&] { return (dialog = FindWindowW(L"#32770", L"Save picture")) != nullptr; }, 15000))
        return false;
    if (!SetDlgItemTextW(dialog, cmb13, path.c_str()))
        SetDlgItemTextW(dialog, edt1, path.c_str());
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return waitFor([&] { return !IsWindow(dialog); }, 15000);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: tst_windowsscope DPI\n", stderr);
        return 2;
    }
    const DWORD dpi = static_cast<DWORD>(_wtoi(argv[1]));
    becomeDpiAware();
    CoInitialize(nullptr);
    const std::wstring folder = programFolder();
    const std::wstring tracePath = folder + L"\\scope-trace-" + std::to_wstring(dpi) + L".txt";
    DeleteFileW(tracePath.c_str());
    SetEnvironmentVariableW(L"ZK583SIM_TRACE", tracePath.c_str());
    // Nowhere near the windows: no readout under the pointer.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);

    Console console = startConsole(BIN_DIR);
    if (!console.process.hProcess)
        return 1;
    int status = 0;
    const HWND form1 = console.form1;
    HWND scope = nullptr;
    if (form1 && dpiOf(form1) != dpi) {
        std::printf("skipped: the console's window is at %u dpi, not %lu: this wine does not take LogPixels\n",
                    dpiOf(form1), static_cast<unsigned long>(dpi));
        status = 77;
    }
    if (form1 && status == 0) {
        checkForm1Children(form1);

        // The scope, opened from the console with its shortcut, before the acquisition.
        const HWND count = GetDlgItem(form1, 107);  // TAD_TEXT, the samples taken
        const std::wstring countBefore = windowText(count);
        bringForward(form1);
        typeKeys({{VK_CONTROL, 0}, {VK_SHIFT, 0}, {'O', 0}, {'O', KEYEVENTF_KEYUP}, {VK_SHIFT, KEYEVENTF_KEYUP},
                  {VK_CONTROL, KEYEVENTF_KEYUP}});
        scope = visibleWindow(L"ZK583Scope", 15000);
        check(scope != nullptr, "Ctrl+Shift+O opens the scope");
        check(windowText(count) == countBefore, "opening the scope leaves Form1's boxes alone", windowText(count));
    }
    if (scope) {
        check(dpiOf(scope) == dpi, "the scope is at the screen's DPI", std::to_wstring(dpiOf(scope)));
        const HWND ad = FindWindowExW(form1, nullptr, L"BUTTON", L"AD连续");
        const HWND count = GetDlgItem(form1, 107);
        PostMessageW(ad, BM_CLICK, 0, 0);
        checkLive(scope, count);
        check(waitFor([&] { return _wtoi(windowText(count).c_str()) >= 200000; }, 60000),
              "the acquisition runs to its end with the scope open");
        const std::int64_t samples = _wtoi(windowText(count).c_str());
        const std::int64_t scans = samples / 16;
        // A few ticks: the scope takes the end in and fits the whole buffer.
        Sleep(500);
        bringForward(scope);
        Sleep(200);
        const Image image = grab(scope);
        RECT client{};
        GetClientRect(scope, &client);
        check(image.width == client.right && image.height == client.bottom && image.width > 0,
              "the scope's client area is grabbed");
        if (image.width > 0)
            checkPixels(image, plotOf(scope), scans);
        checkTable(scope, scans);
        checkReadout(scope, scans);
        checkTriggerNames(scope);
        checkKeys(scope, scans);
        checkTab(scope);

        // Five times in about the middle: 1/32 of the buffer, under two samples a column.
        {
            const double span = static_cast<double>(scans) / 32;
            const double at = static_cast<double>(scans) / 2 - span / 2;
            const auto first = static_cast<std::int64_t>(std::floor(at));
            const auto last = static_cast<std::int64_t>(std::ceil(at + span));
            bringForward(scope);
            for (int i = 0; i < 5; ++i)
                typeKeys({{VK_ADD, 0}, {VK_ADD, KEYEVENTF_KEYUP}});
            Sleep(500);
            const Image zoomed = grab(scope);
            checkSamplePixels(zoomed, plotOf(scope), first, last, scans);
            bringForward(scope);
            typeControl('0');
            Sleep(300);
        }

        // The copied picture: the view's size and pixels.
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        bringForward(scope);
        typeControl('C');
        std::optional<Image> copied;
        check(waitFor([&] { return (copied = clipboardPicture()).has_value(); }, 10000),
              "Ctrl+C puts a picture (CF_DIB) on the clipboard");
        if (copied)
            check(difference(*copied, picturePart(image, *copied)).empty(),
                  "the copied picture is the view below the trigger's controls, pixel for pixel",
                  difference(*copied, picturePart(image, *copied)));

        // Saved as PNG through the save dialog.
        const std::wstring png = folder + L"\\scope-" + std::to_wstring(dpi) + L".png";
        DeleteFileW(png.c_str());
        check(saveThroughDialog(scope, png), "Save picture's dialog takes the name");
        check(waitFor([&] { return GetFileAttributesW(png.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15000),
              "the PNG file appears under its name");
        const std::optional<Image> saved = decodePng(readAll(png));
        check(saved.has_value(), "the saved file decodes as PNG");
        if (saved)
            check(difference(*saved, picturePart(image, *saved)).empty(),
                  "the saved picture is the view below the trigger's controls, pixel for pixel",
                  difference(*saved, picturePart(image, *saved)));
        check(GetFileAttributesW((png + L".part").c_str()) == INVALID_FILE_ATTRIBUTES,
              "no part file is left beside it");

        // A folder that is not there: the save says so.
        const std::wstring unwritable = folder + L"\\no such folder\\scope.png";
        const bool taken = saveThroughDialog(scope, unwritable);
        check(taken, "Save picture's dialog takes a name in a missing folder", taken ? L"" : openBoxes());
        HWND box = nullptr;
        std::wstring message;
        const bool shown = waitFor([&] {
            box = FindWindowW(L"#32770", L"Save picture");
            message = box ? windowText(GetDlgItem(box, 0xFFFF)) : L"";
            return !message.empty();
        }, 15000);
        check(shown, "a failed save shows a message", message);
        check(message.find(unwritable) != std::wstring::npos, "the message names the file", message);
        // "...: " and the system's own words, after the file's last mention.
        const std::size_t after = message.rfind(unwritable);
        check(after != std::wstring::npos && message.compare(after + unwritable.size(), 2, L": ") == 0
                  && message.size() > after + unwritable.size() + 6,
              "the message gives the system's reason", message);
        if (box)
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        waitFor([&] { return !IsWindow(box); }, 5000);

        checkMouse(scope, static_cast<double>(scans) / 6250);
        checkChannelMenu(scope);

        // Closing the scope leaves Form1 as it was.
        const std::wstring countBefore = windowText(count);
        PostMessageW(scope, WM_CLOSE, 0, 0);
        check(waitFor([&] { return !IsWindow(scope); }, 10000), "the scope closes");
        check(IsWindow(form1) && IsWindowVisible(form1) && windowText(count) == countBefore,
              "Form1 stays, as it was, once the scope is closed");
        // Opened again from the console area's context menu: Scope….
        menuKeys(form1, {'O'});
        scope = visibleWindow(L"ZK583Scope", 10000);
        check(scope != nullptr, "the console area's context menu opens the scope again");
        if (scope)
            PostMessageW(scope, WM_CLOSE, 0, 0);
    }

    endConsole(console);
    if (scope) {
        const std::string trace = readAll(tracePath);
        check(trace.find("ZK583_TAD_Stop") != std::string::npos && trace.find(" lost=0") != std::string::npos,
              "the card lost no sample with the scope open (the trace's lost=0)");
    }
    CoUninitialize();
    if (status == 77 && failures == 0)
        return 77;
    return verdict();
}
