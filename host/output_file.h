// output_file.h: the output is written to a temporary file beside its final
// name and renamed into place only when everything succeeded, so a failed or
// interrupted run never leaves a partial output or harms an existing one.
#pragma once

#include <string>

#include "result.h"
#include "stop.h"

namespace host {

class OutputFile {
public:
    // Creates the temporary file (private, unpredictable name) in the
    // output's directory; the error (exit 2) names the output.
    static Result<OutputFile> create(const std::string &final_path);
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    ~OutputFile(); // removes the temporary file unless committed

    const std::string &temporary_path() const { return m_temporary; }
    const std::string &final_path() const { return m_final; }
    // Names another final path in the same directory (a stream's first
    // image, numbered once a second one is found).
    void retarget(std::string final_path) { m_final = std::move(final_path); }
    // Gives the file the permissions, and where permitted the owner and
    // group, of the output it replaces (a new output: the user's umask), and
    // renames it into place.
    Result<void> commit();

private:
    OutputFile(std::string final_path, std::string temporary)
        : m_final(std::move(final_path)), m_temporary(std::move(temporary)), m_cleanup(m_temporary)
    {}
    std::string m_final;
    std::string m_temporary;
    stop::Registration m_cleanup; // a second stop signal removes the temporary file
    bool m_committed = false;
};

} // namespace host
