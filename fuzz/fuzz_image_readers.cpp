// Fuzz target for the image readers: puts the input in an in-memory file,
// opens it through open_image (so every format's detection and header code
// runs) and reads every row, once row by row and once through read_all into
// a row store as fxhost reads (an interlaced PNG pass by pass). Built with -fsanitize=fuzzer it is a libFuzzer
// target; built with -DFUZZ_STANDALONE it is a plain program that replays
// the files and directories named on its command line.
#include "formats.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Decoded bytes read per input at most, so that a small file describing a
// huge (but valid) image does not turn into a slow input.
constexpr size_t decoded_bytes_budget = size_t{32} << 20;

// Keeps the rows read_all delivers, within the budget.
class BudgetStore final : public host::formats::RowStore {
public:
    BudgetStore(size_t row_bytes, size_t alpha_bytes) : m_row_bytes(row_bytes), m_alpha_bytes(alpha_bytes) {}

    host::Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
    {
        if ((m_rows.size() + 1) * (m_row_bytes + m_alpha_bytes) > decoded_bytes_budget) {
            return host::Error("over the budget");
        }
        m_rows.emplace_back(pixels, pixels + m_row_bytes);
        m_rows.back().insert(m_rows.back().end(), alpha, alpha + m_alpha_bytes);
        return {};
    }
    host::Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
    {
        if (y < 0 || static_cast<size_t>(y) >= m_rows.size()) {
            return host::Error("row not appended");
        }
        std::copy(m_rows[y].begin(), m_rows[y].begin() + static_cast<long>(m_row_bytes), pixels);
        std::copy(m_rows[y].begin() + static_cast<long>(m_row_bytes), m_rows[y].end(), alpha);
        return {};
    }
    host::Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
    {
        if (y < 0 || static_cast<size_t>(y) >= m_rows.size()) {
            return host::Error("row not appended");
        }
        std::copy(pixels, pixels + m_row_bytes, m_rows[y].begin());
        std::copy(alpha, alpha + m_alpha_bytes, m_rows[y].begin() + static_cast<long>(m_row_bytes));
        return {};
    }

private:
    size_t m_row_bytes;
    size_t m_alpha_bytes;
    std::vector<std::vector<uint8_t>> m_rows;
};

void read_every_row(const std::string &path)
{
    auto reader = host::formats::open_image(path);
    if (!reader.ok()) {
        return;
    }
    const host::formats::ImageInfo &info = reader.value()->info();
    const size_t bytes = host::formats::pixel_row_bytes(info);
    std::vector<uint8_t> pixels(bytes);
    std::vector<uint8_t> alpha(host::formats::alpha_row_bytes(info));
    size_t decoded = 0;
    for (int32_t y = 0; y < info.height && decoded < decoded_bytes_budget; ++y) {
        if (!reader.value()->read_row(pixels.data(), info.has_alpha ? alpha.data() : nullptr)) {
            break;
        }
        decoded += bytes + alpha.size();
    }
}

void read_whole(const std::string &path)
{
    auto reader = host::formats::open_image(path);
    if (!reader.ok()) {
        return;
    }
    const host::formats::ImageInfo &info = reader.value()->info();
    BudgetStore store(host::formats::pixel_row_bytes(info), host::formats::alpha_row_bytes(info));
    (void)reader.value()->read_all(store);
}

void read_both_ways(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("fuzz-image", 0);
    if (fd < 0) {
        std::perror("memfd_create");
        return;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t count = write(fd, data + written, size - written);
        if (count <= 0) {
            close(fd);
            return;
        }
        written += static_cast<size_t>(count);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    read_every_row(path);
    read_whole(path);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read_both_ways(data, size);
    return 0;
}

#ifdef FUZZ_STANDALONE

#include <filesystem>
#include <fstream>
#include <iterator>

// Replays each file named, or each file in each directory named.
int main(int argc, char **argv)
{
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}

#endif
