// fxhost_process.h: runs the built fxhost as its own process, as a user
// would, and collects its exit status, standard output and standard error.
//
//     const fxtest::FxhostRun run = fxtest::run_fxhost("info " FX_PLUGIN_PATH);
//     EXPECT_EQ(run.status, 0) << run.err;
//     fxtest::expect_in_order(run.out, {"  module  FX\n", "   401  int FXQUERY("});
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fxtest {

struct FxhostRun {
    int status = -1; // exit code, or -1 when fxhost did not exit normally
    std::string out;
    std::string err;
};

// `arguments` go to the shell as they are; FXHOST_PATH names the program.
inline FxhostRun run_fxhost(const std::string &arguments)
{
    const std::string err_path =
        (std::filesystem::temp_directory_path() / ("fxhost-err-" + std::to_string(::getpid()))).string();
    const std::string command = std::string(FXHOST_PATH) + " " + arguments + " 2>" + err_path;
    FxhostRun run;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path);
    std::ostringstream text;
    text << err.rdbuf();
    run.err = text.str();
    std::filesystem::remove(err_path);
    return run;
}

// Each of `lines` appears in `out`, in this order (each search starts where
// the one before matched).
inline void expect_in_order(const std::string &out, const std::vector<std::string> &lines)
{
    size_t from = 0;
    for (const std::string &line : lines) {
        const size_t at = out.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << out;
        if (at != std::string::npos)
            from = at;
    }
}

} // namespace fxtest
