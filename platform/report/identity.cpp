// Who is reporting: the site's company and computer, and the program it runs.
#include "platform/report/report.h"

#include "platform/text/codepage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <optional>

using namespace Qt::StringLiterals;

namespace zu::report {

namespace {

// Little-endian reads that answer nothing past the end, so that a hostile image cannot lead the
// reader outside the bytes it has.
struct Bytes
{
    QByteArrayView data;
    std::optional<quint32> u(qint64 at, int width) const
    {
        if (at < 0 || at + width > data.size())
            return std::nullopt;
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<quint8>(data[at + i]);
        return value;
    }
};

constexpr quint32 kResourceDirectory = 2; // index of the resource table among the data directories
constexpr quint32 kVersionResource = 16;  // RT_VERSION
constexpr quint32 kFixedInfoSignature = 0xFEEF04BD;
constexpr quint32 kSubdirectory = 0x80000000;

// The file offset of an address of the loaded image, through the section table.
std::optional<qint64> fileOffset(const Bytes& b, qint64 sections, quint32 count, quint32 rva)
{
    for (quint32 i = 0; i < count; ++i) {
        const qint64 s = sections + qint64(i) * 40;
        const auto size = b.u(s + 8, 4), address = b.u(s + 12, 4), raw = b.u(s + 16, 4),
                   rawAt = b.u(s + 20, 4);
        if (!size || !address || !raw || !rawAt)
            return std::nullopt;
        const quint32 span = std::max(*size, *raw);
        if (rva >= *address && rva - *address < span)
            return qint64(*rawAt) + (rva - *address);
    }
    return std::nullopt;
}

// The first entry of a resource directory with the given id (any id when id is 0): the offset of
// what it points to, relative to the resource table, with kSubdirectory set for a subdirectory.
std::optional<quint32> resourceEntry(const Bytes& b, qint64 table, quint32 directory, quint32 id)
{
    const auto named = b.u(table + directory + 12, 2), ids = b.u(table + directory + 14, 2);
    if (!named || !ids)
        return std::nullopt;
    for (quint32 i = 0; i < *named + *ids; ++i) {
        const qint64 entry = table + directory + 16 + qint64(i) * 8;
        const auto name = b.u(entry, 4), target = b.u(entry + 4, 4);
        if (!name || !target)
            return std::nullopt;
        if (id == 0 || *name == id)
            return *target;
    }
    return std::nullopt;
}

std::optional<QString> versionFromResource(QByteArrayView image)
{
    const Bytes b{image};
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z')
        return std::nullopt;
    const auto pe = b.u(0x3C, 4);
    if (!pe || b.u(*pe, 4) != 0x00004550u) // "PE\0\0"
        return std::nullopt;
    const qint64 coff = qint64(*pe) + 4;
    const auto sectionCount = b.u(coff + 2, 2), optionalSize = b.u(coff + 16, 2);
    const qint64 optional = coff + 20;
    const auto magic = b.u(optional, 2);
    if (!sectionCount || !optionalSize || !magic)
        return std::nullopt;
    const qint64 directories = optional + (*magic == 0x20B ? 112 : 96); // PE32+ or PE32
    const auto rvaCount = b.u(directories - 4, 4);
    if (!rvaCount || *rvaCount <= kResourceDirectory)
        return std::nullopt;
    const auto resourceRva = b.u(directories + kResourceDirectory * 8, 4);
    if (!resourceRva || *resourceRva == 0)
        return std::nullopt;
    const qint64 sections = optional + *optionalSize;
    const auto table = fileOffset(b, sections, *sectionCount, *resourceRva);
    if (!table)
        return std::nullopt;
    // Type, then name, then language: three levels down to the data entry.
    auto entry = resourceEntry(b, *table, 0, kVersionResource);
    for (int level = 0; level < 2 && entry && (*entry & kSubdirectory); ++level)
        entry = resourceEntry(b, *table, *entry & ~kSubdirectory, 0);
    if (!entry || (*entry & kSubdirectory))
        return std::nullopt;
    const auto dataRva = b.u(*table + *entry, 4), dataSize = b.u(*table + *entry + 4, 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    const auto data = fileOffset(b, sections, *sectionCount, *dataRva);
    if (!data)
        return std::nullopt;
    // VS_VERSIONINFO: its key "VS_VERSION_INFO", then VS_FIXEDFILEINFO on a 4-byte boundary.
    const qint64 fixed = *data + ((6 + 16 * 2 + 3) & ~3);
    if (fixed + 16 > *data + *dataSize || b.u(fixed, 4) != kFixedInfoSignature)
        return std::nullopt;
    const auto high = b.u(fixed + 8, 4), low = b.u(fixed + 12, 4);
    if (!high || !low)
        return std::nullopt;
    return u"%1.%2.%3.%4"_s.arg(*high >> 16).arg(*high & 0xFFFF).arg(*low >> 16).arg(*low & 0xFFFF);
}

} // namespace

QString companyFromIni(QByteArrayView bytes)
{
    // Read by hand: the managed system's file opens with a line that no INI reader takes as it is.
    static const QRegularExpression section(uR"(^\s*\[([^\]]*)\])"_s);
    static const QRegularExpression lineEnd(u"\r\n|\r|\n"_s);
    bool inGeneral = false;
    for (const QString& line : text::fromAnsi(bytes).split(lineEnd)) {
        if (const auto match = section.match(line); match.hasMatch()) {
            inGeneral = match.captured(1).trimmed().compare(u"GERAL"_s, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGeneral && equals > 0 &&
            line.first(equals).trimmed().compare(u"EMPRESA"_s, Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

SiteIdentity siteIdentity(const QString& iniPath)
{
    SiteIdentity site;
    QFile ini(iniPath);
    if (ini.open(QIODevice::ReadOnly))
        site.company = companyFromIni(ini.read(1024 * 1024));
#ifdef Q_OS_WIN
    site.computer = qEnvironmentVariable("COMPUTERNAME");
#endif
    if (site.computer.isEmpty())
        site.computer = QSysInfo::machineHostName();
    return site;
}

QString programIdentity(const QString& exePath)
{
    QFile file(exePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (const uchar* mapped = file.map(0, file.size())) {
        const auto version =
            versionFromResource(QByteArrayView(reinterpret_cast<const char*>(mapped), file.size()));
        file.unmap(const_cast<uchar*>(mapped));
        if (version)
            return u"versão "_s + *version;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.seek(0) || !hash.addData(&file))
        return {};
    return u"sha256:"_s + QString::fromLatin1(hash.result().toHex());
}

} // namespace zu::report
