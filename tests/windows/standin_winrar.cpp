// A stand-in for WinRAR.exe: records the command line it was given and the folder it runs in
// (as UTF-8, in "winrar-call.txt" in that folder) and, for "x ... <archive> *.exe "<folder>"",
// writes Vostrane.exe into the destination folder, as the real one would from Vostrane.rar.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

void writeFile(const std::wstring& path, const std::string& contents)
{
    if (FILE* file = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring line = GetCommandLineW();
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    writeFile(L"winrar-call.txt", utf8(line) + "\n" + utf8(folder) + "\n");

    // The destination is the last argument, in double quotes; WinRAR reads its own command line.
    const std::size_t close = line.rfind(L'"');
    const std::size_t open = close == std::wstring::npos ? close : line.rfind(L'"', close - 1);
    if (line.find(L" x -o+ ") == std::wstring::npos || open == std::wstring::npos)
        return 1;
    std::wstring destination = line.substr(open + 1, close - open - 1);
    if (!destination.empty() && destination.back() != L'\\')
        destination += L'\\';
    writeFile(destination + L"Vostrane.exe", "unpacked by the stand-in\n");
    return 0;
}
