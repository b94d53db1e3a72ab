// A shared library loaded at run time from a path the program chooses: LoadLibrary on Windows,
// dlopen elsewhere.
#pragma once

#include <QString>

namespace zu::db {

class DynamicLibrary final
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library; on failure returns false and keeps the loader's message in errorString().
    bool load(const QString& path);
    bool isLoaded() const { return m_handle != nullptr; }
    void* symbol(const char* name) const;
    // Whether `path` names the library already loaded here (the same file, however it is named).
    bool isLoadedFrom(const QString& path) const;
    const QString& errorString() const { return m_error; }

private:
    void* m_handle = nullptr;
    QString m_error;
};

} // namespace zu::db
