/*
 * Writes and reads the release record as key=value lines, and decides which file names it may
 * carry. read() passes each file line through isStagedName(), which relies on the two public name
 * rules, and each database line through the caller's check; one bad line makes the whole record
 * Untrusted. A key added to write() must be added to read(), and a new stage to both stageWord()
 * and stageOf(), or the updater refuses its own journal.
 */
#include "update/releasejournal.h"

#include "platform/core/error.h"
#include "platform/system/files.h"
#include "scripts/scriptrules.h"
#include "update/partialdownloads.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

constexpr int formatVersion = 2;

// None has a word, but stageOf() does not accept it, so a journal written in that stage reads back
// as Untrusted.
QString stageWord(ReleaseJournal::Stage stage)
{
    using Stage = ReleaseJournal::Stage;
    switch (stage) {
    case Stage::Snapshots:
        return u"copias"_s;
    case Stage::Installing:
        return u"instalar"_s;
    case Stage::Scripts:
        return u"scripts"_s;
    case Stage::PuttingBack:
        return u"restaurar"_s;
    case Stage::Committing:
        return u"confirmar"_s;
    case Stage::None:
        break;
    }
    return u"nenhuma"_s;
}

std::optional<ReleaseJournal::Stage> stageOf(const QString& word)
{
    using Stage = ReleaseJournal::Stage;
    for (Stage stage :
         {Stage::Snapshots, Stage::Installing, Stage::Scripts, Stage::PuttingBack, Stage::Committing})
        if (word == stageWord(stage))
            return stage;
    return std::nullopt;
}

// The staged copy an entry may name: a finished download, the program the unpacker made for that
// very target, or the copy of the old program that becomes Vostrane.old.
bool isStagedName(const QString& staged, const QString& target)
{
    static const QRegularExpression download(u"^[0-9a-f]{16}\\.zuok$"_s);
    if (download.match(staged).hasMatch())
        return isProductFileName(target);
    if (staged == QLatin1StringView(own::setAside))
        return target == QLatin1StringView(own::setAside);
    // The staged path repeats the target: "descompactado/Vostrane.exe" is accepted for the target
    // "Vostrane.exe" and for no other.
    return staged == QLatin1StringView(own::unpacked) + u'/' + target && isArchiveMemberName(target);
}

bool startsWithOwnName(const QString& name)
{
    return name.startsWith(u"zeltoupdate"_s, Qt::CaseInsensitive);
}

} // namespace

bool isProductFileName(const QString& name)
{
    if (!zu::sys::isSafeWindowsFileName(name) || PartialDownloads::isPartialName(name) ||
        startsWithOwnName(name) || name.startsWith(u"SCRIPT_ERRO"_s, Qt::CaseInsensitive))
        return false;
    // Compared without case, since Windows by default takes "vostrane.ini" and "Vostrane.INI" for
    // the same file.
    for (const char* site : {"Vostrane.INI", "atualiza.cfg"})
        if (name.compare(QLatin1StringView(site), Qt::CaseInsensitive) == 0)
            return false;
    // The site's databases, by the rule that tells a database location.
    return !zu::scripts::isDatabaseLocation(name);
}

bool isArchiveMemberName(const QString& path)
{
    if (!path.endsWith(u".exe"_s, Qt::CaseInsensitive))
        return false;
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts)
        if (!zu::sys::isSafeWindowsFileName(part) || startsWithOwnName(part) ||
            PartialDownloads::isPartialName(part))
            return false;
    // A program directly in the working folder must also pass the product rule, because the site's
    // own files lie there: "SCRIPT_ERRO.exe" is refused by it, while a path with a subfolder needs
    // only the checks above.
    return parts.size() == 1 ? isProductFileName(path) : true;
}

ReleaseJournal::ReleaseJournal(QString folder) : m_folder(std::move(folder))
{
    // The other paths are made by appending to m_folder, so it must end in a slash: "D:/zu"
    // becomes "D:/zu/". An empty folder stays empty, because a lone slash would mean the root
    // instead of the current folder.
    if (!m_folder.isEmpty() && !m_folder.endsWith(u'/'))
        m_folder += u'/';
}

QString ReleaseJournal::stagingPath(const QString& staged) const
{
    const QString folder = m_folder + QLatin1StringView(own::staging);
    // An empty name gives the staging folder itself, without a trailing slash.
    return staged.isEmpty() ? folder : folder + u'/' + staged;
}

QString ReleaseJournal::keptPath(const QString& target) const
{
    const QString folder = m_folder + QLatin1StringView(own::kept);
    return target.isEmpty() ? folder : folder + u'/' + target;
}

ReleaseJournal::Found ReleaseJournal::read(State& state, const SnapshotCheck& isSnapshotOf) const
{
    // Cleared first, so nothing of an earlier read remains. Lines are stored as they are accepted,
    // so `state` can be half filled on Untrusted; use it only when the result is Journal.
    state = State();
    if (zu::sys::entryKind(path()) == zu::sys::EntryKind::Missing)
        return Found::Nothing;
    const QByteArray bytes = zu::sys::readOwnFile(path(), maxSize);
    // write() begins with "transacao=", so a record that opens with one of these stages is not its
    // own and is reported before any line is parsed.
    if (bytes.startsWith("etapa=arquivo") || bytes.startsWith("etapa=descompactar"))
        return Found::Legacy;
    bool versioned = false;
    bool staged = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Refuses a line without "=" or with an empty key. Only the first "=" divides, so a value
        // may contain more of them.
        if (equals <= 0)
            return Found::Untrusted;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == u"transacao"_s) {
            // Another version does not end the loop; it leaves `versioned` false, and the last
            // line of read() then returns Untrusted.
            versioned = value == QString::number(formatVersion);
        } else if (key == u"etapa"_s) {
            const auto stage = stageOf(value);
            if (!stage)
                return Found::Untrusted;
            state.stage = *stage;
            staged = true;
        } else if (key == u"assinado"_s) {
            state.signedRelease = value == u"sim"_s;
        } else if (key == u"copias"_s) {
            // Only "nao" turns snapshots off; a missing line keeps the default of true.
            state.snapshots = value != u"nao"_s;
        } else if (key == u"anterior"_s) {
            state.previousRelease = value;
        } else if (key == u"arquivo"_s) {
            const QStringList fields = value.split(u'\t');
            if (fields.size() != 4 || !isStagedName(fields[1], fields[0]) || fields[3].size() != 64)
                return Found::Untrusted;
            // fromHex() skips characters that are not hex digits, so the length of 64 proves too
            // little: with two bad characters, 62 digits remain and give 31 bytes, which the next
            // test refuses.
            const QByteArray digest = QByteArray::fromHex(fields[3].toLatin1());
            if (digest.size() != 32)
                return Found::Untrusted;
            state.entries.append({fields[0], fields[1], fields[2] == u"sim"_s, digest});
        } else if (key == u"banco"_s) {
            // Only a snapshot at the store's own place for the database is ever put back or removed.
            const QString location = value.section(u'\t', 0, 0);
            const QString record = value.section(u'\t', 1);
            // An empty record is valid while a snapshot is being taken, but its location must
            // still pass the check. Without a check function every database line is refused.
            if (location.isEmpty() || !isSnapshotOf ||
                (!record.isEmpty() && !isSnapshotOf(location, record)) ||
                (record.isEmpty() && !isSnapshotOf(location, {})))
                return Found::Untrusted;
            state.databases.append({location, record});
        } else {
            return Found::Untrusted;
        }
    }
    // Both the version and the stage must have been seen, so an empty or cut file is not taken for
    // a journal.
    return versioned && staged ? Found::Journal : Found::Untrusted;
}

void ReleaseJournal::write(const State& state) const
{
    // Values are written without escaping: a tab in a file name or a line break in any value would
    // change how read() divides the text.
    QString text = u"transacao=%1\netapa=%2\nassinado=%3\ncopias=%4\n"_s.arg(
        QString::number(formatVersion), stageWord(state.stage), state.signedRelease ? u"sim"_s : u"nao"_s,
        state.snapshots ? u"sim"_s : u"nao"_s);
    if (!state.previousRelease.isEmpty())
        text += u"anterior="_s + state.previousRelease + u'\n';
    for (const Entry& entry : state.entries)
        text += u"arquivo="_s + entry.target + u'\t' + entry.staged + u'\t' +
                (entry.hadOld ? u"sim"_s : u"nao"_s) + u'\t' + QString::fromLatin1(entry.digest.toHex()) +
                u'\n';
    for (const Database& database : state.databases)
        text += u"banco="_s + database.location + u'\t' + database.record + u'\n';
    // The atomic write leaves the earlier record or the new one after a cut, not a mixture of the
    // two.
    zu::sys::writeFileAtomically(path(), text.toUtf8());
}

void ReleaseJournal::remove() const
{
    // The leftover goes first: if its removal throws, the journal itself is still there for the
    // next run.
    zu::sys::removeOwn(path() + u".zutmp"_s);
    zu::sys::removeOwn(path());
}

} // namespace zu::update
