// Read-only access to the system registry, behind an interface that tests can feed.
// Windows reads the real registry; systems without one have a reader that reports it absent.
#pragma once

#include <QString>

#include <memory>
#include <variant>

namespace zu::sys {

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// A text value (REG_SZ / REG_EXPAND_SZ, as stored) or a 32-bit number (REG_DWORD).
using RegistryValue = std::variant<QString, quint32>;

// Windows error code for "the configuration registry key could not be read".
inline constexpr long kRegistryReadError = 1012;

class RegistryReader
{
public:
    virtual ~RegistryReader() = default;

    // False on a system that has no registry at all: callers then read nothing.
    virtual bool isPresent() const { return true; }

    // Opens keyPath under root read-only and reads one value; the key is closed in every case.
    // Throws zu::Error: a key that cannot be opened gives the system's text for the last error
    // (its code in codes()); a missing value or a kind not listed above gives the text for
    // kRegistryReadError.
    virtual RegistryValue read(RootKey root, const QString& keyPath, const QString& valueName) = 0;
};

// The reader of this machine: the Win32 registry on Windows. Elsewhere isPresent() is false and
// every read fails with the text for kRegistryReadError.
std::unique_ptr<RegistryReader> systemRegistryReader();

// A value taken as text: the text itself, or the number in decimal.
QString registryValueText(const RegistryValue& value);

// The operating system's message for a Windows error code, without the trailing line break
// (e.g. 1012 -> "The configuration registry key could not be read."). Systems other than
// Windows know the codes this program reports.
QString systemErrorText(long code);

} // namespace zu::sys
