// test_hooks.cpp: the environment's test faults, through libwin16's test
// interface.
#include "test_hooks.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "win16_testing.h"

namespace host::test_hooks {
namespace {

// Unset, empty or partly numeric text gives nothing, so the callers then leave the platform's
// settings alone.
std::optional<DWORD> number_from(const char *name)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Parsing must reach the terminator: "64" gives 64, but "64k" stops at the k and is ignored.
    if (*end != '\0')
        return std::nullopt;
    return static_cast<DWORD>(value);
}

} // namespace

void at_start()
{
    // Tests whether a number was given, not its value, so a budget of 0 is applied too.
    if (std::optional<DWORD> budget = number_from("FXHOST_TEST_SELECTOR_BUDGET"))
        Win16TestSetSelectorBudget(*budget);
}

void after_frames_built(framestore::Frame &source, framestore::Frame &destination)
{
    if (std::optional<DWORD> limit = number_from("FXHOST_TEST_SWAP_WRITE_LIMIT")) {
        Win16TestSetWriteLimit(source.swap_file(), *limit);
        Win16TestSetWriteLimit(destination.swap_file(), *limit);
    }
}

} // namespace host::test_hooks
