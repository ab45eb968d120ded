// test_gimp_dialog.cpp: the bridge's parameters dialog on a real X server
// (Xvfb): the plug-in's window tree as GTK widgets at their pixel positions
// with their texts and colours, the plug-in's cursor when the pointer comes
// over the button, a click that reaches the plug-in's dialog procedure and
// the information box it opens as a GTK message dialog, OK and Cancel, and
// nothing left in the platform afterwards. It saves a screenshot of the
// dialog and the box.
#include <gtk/gtk.h>
#include <optional>

#include "dialog.h"
#include "fx_module.h"
#include "gimp_test_support.h"
#include "win16_testing.h"

namespace fxgimptest {
namespace {

using fxgimp::ParametersDialog;

constexpr char kInformation[] = "The Polar to Rectangular effect converts a polar image to rectangular coordinates.";

struct PlatformCounts {
    DWORD blocks = Win16TestLiveBlocks();
    DWORD files = Win16TestOpenFiles();
    DWORD procs = Win16TestLiveProcs();
    DWORD modules = Win16TestLoadedModules();
    DWORD windows = Win16TestLiveWindows();
    DWORD classes = Win16TestRegisteredClasses();
    DWORD cursors = Win16TestLiveCursors();
    DWORD drawing_objects = Win16TestLiveGdiObjects();
    friend bool operator==(const PlatformCounts &, const PlatformCounts &) = default;
};

// Runs the main loop until `done` holds or about two seconds pass.
template <class Done> bool wait_for(Done done)
{
    for (int i = 0; i < 400 && !done(); ++i) {
        while (gtk_events_pending())
            gtk_main_iteration();
        g_usleep(5000);
    }
    return done();
}

GtkWidget *open_message_box()
{
    GtkWidget *found = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w != nullptr; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// The screen around the two windows, as a PNG file, with `cursor` drawn
// in where the pointer is (a grab of the screen leaves the cursor out).
void save_screenshot(GtkWidget *first, GtkWidget *second, const ParametersDialog::Cursor *cursor,
                     const std::string &path)
{
    int right = 0, bottom = 0;
    for (GtkWidget *window : {first, second}) {
        int x = 0, y = 0, width = 0, height = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
        gdk_drawable_get_size(gtk_widget_get_window(window), &width, &height);
        right = std::max(right, x + width);
        bottom = std::max(bottom, y + height);
    }
    GdkWindow *root = gdk_get_default_root_window();
    GdkPixbuf *shot = gdk_pixbuf_get_from_drawable(nullptr, root, gdk_drawable_get_colormap(root), 0, 0, 0, 0,
                                                   right + 20, bottom + 20);
    ASSERT_NE(shot, nullptr);
    int pointer_x = 0, pointer_y = 0;
    gdk_display_get_pointer(gdk_display_get_default(), nullptr, &pointer_x, &pointer_y, nullptr);
    const int left = cursor != nullptr ? pointer_x - cursor->hot_x : -1;
    const int top = cursor != nullptr ? pointer_y - cursor->hot_y : -1;
    if (cursor != nullptr && left >= 0 && top >= 0 && left + 32 <= gdk_pixbuf_get_width(shot) &&
        top + 32 <= gdk_pixbuf_get_height(shot))
        gdk_pixbuf_composite(cursor->image, shot, left, top, 32, 32, left, top, 1.0, 1.0, GDK_INTERP_NEAREST, 255);
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

// The bridge's dialog, or null with `error` set.
std::unique_ptr<ParametersDialog> open_dialog(const hostkit::Plugin &plugin, const std::string &title,
                                              std::string &error)
{
    hostkit::Result<std::unique_ptr<ParametersDialog>> opened = ParametersDialog::open(plugin, title);
    if (!opened) {
        error = opened.error().message;
        return nullptr;
    }
    return std::move(opened).value();
}

class BridgeDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostkit::Result<hostkit::Plugin> loaded = fxgimp::load_effect(FX_POL2RECT_PATH);
        ASSERT_TRUE(loaded) << loaded.error().message;
        m_module.emplace(std::move(loaded).value());
    }
    void TearDown() override
    {
        m_module.reset();
        EXPECT_TRUE(m_start == PlatformCounts{}) << "the platform holds more than before the test";
    }
    PlatformCounts m_start;
    std::optional<hostkit::Plugin> m_module;
};

TEST_F(BridgeDialog, ShowsTheButtonAtItsPlaceWithItsTextAndColours)
{
    std::string error;
    auto dialog = open_dialog(*m_module, "Polar To Rectangular (FX)", error);
    ASSERT_TRUE(dialog) << error;
    EXPECT_EQ(dialog->dialog_area().width, 159);
    EXPECT_EQ(dialog->dialog_area().height, 211);
    EXPECT_EQ(dialog->dialog_area().background_colour, 0xC0C0C0u);
    ASSERT_EQ(dialog->controls().size(), 1u);
    const ParametersDialog::Control &button = dialog->controls()[0];
    EXPECT_EQ(button.class_name, "button");
    EXPECT_EQ(button.id, 30000);
    EXPECT_EQ(button.text, "Polar To Rectangular");
    EXPECT_EQ(button.text_colour, 0x000000u);
    EXPECT_EQ(button.background_colour, 0xC0C0C0u);
    ASSERT_TRUE(GTK_IS_BUTTON(button.widget));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button.widget)), "Polar To Rectangular");

    gtk_widget_show_all(dialog->window());
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(button.widget); }));
    GtkAllocation area{}, place{};
    gtk_widget_get_allocation(dialog->dialog_area().box, &area);
    gtk_widget_get_allocation(button.box, &place);
    int x = -1, y = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(button.box, dialog->dialog_area().box, 0, 0, &x, &y));
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(place.width, 120);
    EXPECT_EQ(place.height, 23);
    EXPECT_EQ(area.width, 159);
    EXPECT_EQ(area.height, 211);
    const GdkColor grey = gtk_widget_get_style(button.widget)->bg[GTK_STATE_NORMAL];
    EXPECT_EQ(grey.red >> 8, 0xC0);
    EXPECT_EQ(grey.green >> 8, 0xC0);
    EXPECT_EQ(grey.blue >> 8, 0xC0);
}

TEST_F(BridgeDialog, PointerClickAndInformationBoxGoThroughThePlugin)
{
    std::string error;
    auto dialog = open_dialog(*m_module, "Polar To Rectangular (FX)", error);
    ASSERT_TRUE(dialog) << error;
    const ParametersDialog::Control &button = dialog->controls().at(0);
    gtk_window_move(GTK_WINDOW(dialog->window()), 20, 20);

    struct Seen {
        int boxes = 0;
        std::string title, text;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        bool cursor_checked = false;
        bool answered_ok = false;
    } seen;
    struct Driver {
        ParametersDialog *dialog;
        const ParametersDialog::Control *button;
        Seen *seen;
        std::string screenshot;
    } driver{dialog.get(), &button, &seen, std::string(FX_SCREENSHOT_DIR) + "/fx-bridge-dialog.png"};

    // The user: the pointer onto the button, a click, the box read, shot
    // and closed, then OK.
    auto user = [](gpointer data) -> gboolean {
        auto &d = *static_cast<Driver *>(data);
        GtkWidget *box = d.button->box;
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(box), &x, &y);
        GtkAllocation place{};
        gtk_widget_get_allocation(box, &place);
        GdkDisplay *display = gdk_display_get_default();
        gdk_display_warp_pointer(display, gdk_display_get_default_screen(display), x + place.width / 2,
                                 y + place.height / 2);
        gdk_display_sync(display);
        if (wait_for([&] { return d.dialog->cursor_over(d.button->window) != nullptr; })) {
            const ParametersDialog::Cursor *cursor = d.dialog->cursor_over(d.button->window);
            EXPECT_EQ(cursor->resource_id, 30000);
            EXPECT_EQ(cursor->hot_x, 3);
            EXPECT_EQ(cursor->hot_y, 28);
            EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(box)), cursor->cursor);
            // The tip of the balloon's tail is the hot spot; the corner is
            // transparent.
            const guchar *pixels = gdk_pixbuf_get_pixels(cursor->image);
            const int stride = gdk_pixbuf_get_rowstride(cursor->image);
            EXPECT_EQ(pixels[28 * stride + 3 * 4 + 3], 0xFF);
            EXPECT_EQ(pixels[3], 0x00);
            d.seen->cursor_checked = true;
        }
        auto read_box = [](gpointer data) -> gboolean {
            auto &d = *static_cast<Driver *>(data);
            GtkWidget *box = open_message_box();
            if (box == nullptr)
                return TRUE;
            ++d.seen->boxes;
            d.seen->title = gtk_window_get_title(GTK_WINDOW(box));
            gchar *text = nullptr;
            g_object_get(box, "text", &text, "message-type", &d.seen->type, nullptr);
            d.seen->text = text != nullptr ? text : "";
            g_free(text);
            int width = 0;
            gdk_drawable_get_size(gtk_widget_get_window(d.dialog->window()), &width, nullptr);
            gtk_window_move(GTK_WINDOW(box), 20 + width + 30, 20);
            wait_for([&] {
                int bx = 0, by = 0;
                gdk_window_get_origin(gtk_widget_get_window(box), &bx, &by);
                return bx == 20 + width + 30;
            });
            wait_for([] { return false; }); // let both windows paint
            save_screenshot(d.dialog->window(), box, d.dialog->cursor_over(d.button->window), d.screenshot);
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            return FALSE;
        };
        g_timeout_add(50, read_box, data);
        const HWND focus_before = GetFocus();
        gtk_button_clicked(GTK_BUTTON(d.button->widget));
        // The plug-in gives the focus back to the button it had at the click.
        EXPECT_EQ(GetFocus(), d.button->window);
        (void)focus_before;
        gtk_dialog_response(GTK_DIALOG(d.dialog->window()), GTK_RESPONSE_OK);
        return FALSE;
    };
    g_timeout_add(200, user, &driver);
    // A user who never comes back still ends the test.
    const guint give_up = g_timeout_add_seconds(
        30,
        [](gpointer window) -> gboolean {
            ADD_FAILURE() << "the dialog was not answered in time";
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
            return FALSE;
        },
        dialog->window());
    seen.answered_ok = dialog->run();
    g_source_remove(give_up);

    EXPECT_TRUE(seen.answered_ok);
    EXPECT_TRUE(seen.cursor_checked) << "the pointer over the button never got the plug-in's cursor";
    EXPECT_EQ(seen.boxes, 1);
    EXPECT_EQ(seen.title, "Polar To Rectangular");
    EXPECT_EQ(seen.text, kInformation);
    EXPECT_EQ(seen.type, GTK_MESSAGE_INFO);
    // OK hands the settings block over: one zero byte the effect keeps.
    const std::vector<uint8_t> settings = dialog->take_settings();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings[0], 0);
    dialog.reset();
    EXPECT_EQ(Win16TestLiveWindows(), m_start.windows);
}

TEST_F(BridgeDialog, CancelEndsTheDialogWithoutSettings)
{
    std::string error;
    auto dialog = open_dialog(*m_module, "Polar To Rectangular (FX)", error);
    ASSERT_TRUE(dialog) << error;
    g_timeout_add(
        100,
        [](gpointer window) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
            return FALSE;
        },
        dialog->window());
    EXPECT_FALSE(dialog->run());
    dialog.reset();
    // A second open after the first closed works as the first did.
    dialog = open_dialog(*m_module, "again", error);
    ASSERT_TRUE(dialog) << error;
    EXPECT_EQ(dialog->controls().size(), 1u);
}

} // namespace
} // namespace fxgimptest

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
