// The one error type that platform libraries throw: the peer's or the system's own message,
// plus the codes a caller may need to classify the failure (never the text).
#pragma once

#include <QString>

#include <exception>
#include <vector>

namespace zu {

class Error : public std::exception
{
public:
    explicit Error(QString message, std::vector<long> codes = {})
        : m_message(std::move(message)), m_codes(std::move(codes)), m_utf8(m_message.toUtf8())
    {
    }

    const QString& message() const noexcept { return m_message; }
    // Engine or protocol codes in the order the peer reported them (e.g. Firebird's status vector).
    const std::vector<long>& codes() const noexcept { return m_codes; }
    bool hasCode(long code) const noexcept
    {
        for (long c : m_codes)
            if (c == code)
                return true;
        return false;
    }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::vector<long> m_codes;
    QByteArray m_utf8;
};

// An end of the process asked for by throwing, as a stand-in operator of some tests does; the
// program's own operators never throw it. The application's error handler swallows it silently.
class ProcessExit : public std::exception
{
public:
    explicit ProcessExit(int code) : m_code(code) {}
    int code() const noexcept { return m_code; }
    const char* what() const noexcept override { return "process exit"; }

private:
    int m_code;
};

} // namespace zu
