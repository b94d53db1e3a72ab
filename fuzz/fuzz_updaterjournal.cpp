// The record of the updater's replacement of itself (zeltoupdate.troca in the updater's folder):
// a planted or damaged record must never name a file outside the folder nor one of the site's.
// Links: zu_run
#include "fuzz/fuzzing.h"
#include "update/selfupdate.h"

#include <QFile>
#include <QTemporaryDir>

using zu::update::UpdaterJournal;

namespace {

bool acceptable(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(u'/') && !name.contains(u'\\') && !name.contains(u':') &&
           !name.split(u'/').contains(QStringLiteral("..")) &&
           !name.startsWith(QStringLiteral("zeltoupdate.ini"), Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const UpdaterJournal journal(folder.path());
    {
        QFile file(journal.path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    const UpdaterJournal::State state = journal.read();
    if (state.stage == UpdaterJournal::Stage::None) {
        FUZZ_CHECK(state.files.isEmpty() && state.added.isEmpty());
        return 0;
    }
    for (const QString& name : state.files + state.added)
        FUZZ_CHECK(acceptable(name));
    // What the program writes, it reads back as it wrote it.
    journal.write(state);
    const UpdaterJournal::State again = journal.read();
    FUZZ_CHECK(again.stage == state.stage && again.from == state.from && again.to == state.to);
    FUZZ_CHECK(again.files == state.files && again.added == state.added);
    FUZZ_CHECK(again.tokenDigest == state.tokenDigest && again.report == state.report);
    return 0;
}
