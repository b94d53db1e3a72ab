// zelto-mkrar ARCHIVE FILE...: writes a stored RAR 4 archive for the demo. A relative FILE is
// stored under that path (folders included, with backslashes); an absolute one under its name.
#include "tests/support/rarwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QTextStream err(stderr);
    if (args.size() < 2) {
        err << "usage: zelto-mkrar ARCHIVE FILE...\n";
        return 2;
    }
    std::vector<zu::test::RarEntry> entries;
    for (const QString& path : args.mid(1)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            err << path << ": " << file.errorString() << '\n';
            return 1;
        }
        const QFileInfo info(path);
        entries.push_back({info.isAbsolute() ? info.fileName() : QDir::cleanPath(path), file.readAll(),
                           info.lastModified()});
    }
    if (!zu::test::writeStoredRar(args.first(), entries)) {
        err << args.first() << ": cannot be written\n";
        return 1;
    }
    return 0;
}
