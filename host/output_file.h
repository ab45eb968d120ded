// output_file.h: the output is written to a temporary file beside its final
// name and renamed into place only when everything succeeded, so a failed or
// interrupted run never leaves a partial output or harms an existing one.
// An output that exists and is no regular file (a FIFO, a device) is never
// renamed over: the image is written to an unnamed temporary file and copied
// into it at the end, as cat would. A symbolic link is followed, and its
// target replaced. Both the folder and a special file are opened when the
// output is created, so a later change of the working folder (a plug-in may
// make one) changes nothing of where the image goes.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"
#include "stop.h"

namespace host {

class OutputFile {
public:
    // Creates the temporary file (private, unpredictable name) in the
    // output's directory, or for a special file the unnamed one; the error
    // (exit 2) names the output.
    static Result<OutputFile> create(const std::string &final_path);
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    ~OutputFile(); // removes the temporary file unless committed

    // A path that opens the temporary file for writing, wherever the working
    // folder is by then.
    const std::string &temporary_path() const { return m_write_path; }
    const std::string &final_path() const { return m_final; }
    // Names another final path in the same directory (a stream's first
    // image, numbered once a second one is found).
    void retarget(std::string final_path)
    {
        const size_t slash = final_path.rfind('/');
        m_name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
        m_final = std::move(final_path);
    }
    // Gives the file the permissions, and where permitted the owner and
    // group, of the output it replaces (a new output: the user's umask), and
    // renames it into place; a special file gets the temporary file's bytes
    // instead. Errors (exit 2) name the output; a stop signal while a FIFO
    // waits for its reader ends it with exit 130.
    Result<void> commit();
    // Takes the error writing the image failed with; for a special file,
    // whose bytes go to a temporary folder first, returns it as that
    // folder's failure (exit 1), else unchanged.
    Error failed(const Error &write_error) const;
    // The size of the image written so far, in bytes.
    uint64_t size_bytes() const;

private:
    OutputFile() = default;
    std::string m_final;          // as the user named it, for messages
    int m_folder_fd = -1;         // the folder the output is renamed into (O_PATH)
    std::string m_name;           // the output's name in that folder
    std::string m_temporary;      // the temporary's name in that folder; "" for a special file
    int m_special_fd = -1;        // a special file (O_PATH), opened for writing by commit()
    int m_fd = -1;                // the temporary file, open for reading and writing
    std::string m_write_path;     // a path to m_fd
    stop::Registration m_cleanup; // a second stop signal removes the temporary file
    bool m_committed = false;
};

} // namespace host
