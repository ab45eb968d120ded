// The information box's two framework routines, linked in and given resource
// tables of the test's making: FXDIALOG_LOADTEXT with every way its text can
// fit, be missing or fail to load, and FXDIALOG_INFOBOX when its text, its
// title or its buffers are not what the plug-in's own resources give.
#include <gtest/gtest.h>

#include "dialog.h"
#include "window_test_support.h"

namespace {

using fxtest::Block;
using fxtest::ResourceInstance;
using fxtest::TableBuilder;

// Copies all size() characters, zero bytes included, which the texts below depend on.
std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// The framework code runs with a test instance as the library's own.
class InfoText : public ::testing::Test {
protected:
    // The counts are taken after the faults are cleared and before a test makes anything, as the
    // state TearDown expects back.
    void SetUp() override
    {
        Win16TestClearFaults();
        m_before = fxtest::PlatformCounts{};
    }
    // The instance, the faults and the focus are put back before the comparison, which has to come
    // last.
    void TearDown() override
    {
        fx::hFxInstance = 0;
        Win16TestClearFaults();
        SetFocus(0);
        fxtest::expect_same_counts(m_before, fxtest::PlatformCounts{});
    }
    // Stores only the handle, so the instance must live as long as the framework uses it.
    void use(const ResourceInstance &instance) { fx::hFxInstance = instance.get(); }
    fxtest::PlatformCounts m_before;
};

TEST_F(InfoText, LoadTextCopiesUpToTheZeroByteAndCutsToTheBuffer)
{
    // The length 6 is given because a string built from the plain literal would end at its first
    // zero byte. One byte of size goes to the terminator: "Hello" needs 6, and size 5 leaves room
    // for "Hell".
    const struct {
        std::string resource;
        uint16_t size;
        std::string expected;
        const char *label;
    } cases[] = {
        {std::string("Hello\0", 6), 80, "Hello", "a short text"},
        {std::string("Hello\0", 6), 6, "Hello", "exactly size - 1 characters: the whole text"},
        {std::string("Hello\0", 6), 5, "Hell", "one more: cut"},
        {std::string("Hello\0", 6), 1, "", "size 1: only the zero byte"},
        {std::string("ab\0cd\0", 6), 80, "ab", "up to the first zero byte"},
        {std::string("\0", 1), 80, "", "an empty text"},
        {"abc", 80, "abc", "no zero byte: up to the resource's end"},
        {std::string(3000, 'x') + '\0', 2048, std::string(2047, 'x'), "a long text cut at 2047"},
    };
    for (const auto &c : cases) {
        ResourceInstance instance(TableBuilder{}.add(fxtest::kTypeRawData, 7, bytes_of(c.resource)).bytes());
        use(instance);
        // Sixteen marked bytes beyond the stated size keep the later check of the byte after the
        // terminator inside the block: with size 5 and "Hell" that is index 5, the first byte past
        // the size.
        Block buffer(static_cast<DWORD>(c.size) + 16, 0xCC);
        EXPECT_EQ(fx::FXDIALOG_LOADTEXT(7, buffer.far(), c.size), 1) << c.label;
        const char *text = reinterpret_cast<const char *>(buffer.bytes_ptr());
        EXPECT_EQ(std::string(text), c.expected) << c.label;
        EXPECT_EQ(buffer[c.expected.size() + 1], 0xCC) << c.label << ": nothing past the zero byte";
        EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << c.label << ": released";
        EXPECT_EQ(Win16TestLockedResources(), m_before.locked_resources) << c.label << ": unlocked";
    }
}

TEST_F(InfoText, LoadTextWritesNothingWhenTheTextCannotBeHad)
{
    // Id 8 exists only as a dialog, so a lookup that went by id alone would find it and fail the
    // second case.
    ResourceInstance instance(TableBuilder{}
                                  .add(fxtest::kTypeRawData, 7, bytes_of(std::string("Hello\0", 6)))
                                  .add(fxtest::kTypeDialog, 8, bytes_of("not a text"))
                                  .bytes());
    use(instance);
    const struct {
        uint16_t id;
        std::function<void()> fault;
        const char *label;
    } cases[] = {
        {9, [] {}, "no resource of that id"},
        {8, [] {}, "a resource of another type"},
        {7, [] { Win16TestFailFindResource(0, 1); }, "the resource cannot be found"},
        {7, [] { Win16TestFailGlobalAlloc(0, 1); }, "the resource cannot be loaded"},
        {7, [] { Win16TestFailGlobalLock(0, 1); }, "the resource cannot be locked"},
    };
    for (const auto &c : cases) {
        Block buffer(32, 0xCC);
        // Armed after the buffer is made, so that the failure falls on a call inside
        // FXDIALOG_LOADTEXT, and cleared right after it so that nothing carries over to the next
        // case.
        c.fault();
        EXPECT_EQ(fx::FXDIALOG_LOADTEXT(c.id, buffer.far(), 32), 0) << c.label;
        Win16TestClearFaults();
        EXPECT_EQ(buffer[0], 0xCC) << c.label << ": the buffer is not written";
        EXPECT_EQ(Win16TestLoadedResources(), m_before.loaded_resources) << c.label << ": nothing left loaded";
    }
    Block buffer(32, 0xCC);
    EXPECT_EQ(fx::FXDIALOG_LOADTEXT(7, buffer.far(), 32), 1) << "the faults were one call each";
}

// A dialog-like window of the test holding one button.
class InfoBox : public InfoText {
protected:
    // The base runs first, so its counts are taken before the class and the window exist, and
    // TearDown can demand that both are gone.
    void SetUp() override
    {
        InfoText::SetUp();
        m_class = std::make_unique<fxtest::HostClass>(fxtest::ClassOptions("boxhost"));
        m_window = CreateWindow("boxhost", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the window goes before its class, taking its child buttons along,
        // and the base compares the counts last.
        DestroyWindow(m_window);
        m_class.reset();
        InfoText::TearDown();
    }
    HWND add_button(const std::string &text)
    {
        // For a child window the menu argument carries the control id. 30000 is also the id under
        // which the tests store the body text.
        return CreateWindow("button", text.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_window, 30000, 0);
    }
    std::unique_ptr<fxtest::HostClass> m_class;
    HWND m_window = 0;
};

TEST_F(InfoBox, AMissingTextShowsAnEmptyBody)
{
    ResourceInstance instance(TableBuilder{}.bytes());
    use(instance);
    add_button("Effect");
    fxtest::BoxRecorder boxes;
    // The result is 1 although the text is missing: the box is shown all the same, with the
    // button's text as its title.
    EXPECT_EQ(fx::FXDIALOG_INFOBOX(m_window, 30000), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Effect");
    EXPECT_EQ(boxes.boxes[0].text, "") << "an empty body, never an unwritten buffer";
}

TEST_F(InfoBox, TitleAndBodyAreCutToTheirBuffers)
{
    ResourceInstance instance(
        TableBuilder{}.add(fxtest::kTypeRawData, 30000, bytes_of(std::string(3000, 'b') + '\0')).bytes());
    use(instance);
    add_button(std::string(100, 't'));
    fxtest::BoxRecorder boxes;
    EXPECT_EQ(fx::FXDIALOG_INFOBOX(m_window, 30000), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // Both cuts leave a byte for the zero: 79 characters fill 80 bytes and 2047 fill 2048.
    EXPECT_EQ(boxes.boxes[0].caption, std::string(79, 't'));
    EXPECT_EQ(boxes.boxes[0].text, std::string(2047, 'b'));
    EXPECT_EQ(boxes.boxes[0].flags, 0x2040u);
    // No such control: an empty title.
    boxes.boxes.clear();
    EXPECT_EQ(fx::FXDIALOG_INFOBOX(m_window, 5), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "");
}

TEST_F(InfoBox, NoBufferNoBox)
{
    ResourceInstance instance(TableBuilder{}.add(fxtest::kTypeRawData, 30000, bytes_of("text")).bytes());
    use(instance);
    add_button("Effect");
    fxtest::BoxRecorder boxes;
    const DWORD blocks = Win16TestLiveBlocks();
    // Skip 0 fails the first allocation; skip 1 lets the first succeed and fails the second, so
    // one buffer is already held and must be freed. The routine answers 1 in both cases, so the
    // failure shows only in the absent box.
    for (DWORD skip : {0u, 1u}) {
        Win16TestFailGlobalAlloc(skip, 1);
        EXPECT_EQ(fx::FXDIALOG_INFOBOX(m_window, 30000), 1) << "failing allocation " << skip;
        Win16TestClearFaults();
        EXPECT_TRUE(boxes.boxes.empty()) << "failing allocation " << skip;
        EXPECT_EQ(Win16TestLiveBlocks(), blocks) << "the buffer that was had is freed";
    }
}

} // namespace
