// batch.h: `fxhost apply IN... --out-dir DIR`: one output per input under
// DIR, several inputs at once in worker processes. Each worker is a fork of
// fxhost made after the command line was read, so it loads its own plug-in
// instance (the interface allows one call at a time per instance). A
// worker's messages come back through a pipe and are printed whole, one line
// each, with its input's name; a failing input does not stop the others. On
// a terminal each worker also sends its progress through a second pipe, in
// fixed records (see ProgressRecord), and one line shows them all.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace host {

struct BatchItem {
    std::string input;
    std::string output; // under the output directory
};

// The batch's inputs: the operands, then the paths of `files_from` (one a
// line, "-" for standard input; empty lines skipped; "" = none), then,
// with shard_count > 0, only every shard_count-th from the shard_index-th
// (1-based). Errors (exit 2): the list cannot be read, or it and the
// operands name no input.
Result<std::vector<std::string>> batch_inputs(const std::vector<std::string> &operands, const std::string &files_from,
                                              int shard_index, int shard_count);

// Takes the inputs, the output directory and the output extension without
// its dot ("" = each input's own); returns each input with its output path:
// DIR/ and the input's last path component, the extension replaced (or
// added) when one is given. Errors (exit 2): the directory does not exist,
// standard input among the inputs, two inputs that would be written to the
// same output, an output that is one of the inputs (the same file, or the
// same path once links are resolved).
Result<std::vector<BatchItem>> plan_batch(const std::vector<std::string> &inputs, const std::string &out_dir,
                                          const std::string &extension);

// The number of processors fxhost may run on (at least 1).
int processor_count();

struct BatchSettings {
    int jobs = 1;       // workers at once
    bool quiet = false; // no progress line, no summary
};

// Runs `run_one(i)` for each item i in a worker process, at most
// settings.jobs at once; its result is the worker's exit status. Prints
// each worker's stderr lines as "fxhost: INPUT: ...", on a terminal a
// progress line ("1 of 4 files done; a.png 45%, b.png 12%"), and a summary
// line ("fxhost: 3 files: 2 written, 1 failed"). SIGINT, SIGTERM and SIGHUP
// stop every worker (each removes its unfinished output) and start no more.
// A worker killed outright has its registered temporary files removed by
// the parent; workers get SIGTERM should the parent die. When the system
// cannot start another worker while some run, fewer run at once from then
// on, with a note. Returns the highest exit status of any input (130 when
// interrupted).
int run_batch(const std::vector<BatchItem> &items, const BatchSettings &settings,
              const std::function<int(size_t)> &run_one);

} // namespace host
