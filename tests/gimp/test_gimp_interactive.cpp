// test_gimp_interactive.cpp: the bridge's interactive run inside the real
// GIMP on an X server (Xvfb). GIMP opens an image and calls the procedure
// interactively; the test plays the user with keys sent as X events: it
// presses the plug-in's button in the parameters dialog, closes the
// information box that opens, and presses OK. GIMP then saves the image, which must hold
// fxhost's result, and the plug-in's settings must be kept for Repeat. A
// second run changes a shaping option beside the dialog: the preview must
// follow it (a screenshot is saved), and the result must be fxhost's with
// that option.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "gimp_test_support.h"

// Xlib's macros (None, Bool, Status) after everything else.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace fxgimptest {
namespace {

namespace fs = std::filesystem;
using formats::PixelType;

constexpr char kProcedure[] = "plug-in-fx-polar-to-rectangular";

std::string window_title(Display *display, Window window)
{
    XTextProperty property{};
    std::string title;
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr)
        title.assign(reinterpret_cast<const char *>(property.value), property.nitems);
    if (property.value != nullptr)
        XFree(property.value);
    return title;
}

// The mapped top-level window titled `title`, or 0.
Window find_window(Display *display, const std::string &title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            window_title(display, children[i]) == title)
            found = children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// A key pressed and released in a top-level window, as the server reports
// it (GTK's widgets inside have no X windows of their own; the window
// hands the key to the widget with the focus).
void press_key(Display *display, Window window, KeySym key, unsigned modifiers = 0)
{
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.subwindow = 0;
        event.xkey.time = CurrentTime;
        event.xkey.state = modifiers;
        event.xkey.keycode = XKeysymToKeycode(display, key);
        event.xkey.same_screen = True;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display);
}

// Windows come and go while the test looks at them: a request on one just
// gone is no failure.
int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

// The screen's pixels where the window is, as an RGB image (what the user
// sees of it, clipped to the screen).
Image grab_window(Display *display, Window window)
{
    Image shot;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return shot;
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    x = std::max(x, 0);
    y = std::max(y, 0);
    const int width = std::min(attributes.width, screen.width - x);
    const int height = std::min(attributes.height, screen.height - y);
    if (width <= 0 || height <= 0)
        return shot;
    XImage *image =
        XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;
    shot.info.type = PixelType::Rgb;
    shot.info.width = width;
    shot.info.height = height;
    shot.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            uint8_t *out = &shot.pixels[(static_cast<size_t>(row) * width + column) * 3];
            out[0] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    return shot;
}

// Polls `done` for up to `seconds`.
template <class Done> bool wait_for(double seconds, Done done)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (done())
            return true;
        ::usleep(50000);
    }
    return done();
}

// A private GIMP folder with the bridge and pol2rect in its plug-ins.
std::string make_gimp_dir(const std::string &dir)
{
    const std::string gimp_dir = dir + "/gimp", bridge_dir = gimp_dir + "/plug-ins/fx-bridge";
    fs::create_directories(bridge_dir);
    for (const char *sub : {"brushes", "gradients", "patterns", "palettes", "fonts"})
        fs::create_directories(gimp_dir + "/" + sub);
    fs::copy_file(FX_BRIDGE_PATH, bridge_dir + "/fx-bridge");
    fs::copy_file(FX_WIN16_PATH, bridge_dir + "/" + base_name(FX_WIN16_PATH));
    fs::copy_file(FX_POL2RECT_PATH, bridge_dir + "/pol2rect.so");
    return gimp_dir;
}

// Starts GIMP with a private folder on `script`, its output in `log`.
pid_t start_gimp(const std::string &gimp_dir, const std::string &script, const std::string &log)
{
    const pid_t gimp = ::fork();
    if (gimp == 0) {
        ::setenv("GIMP2_DIRECTORY", gimp_dir.c_str(), 1);
        FILE *sink = std::freopen(log.c_str(), "w", stdout);
        (void)sink;
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::execlp("timeout", "timeout", "-k", "5", "150", GIMP_PATH, "-d", "-f", "-s", "-b", script.c_str(), "-b",
                 "(gimp-quit 0)", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return gimp;
}

TEST(GimpInteractive, ButtonBoxAndOkRunTheEffectAndKeepTheSettings)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
    XSetErrorHandler(&ignore_x_errors);
    const std::string dir = make_temp_dir("gimp-interactive");
    const std::string gimp_dir = make_gimp_dir(dir);

    Image input;
    input.info.type = PixelType::Rgb;
    input.info.width = 48;
    input.info.height = 36;
    input.pixels.resize(48 * 36 * 3);
    std::mt19937 random(7);
    for (uint8_t &byte : input.pixels)
        byte = static_cast<uint8_t>(random());
    const std::string in = dir + "/input.png", out = dir + "/gimp.png", expected = dir + "/fxhost.png";
    ASSERT_TRUE(write_image(in, input));
    ASSERT_EQ(std::system((std::string(FXHOST_PATH) + " apply '" + in + "' '" + expected + "' -q --plugin '" +
                           FX_POL2RECT_PATH + "'")
                              .c_str()),
              0);

    const std::string script =
        "(begin (gimp-message-set-handler CONSOLE)"
        " (let* ((image (car (file-png-load RUN-NONINTERACTIVE \"" +
        in +
        "\" \"input\"))) (drawable (car (gimp-image-get-active-drawable image))))"
        " (plug-in-fx-polar-to-rectangular RUN-INTERACTIVE image drawable \"\" \"\" 0 0 0 0)"
        " (file-png-save2 RUN-NONINTERACTIVE image drawable \"" +
        out +
        "\" \"output\" 0 9 0 0 0 0 0 0 1)"
        " (gimp-message (string-append \"kept settings: \" (number->string (car (gimp-procedural-db-get-data \"" +
        kProcedure + "\")))))" + " (gimp-image-delete image)))";
    const std::string log = dir + "/gimp.log";
    const pid_t gimp = start_gimp(gimp_dir, script, log);
    ASSERT_GE(gimp, 0);

    // The parameters dialog opens with the focus on the plug-in's button:
    // Return presses it, Return answers the information box it opens, and
    // Alt+O is the dialog's OK.
    Window dialog = 0;
    EXPECT_TRUE(wait_for(90, [&] { return (dialog = find_window(display, "Polar To Rectangular (FX)")) != 0; }))
        << read_text(log);
    if (dialog != 0) {
        ::usleep(500000); // let it take its first focus
        press_key(display, dialog, XK_Return);
        Window box = 0;
        EXPECT_TRUE(wait_for(20, [&] { return (box = find_window(display, "Polar To Rectangular")) != 0; }))
            << "no information box";
        if (box != 0) {
            ::usleep(300000);
            press_key(display, box, XK_Return);
            EXPECT_TRUE(wait_for(20, [&] { return find_window(display, "Polar To Rectangular") == 0; }));
        }
        press_key(display, dialog, XK_o, Mod1Mask);
    }
    int status = -1;
    const bool ended = wait_for(90, [&] { return ::waitpid(gimp, &status, WNOHANG) == gimp; });
    if (!ended) {
        ::kill(gimp, SIGKILL);
        ::waitpid(gimp, &status, 0);
    }
    XCloseDisplay(display);
    const std::string text = read_text(log);
    EXPECT_TRUE(ended) << text;

    std::string error;
    const Image want = read_image(expected, error);
    ASSERT_TRUE(error.empty()) << error;
    const Image got = read_image(out, error);
    ASSERT_TRUE(error.empty()) << error << "\n" << text;
    EXPECT_TRUE(got.pixels == want.pixels) << "GIMP's result differs from fxhost's";
    // FXGETPARMS's block: one 16-byte platform block, kept for Repeat.
    EXPECT_NE(text.find("kept settings: 16"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("fx-bridge: after ") + kProcedure +
                        ": 0 blocks, 0 files, 0 procedure values, 0 modules, 0 windows held"),
              std::string::npos)
        << text;
    for (const char *report : {"AddressSanitizer", "runtime error:"})
        EXPECT_EQ(text.find(report), std::string::npos) << text;
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

TEST(GimpInteractive, ThePreviewFollowsAShapingOptionAndOkRunsWithIt)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
    XSetErrorHandler(&ignore_x_errors);
    const std::string dir = make_temp_dir("gimp-shaping");
    const std::string gimp_dir = make_gimp_dir(dir);

    // Coloured rings around the centre and a bright wedge, which the
    // unwrapped strip shows as bands and a bar that moves when the sense
    // turns.
    constexpr int kWidth = 160, kHeight = 120;
    Image input;
    input.info.type = PixelType::Rgb;
    input.info.width = kWidth;
    input.info.height = kHeight;
    input.pixels.resize(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - kWidth / 2, dy = y - kHeight / 2;
            const int ring = static_cast<int>(std::sqrt(dx * dx + dy * dy)) / 8;
            uint8_t *pixel = &input.pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
            const bool wedge = dx > 0 && dy > 0 && dy < dx / 2;
            pixel[0] = wedge ? 0xFF : static_cast<uint8_t>(ring * 40);
            pixel[1] = wedge ? 0xFF : static_cast<uint8_t>(255 - ring * 25);
            pixel[2] = wedge ? 0x00 : static_cast<uint8_t>((ring % 2) * 200);
        }
    const std::string in = dir + "/input.png", out = dir + "/gimp.png", expected = dir + "/fxhost.png";
    ASSERT_TRUE(write_image(in, input));
    ASSERT_EQ(std::system((std::string(FXHOST_PATH) + " apply '" + in + "' '" + expected + "' -q --plugin '" +
                           FX_POL2RECT_PATH + "' --anticlockwise")
                              .c_str()),
              0);
    const std::string script = "(begin (gimp-message-set-handler CONSOLE)"
                               " (let* ((image (car (file-png-load RUN-NONINTERACTIVE \"" +
                               in +
                               "\" \"input\"))) (drawable (car (gimp-image-get-active-drawable image))))"
                               " (plug-in-fx-polar-to-rectangular RUN-INTERACTIVE image drawable \"\" \"\" 0 0 0 0)"
                               " (file-png-save2 RUN-NONINTERACTIVE image drawable \"" +
                               out + "\" \"output\" 0 9 0 0 0 0 0 0 1) (gimp-image-delete image)))";
    const std::string log = dir + "/gimp.log";
    const pid_t gimp = start_gimp(gimp_dir, script, log);
    ASSERT_GE(gimp, 0);

    Window dialog = 0;
    Image before, after;
    EXPECT_TRUE(wait_for(90, [&] { return (dialog = find_window(display, "Polar To Rectangular (FX)")) != 0; }))
        << read_text(log);
    if (dialog != 0) {
        EXPECT_TRUE(wait_for(30, [&] {
            return read_text(log).find("preview drawn with no shaping") != std::string::npos;
        })) << read_text(log);
        ::usleep(500000);
        before = grab_window(display, dialog);
        // Alt+A is the Anticlockwise check box beside the plug-in's dialog.
        press_key(display, dialog, XK_a, Mod1Mask);
        EXPECT_TRUE(wait_for(30, [&] {
            return read_text(log).find("preview drawn with --anticlockwise") != std::string::npos;
        })) << read_text(log);
        ::usleep(500000);
        after = grab_window(display, dialog);
        EXPECT_TRUE(write_image(std::string(FX_SCREENSHOT_DIR) + "/fx-bridge-shaping.png", after));
        press_key(display, dialog, XK_o, Mod1Mask);
    }
    int status = -1;
    const bool ended = wait_for(90, [&] { return ::waitpid(gimp, &status, WNOHANG) == gimp; });
    if (!ended) {
        ::kill(gimp, SIGKILL);
        ::waitpid(gimp, &status, 0);
    }
    XCloseDisplay(display);
    const std::string text = read_text(log);
    EXPECT_TRUE(ended) << text;
    // The window looks the same but for the preview: the two grabs differ.
    ASSERT_EQ(before.pixels.size(), after.pixels.size());
    ASSERT_FALSE(before.pixels.empty());
    EXPECT_FALSE(before.pixels == after.pixels) << "the preview did not change with the option";

    std::string error;
    const Image want = read_image(expected, error);
    ASSERT_TRUE(error.empty()) << error;
    const Image got = read_image(out, error);
    ASSERT_TRUE(error.empty()) << error << "\n" << text;
    EXPECT_TRUE(got.pixels == want.pixels) << "GIMP's result differs from fxhost's --anticlockwise";
    for (const char *report : {"AddressSanitizer", "runtime error:", "fx-bridge: preview:"})
        EXPECT_EQ(text.find(report), std::string::npos) << text;
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

} // namespace
} // namespace fxgimptest
