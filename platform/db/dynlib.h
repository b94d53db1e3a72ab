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

    // Loads the library; throws zu::Error with the loader's own message when it cannot.
    void load(const QString& path);
    bool isLoaded() const { return m_handle != nullptr; }
    void* symbol(const char* name) const;
    // Whether `path` names the library already loaded here (the same file, however it is named).
    bool isLoadedFrom(const QString& path) const;

private:
    void* m_handle = nullptr;
};

} // namespace zu::db
