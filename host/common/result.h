// result.h: fxhost's error type is the host library's; the CLI's code names
// it in its own namespace.
#pragma once

#include "hostkit/result.h"

namespace host {

using hostkit::Error;
using hostkit::kExitFailure;
using hostkit::kExitInterrupted;
using hostkit::kExitSuccess;
using hostkit::kExitUsage;
using hostkit::Result;
using hostkit::run_failure;

} // namespace host
