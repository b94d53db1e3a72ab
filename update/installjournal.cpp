#include "update/installjournal.h"
#include "update/operatortexts.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/log/runlog.h"
#include "platform/system/files.h"
#include "platform/system/unpacker.h"
#include "platform/trust/sha256sums.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace zu::update {

namespace {

// These words are the file format: read() compares against the same ones, so both must change
// together. "nenhuma" reads back as None, which read() does not accept as a sound record.
QString stageName(InstallJournal::Stage stage)
{
    switch (stage) {
    case InstallJournal::Stage::ArchiveFetched:
        return u"arquivo"_s;
    case InstallJournal::Stage::UnpackPending:
        return u"descompactar"_s;
    case InstallJournal::Stage::None:
        break;
    }
    return u"nenhuma"_s;
}

} // namespace

InstallJournal::InstallJournal(QString folder) : m_folder(std::move(folder))
{
    // With the slash added here, names can simply be appended: "dados" gives
    // "dados/zeltoupdate.journal". An empty folder stays empty, because a lone slash would point
    // at the root instead of the current folder.
    if (!m_folder.isEmpty() && !m_folder.endsWith(u'/'))
        m_folder += u'/';
}

QString InstallJournal::path() const
{
    return m_folder + QLatin1StringView(fileName);
}

QString InstallJournal::stagingFolder() const
{
    return m_folder + QLatin1StringView(stagingName);
}

bool InstallJournal::exists() const
{
    return QFileInfo::exists(path());
}

InstallJournal::State InstallJournal::read() const
{
    State state;
    if (zu::sys::entryKind(path()) == zu::sys::EntryKind::Missing)
        return state;
    // Unreadable or not ours: nothing in it can be trusted.
    const State untrusted{Stage::UnpackPending, u"Vostrane.rar"_s, {}, false,
                          u"Vostrane.exe"_s,    u"Vostrane.old"_s};
    QByteArray bytes;
    try {
        bytes = zu::sys::readOwnFile(path(), 4096);
    } catch (const zu::Error&) {
        return untrusted;
    }
    // The release's journal of this updater (releasejournal.h) is not a record of this kind.
    if (!bytes.startsWith("etapa="))
        return state;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (line.isEmpty() || equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == u"etapa"_s)
            state.stage = value == u"arquivo"_s        ? Stage::ArchiveFetched
                          : value == u"descompactar"_s ? Stage::UnpackPending
                                                       : Stage::None;
        else if (key == u"arquivo"_s)
            state.archive = value;
        else if (key == u"sha256"_s && value.size() == 64)
            state.digest = QByteArray::fromHex(value.toLatin1());
        else if (key == u"assinado"_s)
            state.signedArchive = value == u"sim"_s;
        else if (key == u"executavel"_s)
            state.executable = value;
        else if (key == u"guardado"_s)
            state.setAside = value;
    }
    const bool sound = state.stage != Stage::None && !state.archive.isEmpty() &&
                       !state.executable.isEmpty() && state.digest.size() == 32 &&
                       state.archive == u"Vostrane.rar"_s && state.executable == u"Vostrane.exe"_s &&
                       (state.setAside.isEmpty() || state.setAside == u"Vostrane.old"_s);
    return sound ? state : untrusted;
}

void InstallJournal::write(const State& state) const
{
    // All six values are filled in by one arg call, so a "%2" inside a file name is not taken for
    // a place marker.
    const QString text = u"etapa=%1\narquivo=%2\nsha256=%3\nassinado=%4\nexecutavel=%5\nguardado=%6\n"_s.arg(
        stageName(state.stage), state.archive, QString::fromLatin1(state.digest.toHex()),
        state.signedArchive ? u"sim"_s : u"nao"_s, state.executable, state.setAside);
    zu::sys::writeFileAtomically(path(), text.toUtf8());
}

void InstallJournal::clear() const
{
    try {
        zu::sys::removeOwn(stagingFolder());
    } catch (const zu::Error& e) {
        zu::log::runLog().error(e.message());
    }
    QFile::remove(path());
}

void installStaged(const InstallJournal& journal, const QString& executable)
{
    const QDir staging(QFileInfo(journal.stagingFolder()).absoluteFilePath());
    const QFileInfo staged(staging.filePath(executable));
    if (!staged.isFile() || staged.size() == 0)
        throw zu::Error(u"o descompactador terminou, mas %1 não foi extraído"_s.arg(executable));
    QDirIterator files(staging.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = staging.relativeFilePath(from);
        const QString folder = QFileInfo(to).path();
        if (folder != u"."_s && !QDir().mkpath(folder))
            throw zu::Error(u"Não foi possível criar a pasta %1"_s.arg(folder));
        try {
            zu::sys::flushToDisk(from);
            zu::sys::replaceFile(from, to);
        } catch (const zu::Error& e) {
            throw zu::Error(texts::notWritten(to, e), e.codes());
        }
    }
    zu::sys::removeOwn(staging.path());
}

void copyDurably(zu::Operator& op, const QString& from, const QString& to)
{
    // The operator's copy answers only whether it was done, as the system's copy does.
    if (!op.copyFile(from, to))
        throw zu::Error(u"Não foi possível copiar %1 para %2"_s.arg(from, to));
    zu::sys::flushToDisk(to);
}

RecoveryOutcome resumePendingInstall(zu::Operator& op, const QString& unpacker, int timeoutSeconds,
                                     bool requireSigned)
{
    auto& log = zu::log::runLog();
    const InstallJournal journal;
    RecoveryOutcome outcome;
    // Leftovers of an interrupted write of the record itself.
    QFile::remove(journal.path() + u".zutmp"_s);
    if (!journal.exists())
        return outcome;
    InstallJournal::State state = journal.read();
    if (state.stage == InstallJournal::Stage::None)
        return outcome;
    outcome.acted = true;
    // What an unpacker stopped halfway left is never used (the folder was checked to be the
    // updater's own before).
    zu::sys::removeOwn(journal.stagingFolder());
    // The record's own word is no check: with the vendor's key, an archive is installed only after
    // it is checked against the signed list, which this record does not keep.
    if (requireSigned)
        state.signedArchive = false;
    QByteArray onDisk;
    try {
        if (QFileInfo(state.archive).isFile())
            onDisk = zu::trust::sha256OfFile(state.archive);
    } catch (const zu::Error&) {
    }
    const bool archiveSound =
        !state.digest.isEmpty() && onDisk == state.digest && (state.signedArchive || !requireSigned);
    log.write(u"Instalação pendente encontrada (etapa %1, %2 %3)"_s.arg(
        stageName(state.stage), state.archive, archiveSound ? u"confere"_s : u"não confere"_s));

    if (state.stage == InstallJournal::Stage::ArchiveFetched) {
        // The old program is untouched: a sound archive waits for the next run to install it;
        // any other is fetched anew.
        if (!archiveSound) {
            op.removeFile(state.archive);
            journal.clear();
        }
        return outcome;
    }

    QString why;
    if (!archiveSound) {
        why = u"o arquivo %1 não é o que foi baixado"_s.arg(state.archive);
    } else if (unpacker.isEmpty()) {
        why = u"descompactador não encontrado"_s;
    } else {
        QDir().mkpath(journal.stagingFolder());
        const QString destination = QDir::toNativeSeparators(journal.stagingFolder() + u'/');
        try {
            std::unique_ptr<zu::sys::StartedProcess> process =
                zu::sys::startUnpacker(unpacker, state.archive, destination);
            const bool ended = process->waitForFinished(timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
            if (!ended)
                process->kill();
            if (!ended || !process->endedWell())
                throw zu::Error(u"o descompactador falhou"_s);
            installStaged(journal, state.executable);
            journal.clear();
            log.write(u"Instalação de %1 concluída a partir de %2"_s.arg(state.executable, state.archive));
            outcome.installed = true;
            return outcome;
        } catch (const zu::Error& e) {
            why = e.message();
        }
    }

    // Undone: the old program back, the archive gone so that the next run fetches and installs it.
    // A program still in place is the old one: the new one takes its place only from a sound archive.
    log.error(u"instalação pendente desfeita: "_s + why);
    zu::sys::removeOwn(journal.stagingFolder());
    if (!QFileInfo(state.executable).isFile() && !state.setAside.isEmpty() &&
        QFileInfo(state.setAside).isFile()) {
        try {
            copyDurably(op, state.setAside, state.executable);
        } catch (const zu::Error& e) {
            outcome.failure =
                u"Não foi possível restaurar %1 a partir de %2."_s.arg(state.executable, state.setAside);
            log.error(outcome.failure + u' ' + e.message());
            return outcome; // the record stays: the next start tries again
        }
    }
    op.removeFile(state.archive);
    journal.clear();
    return outcome;
}

} // namespace zu::update
