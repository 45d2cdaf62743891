#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace velnote
{

// A failure the user can act on: a domain ("Whisper", "MeetingRecorder",
// "ModelDownload", "Export"), a code and a readable description. A user's stop
// is a kind of its own, so callers can tell "Cancelled" from a failure.
struct Error {
    enum class Kind { failure, cancellation };

    Kind kind = Kind::failure;
    QString domain;
    int code = 0;
    QString description;

    static Error failure(QString domain, int code, QString description)
    {
        return Error{Kind::failure, std::move(domain), code, std::move(description)};
    }
    static Error cancellation() { return Error{Kind::cancellation, {}, 0, QStringLiteral("Cancelled")}; }

    bool isCancellation() const { return kind == Kind::cancellation; }
    bool operator==(const Error &) const = default;
};

// A value or an error.
template <typename T>
class Expected {
public:
    Expected(T value) : m_state(std::move(value)) {}
    Expected(Error error) : m_state(std::move(error)) {}

    bool hasValue() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return hasValue(); }
    const T &value() const { return std::get<T>(m_state); }
    T &value() { return std::get<T>(m_state); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    const Error &error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

} // namespace velnote
