#include "platform/db/dynlib.h"

#include "platform/core/error.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#endif

namespace zu::db {

DynamicLibrary::~DynamicLibrary()
{
    // Client libraries start threads and register exit handlers of their own: unloading one while
    // the process runs on is not safe, so the library stays loaded until the process ends.
}

#ifdef _WIN32

namespace {
QString lastErrorText()
{
    wchar_t* text = nullptr;
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    LocalFree(text);
    return message;
}

// The loader wants backslashes: with the altered search path a '/' in the path is not defined.
std::wstring nativePath(const QString& path)
{
    return QString(path).replace(u'/', u'\\').toStdWString();
}

bool isAbsolute(const QString& path)
{
    return path.startsWith(u"\\\\") || path.startsWith(u"//") ||
           (path.size() >= 3 && path.at(1) == u':' && (path.at(2) == u'\\' || path.at(2) == u'/'));
}

} // namespace

void DynamicLibrary::load(const QString& path)
{
    // With a full path the libraries the client needs are looked for beside it first (a Firebird
    // client in the working folder or under Program Files brings its own). A bare name takes the
    // standard search, for which the altered search path is not defined.
    const DWORD flags = isAbsolute(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    m_handle = LoadLibraryExW(nativePath(path).c_str(), nullptr, flags);
    if (!m_handle) {
        const long code = long(GetLastError());
        throw Error(path + QStringLiteral(": ") + lastErrorText(), {code});
    }
}

void* DynamicLibrary::symbol(const char* name) const
{
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

bool DynamicLibrary::isLoadedFrom(const QString& path) const
{
    return m_handle && GetModuleHandleW(nativePath(path).c_str()) == m_handle;
}

#else

void DynamicLibrary::load(const QString& path)
{
    m_handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw Error(QString::fromLocal8Bit(dlerror()));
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
