#include "platform/db/dynlib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zu::db {

#ifdef _WIN32

namespace {
QString lastErrorText()
{
    wchar_t* text = nullptr;
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    LocalFree(text);
    return message;
}
} // namespace

DynamicLibrary::~DynamicLibrary()
{
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
}

bool DynamicLibrary::load(const QString& path)
{
    m_handle = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.utf16()));
    if (!m_handle)
        m_error = path + QStringLiteral(": ") + lastErrorText();
    return m_handle != nullptr;
}

void* DynamicLibrary::symbol(const char* name) const
{
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

bool DynamicLibrary::isLoadedFrom(const QString& path) const
{
    return m_handle && GetModuleHandleW(reinterpret_cast<const wchar_t*>(path.utf16())) == m_handle;
}

#else

DynamicLibrary::~DynamicLibrary()
{
    // Client libraries register atexit handlers and threads of their own: unloading them while
    // the process runs on is not safe, so the handle stays open until the process ends.
}

bool DynamicLibrary::load(const QString& path)
{
    m_handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_error = QString::fromLocal8Bit(dlerror());
    return m_handle != nullptr;
}

void* DynamicLibrary::symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

bool DynamicLibrary::isLoadedFrom(const QString& path) const
{
    if (!m_handle)
        return false;
    // RTLD_NOLOAD gives the handle of an already loaded library without loading anything.
    void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return handle == m_handle;
}

#endif

} // namespace zu::db
