// frames.cpp: frames for the bridge from the host frame store, everything
// resident (a GIMP drawable is already in memory, so there is nothing to
// gain from paging).
#include "frames.h"

#include "framestore.h"

namespace fxgimp {

namespace {

host::framestore::FrameLayout store_layout(const PlaneLayout &layout)
{
    host::framestore::FrameLayout store;
    store.pixel_type = layout.pixel_type;
    store.width = layout.width;
    store.height = layout.height;
    store.line_buffers = 0;
    store.palette = layout.palette;
    return store;
}

// The store's frame, or null with `error` set to the store's message.
std::unique_ptr<host::framestore::Frame> taken(host::Result<std::unique_ptr<host::framestore::Frame>> made,
                                               std::string &error)
{
    if (!made) {
        error = made.error().message;
        return nullptr;
    }
    return std::move(made).value();
}

} // namespace

Frame::Frame(std::unique_ptr<host::framestore::Frame> frame) : m_frame(std::move(frame)) {}
Frame::~Frame() = default;

std::unique_ptr<Frame> Frame::create(const PlaneLayout &layout, const LineSource &lines, std::string &error)
{
    std::unique_ptr<host::framestore::Frame> frame =
        taken(host::framestore::Frame::create(store_layout(layout), lines), error);
    return frame ? std::unique_ptr<Frame>(new Frame(std::move(frame))) : nullptr;
}

std::unique_ptr<Frame> Frame::create_blank(const PlaneLayout &layout, std::string &error)
{
    std::unique_ptr<host::framestore::Frame> frame =
        taken(host::framestore::Frame::create_filled(store_layout(layout), 0), error);
    return frame ? std::unique_ptr<Frame>(new Frame(std::move(frame))) : nullptr;
}

win16::FarPtr Frame::far() const { return m_frame->far(); }

bool Frame::read_line(int16_t y, uint8_t *line, std::string &error)
{
    host::Result<void> read = m_frame->read_row(y, line);
    if (!read)
        error = read.error().message;
    return read.ok();
}

} // namespace fxgimp
