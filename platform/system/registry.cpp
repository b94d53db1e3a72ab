// The registry reader of this machine and the system's error texts.
#include "platform/system/registry.h"

#include "platform/core/error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zu::sys {

QString registryValueText(const RegistryValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    return QString::number(std::get<quint32>(value));
}

namespace {

zu::Error systemError(long code)
{
    return zu::Error(systemErrorText(code), {code});
}

} // namespace

#ifdef _WIN32

QString systemErrorText(long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)) : QString();
    if (buffer)
        LocalFree(buffer);
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' '))
        text.chop(1);
    if (text.isEmpty())
        text = QStringLiteral("System error %1").arg(code);
    return text;
}

namespace {

HKEY rootHandle(RootKey root)
{
    switch (root) {
    case RootKey::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case RootKey::CurrentUser:
        return HKEY_CURRENT_USER;
    case RootKey::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case RootKey::Users:
        return HKEY_USERS;
    case RootKey::CurrentConfig:
        return HKEY_CURRENT_CONFIG;
    }
    return HKEY_LOCAL_MACHINE;
}

class KeyGuard final
{
public:
    explicit KeyGuard(HKEY key) : m_key(key) {}
    ~KeyGuard() { RegCloseKey(m_key); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

private:
    HKEY m_key;
};

class WindowsRegistryReader final : public RegistryReader
{
public:
    RegistryValue read(RootKey root, const QString& keyPath, const QString& valueName) override
    {
        // The Win32 calls take sub-key paths without a leading backslash.
        QString path = keyPath;
        while (path.startsWith(u'\\'))
            path.remove(0, 1);

        // Always the view a 32-bit process gets (on 64-bit Windows HKLM\Software is then read from
        // WOW6432Node): the shipped build is a 32-bit program, and the 64-bit build must read the
        // same values. A 32-bit process gets this view anyway; 32-bit Windows ignores the flag.
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExW(rootHandle(root), reinterpret_cast<LPCWSTR>(path.utf16()), 0,
                                          KEY_READ | KEY_WOW64_32KEY, &key);
        if (opened != ERROR_SUCCESS)
            throw systemError(opened);
        const KeyGuard guard(key);

        const auto* name = reinterpret_cast<LPCWSTR>(valueName.utf16());
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            throw systemError(kRegistryReadError);

        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
            DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                                 &bytes) != ERROR_SUCCESS)
                throw systemError(kRegistryReadError);
            // Stored texts may or may not carry their terminating zero.
            QString text =
                QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(bytes / sizeof(wchar_t)));
            const qsizetype end = text.indexOf(QChar(u'\0'));
            if (end >= 0)
                text.truncate(end);
            return text;
        }
        if (type == REG_DWORD) {
            DWORD number = 0;
            DWORD bytes = sizeof(number);
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &bytes) !=
                ERROR_SUCCESS)
                throw systemError(kRegistryReadError);
            return quint32(number);
        }
        throw systemError(kRegistryReadError);
    }
};

} // namespace

std::unique_ptr<RegistryReader> systemRegistryReader()
{
    return std::make_unique<WindowsRegistryReader>();
}

#else

QString systemErrorText(long code)
{
    // The Windows texts of the codes this program reports, so messages read the same everywhere.
    switch (code) {
    case 2:
        return QStringLiteral("The system cannot find the file specified.");
    case 5:
        return QStringLiteral("Access is denied.");
    case kRegistryReadError:
        return QStringLiteral("The configuration registry key could not be read.");
    default:
        return QStringLiteral("System error %1").arg(code);
    }
}

namespace {

class AbsentRegistryReader final : public RegistryReader
{
public:
    bool isPresent() const override { return false; }
    RegistryValue read(RootKey, const QString&, const QString&) override
    {
        throw systemError(kRegistryReadError);
    }
};

} // namespace

std::unique_ptr<RegistryReader> systemRegistryReader()
{
    return std::make_unique<AbsentRegistryReader>();
}

#endif

} // namespace zu::sys
