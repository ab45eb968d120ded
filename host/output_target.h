// output_target.h: where fxhost apply writes, and in which format. OUTPUT is
// a path or "-" (standard output); a prefix "EXT:" (png:-, ppm:out.dat)
// names the format, as does --format EXT; else OUTPUT's extension does.
// Standard output is written through an unnamed temporary file and copied
// out once the whole image is written, so a failed run writes nothing there;
// the later images of a stream go through memory the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formats.h"
#include "result.h"

namespace host {

struct OutputTarget {
    std::string path;      // the file to write, or "-"
    std::string extension; // the format's extension without its dot; "" = the path's own
    bool to_stdout() const { return path == "-"; }
    // The name whose extension picks the format (formats::create_image).
    std::string format_name() const;
    // The error with the format name at its start replaced by what the user
    // wrote.
    Error named(Error error) const;
};

// Takes OUTPUT as written and the value of --format ("" when not given);
// returns where to write, or a usage error (standard output with no format,
// an unknown --format).
Result<OutputTarget> parse_output(const std::string &output, const std::string &format);

// Takes the value of --format; returns an error unless it is an output
// extension fxhost writes (with or without its dot).
Result<std::string> parse_format(const std::string &format);

// Copies the file open at `from_fd`, from its start, to `to_fd`, as cat
// would. Errors, with `code` as their exit status, after "NAME: ": a read or
// write error; a stop signal ends it (exit 130).
Result<void> copy_file(int from_fd, int to_fd, const std::string &name, int code);

// Writes the bytes to standard output, all of them, waiting for a reader
// that is slow. Errors (exit 1): a write error, a closed pipe; a stop signal
// ends it (exit 130).
Result<void> write_standard_output(const uint8_t *bytes, size_t size);

// Where a stream worker's images go in place of standard output: each
// image copied out, whole, is handed to the function (its bytes, valid for
// the call only); an error it returns is the copy's.
using StdoutSink = std::function<Result<void>(const uint8_t *bytes, size_t size)>;
// Takes the sink for the rest of the process (a worker's), or an empty
// function for standard output again.
void send_standard_output_to(StdoutSink sink);

// The unnamed file standard output is written to first.
class StdoutSpool {
public:
    static Result<StdoutSpool> create();
    StdoutSpool(StdoutSpool &&other) noexcept;
    StdoutSpool &operator=(StdoutSpool &&) = delete;
    ~StdoutSpool();
    // A path that opens the file for writing.
    std::string path() const;
    // Takes the size of the next image of a stream, whose images go out one
    // by one; returns the buffer to write that image into when it can be
    // held in memory (at most kMemoryBytes), else null: the image goes into
    // the file at path(). The spool keeps the buffer.
    formats::MemoryFile *memory_for(uint64_t image_bytes);
    // Copies the file, or the buffer memory_for gave, to standard output
    // (or to the sink taken by send_standard_output_to). Errors (exit 1): a
    // write error, a closed pipe.
    Result<void> copy_out() const;
    // Takes the error writing the image into the file failed with ("standard
    // output.EXT: write error: ..."); returns it as the spool's failure, which
    // names the temporary folder (exit 1).
    Error failed(const Error &write_error) const;

private:
    explicit StdoutSpool(int fd) : m_fd(fd) {}
    // The largest image held in memory: a video frame is, a page of a
    // poster scan is not.
    static constexpr uint64_t kMemoryBytes = uint64_t{256} << 20;
    int m_fd;
    std::unique_ptr<formats::MemoryFile> m_memory; // kept at one address while the spool moves
    bool m_in_memory = false;
};

} // namespace host
