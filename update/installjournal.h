// The record of the installation of a new program, kept in the working folder while one is under
// way. The file system alone cannot tell a new archive that was never unpacked from one that was,
// nor a half-unpacked program from a whole one: a run writes down each step before it takes it, and
// the next start finishes or undoes whatever the record shows pending.
//
// The steps of one installation:
//   1. the new archive is about to take the place of the old one: its digest is recorded
//      (ArchiveFetched) before it is put in place;
//   2. the old program was copied aside and flushed to disk, and is about to be deleted: the run
//      records UnpackPending, then deletes it and starts the unpacker into a staging folder;
//   3. the unpacker ended well and the staged program is whole: the staged files take the places of
//      the old ones (one rename each), and the record is removed.
// The record is written atomically (a temporary file, flushed, renamed over the old one).
#pragma once

#include <QByteArray>
#include <QString>

namespace zu {
class Operator;
}

namespace zu::update {

class InstallJournal
{
public:
    enum class Stage {
        None,           // no installation under way
        ArchiveFetched, // a new archive is (or is about to be) in place, the program not yet replaced
        UnpackPending,  // the old program is set aside (or deleted): the archive must be unpacked
    };

    struct State
    {
        Stage stage = Stage::None;
        QString archive;            // "Vostrane.rar"
        QByteArray digest;          // SHA-256 of the new archive
        bool signedArchive = false; // checked against the vendor's signed list when it arrived
        QString executable;         // "Vostrane.exe"
        QString setAside;           // the copy of the old program this installation made; empty: none
    };

    // `folder`: the working folder (empty: the current folder).
    explicit InstallJournal(QString folder = {});

    // The record as the last step left it. A record that cannot be read or makes no sense reads as
    // UnpackPending without a digest: the archive cannot be trusted, and the old program comes back.
    State read() const;
    // Throws zu::Error when the record cannot be written: the step it announces must not be taken.
    void write(const State& state) const;
    void clear() const;
    bool exists() const;

    QString path() const;
    // Where the unpacker puts the new program before it takes the place of the old one.
    QString stagingFolder() const;

    static constexpr const char* fileName = "zeltoupdate.journal";
    static constexpr const char* stagingName = "zeltoupdate.novo";

private:
    QString m_folder;
};

// What the start of the program did with an installation an earlier run left pending.
struct RecoveryOutcome
{
    bool acted = false;     // there was something pending
    bool installed = false; // the new program is in place, whole
    QString failure;        // for the operator when the installation could be neither finished nor undone
};

// Finishes or undoes the installation the journal in the current folder shows pending: unpacks the
// recorded archive again (when it is still the recorded one, and checked when `requireSigned`), or
// puts the set-aside program back and removes the archive so that the next run fetches it anew.
// `unpacker` is the unpacker program (empty: none); waits at most `timeoutSeconds` (0: no limit).
RecoveryOutcome resumePendingInstall(zu::Operator& op, const QString& unpacker, int timeoutSeconds,
                                     bool requireSigned);

// Moves every file of the staging folder to its place in the working folder (folders recreated),
// checking first that the staged `executable` is there and not empty; removes the staging folder.
// Throws zu::Error on failure, with what was already moved left in place.
void installStaged(const InstallJournal& journal, const QString& executable);

// Copies `from` to `to` through the operator's file operations (an existing target refuses the
// copy) and flushes the copy to disk. Throws zu::Error when the copy is refused or not flushed.
void copyDurably(zu::Operator& op, const QString& from, const QString& to);

} // namespace zu::update
