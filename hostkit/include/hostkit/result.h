// result.h: the host side's one error type. Every fallible step of the host
// library (the plug-in loader, the frame store, the run, the dialog) and of
// the front ends above it returns a Result<T>: a value, or an Error carrying
// the one line that says what failed and the exit code a command-line front
// end ends with (other front ends map the code to their own status).
//
//     Result<int> parse(const std::string &text);
//     Result<int> n = parse("12");
//     if (!n)
//         return n.error(); // passes the code and the message up
//     use(n.value());
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hostkit {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;       // the run failed: effect, paging, swap space, memory
inline constexpr int kExitUsage = 2;         // bad usage, input, rectangle, size or output
inline constexpr int kExitInterrupted = 130; // SIGINT, SIGTERM or SIGHUP

// One failure: the line to print (without a program's prefix) and the
// exit code. Messages default to bad input.
struct Error {
    Error(std::string text, int code = kExitUsage) : message(std::move(text)), exit_code(code) {}
    std::string message;
    int exit_code;
};

// A failure of the run itself rather than of its input.
inline Error run_failure(std::string text) { return Error(std::move(text), kExitFailure); }

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}
    // Takes anything that converts to T, e.g. a unique_ptr to a derived class.
    template <class U>
    requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error>) Result(U &&value)
        : m_state(std::in_place_index<0>, std::forward<U>(value))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T &value() const & { return std::get<0>(m_state); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const Error &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// Success with nothing to return, or an Error.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

} // namespace hostkit
