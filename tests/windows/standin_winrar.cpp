// A stand-in for WinRAR.exe: records the command line it was given and the folder it runs in (as
// UTF-8, in "winrar-call.txt" in that folder) and, for "x -o+ <archive> *.exe "<folder>"", unpacks
// the archive's .exe entries into the destination folder as the real one does. It reads RAR 4
// archives whose entries are stored (method 0x30), checks every header's and entry's CRC, and
// writes nothing from an archive it cannot read whole (exit code 3; 1 for a command line it does
// not know).
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring wide(const std::string& bytes, UINT codePage)
{
    const int size = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring text(std::size_t(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), text.data(), size);
    return text;
}

bool writeFile(const std::wstring& path, const std::string& contents)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return false;
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return std::fclose(file) == 0 && written;
}

bool readFile(const std::wstring& path, std::string& contents)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    return true;
}

std::uint32_t crc32(const char* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<std::uint8_t>(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t get16(const std::string& s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8;
}

std::uint32_t get32(const std::string& s, std::size_t at)
{
    return get16(s, at) | get16(s, at + 2) << 16;
}

struct Entry
{
    std::wstring name;
    std::string data;
};

// The stored entries of a RAR 4 archive; false for anything else or a damaged archive.
bool storedEntries(const std::string& archive, std::vector<Entry>& entries)
{
    static const std::string marker("Rar!\x1a\x07\x00", 7);
    if (archive.compare(0, marker.size(), marker) != 0)
        return false;
    std::size_t at = marker.size();
    while (at + 7 <= archive.size()) {
        const std::uint32_t type = std::uint8_t(archive[at + 2]);
        const std::uint32_t flags = get16(archive, at + 3);
        const std::size_t size = get16(archive, at + 5);
        if (size < 7 || at + size > archive.size())
            return false;
        if ((crc32(archive.data() + at + 2, size - 2) & 0xFFFF) != get16(archive, at))
            return false;
        std::size_t added = 0;
        if (flags & 0x8000) {
            if (size < 11)
                return false;
            added = get32(archive, at + 7);
        }
        if (type == 0x7B)
            return true;
        if (type == 0x74) {
            if (size < 32 || (flags & 0x100))
                return false;
            const std::size_t packed = get32(archive, at + 7);
            const std::uint32_t dataCrc = get32(archive, at + 16);
            const std::uint32_t method = std::uint8_t(archive[at + 25]);
            const std::size_t nameSize = get16(archive, at + 26);
            if (method != 0x30 || 32 + nameSize > size || at + size + packed > archive.size())
                return false;
            Entry entry;
            // Flag 0x200 without a NUL: the name is UTF-8; otherwise it (or its part before the
            // NUL) is in the OEM code page.
            const std::string name = archive.substr(at + 32, nameSize);
            const std::size_t nul = name.find('\0');
            entry.name =
                wide(name.substr(0, nul), (flags & 0x200) && nul == std::string::npos ? CP_UTF8 : CP_OEMCP);
            entry.data = archive.substr(at + size, packed);
            if (crc32(entry.data.data(), entry.data.size()) != dataCrc)
                return false;
            entries.push_back(std::move(entry));
        }
        at += size + added;
    }
    return false;
}

bool endsWithExe(const std::wstring& name)
{
    return name.size() >= 4 &&
           CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring line = GetCommandLineW();
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    writeFile(L"winrar-call.txt", utf8(line) + "\n" + utf8(folder) + "\n");

    // "x -o+ ARCHIVE *.exe "DESTINATION"": the destination is the last argument, in double quotes,
    // and the archive what stands between the switches and the mask (WinRAR reads its own line).
    const std::size_t close = line.rfind(L'"');
    const std::size_t open = close == std::wstring::npos ? close : line.rfind(L'"', close - 1);
    const std::size_t switches = line.find(L" x -o+ ");
    const std::size_t mask = line.rfind(L" *.exe \"");
    if (switches == std::wstring::npos || open == std::wstring::npos || mask == std::wstring::npos ||
        mask < switches)
        return 1;
    std::wstring destination = line.substr(open + 1, close - open - 1);
    if (!destination.empty() && destination.back() != L'\\')
        destination += L'\\';
    std::wstring archivePath = line.substr(switches + 7, mask - switches - 7);
    if (archivePath.size() >= 2 && archivePath.front() == L'"' && archivePath.back() == L'"')
        archivePath = archivePath.substr(1, archivePath.size() - 2);

    std::string archive;
    std::vector<Entry> entries;
    if (!readFile(archivePath, archive) || !storedEntries(archive, entries))
        return 3;
    for (const Entry& entry : entries) {
        if (!endsWithExe(entry.name) || entry.name.find(L'\\') != std::wstring::npos)
            continue;
        if (!writeFile(destination + entry.name, entry.data))
            return 3;
    }
    return 0;
}
