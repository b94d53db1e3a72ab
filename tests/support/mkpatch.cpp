// zelto-mkpatch BASE NEW FOLDER [LEVEL]: writes into FOLDER the patch from BASE to NEW under the name
// a site looks it up by, and prints the line SHA256SUMS lists it with ("<sha256>  deltas/<name>"),
// for the end-to-end tests that sign a release themselves.
#include "platform/core/error.h"
#include "platform/delta/delta.h"
#include "platform/trust/sha256sums.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() < 3 || args.size() > 4) {
        err << "usage: zelto-mkpatch BASE NEW FOLDER [LEVEL]\n";
        return 2;
    }
    try {
        const QString name =
            zu::delta::patchName(zu::trust::sha256OfFile(args[0]), zu::trust::sha256OfFile(args[1]));
        const QString patch = QDir(args[2]).filePath(name);
        QDir().mkpath(args[2]);
        zu::delta::makePatch(args[0], args[1], patch,
                             args.size() == 4 ? args[3].toInt() : zu::delta::defaultLevel);
        out << zu::trust::sha256OfFile(patch).toHex() << "  deltas/" << name << '\n';
    } catch (const zu::Error& e) {
        err << e.message() << '\n';
        return 1;
    }
    return 0;
}
