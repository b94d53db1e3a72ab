// The choice of a client library passes over a library built for another machine: a process
// loads only libraries of its own kind, so a 64-bit fbclient.dll earlier in the list must not be
// chosen by the 32-bit program (nor a 32-bit one by the 64-bit build that runs the tests).
#include "platform/system/peimage.h"
#include "platform/system/unpacker.h"
#include "scripts/clientlibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::sys;

namespace {

QByteArray peHeader(quint16 machine)
{
    QByteArray bytes(0x100, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = char(0x80);
    bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
    bytes[0x84] = char(machine & 0xFF);
    bytes[0x85] = char(machine >> 8);
    return bytes;
}

enum Kind { Own, Foreign, Text, None };

quint16 foreignMachine()
{
    return ownPeMachine() == kPeMachineAmd64 ? kPeMachineI386 : kPeMachineAmd64;
}

} // namespace

class TestLibraryKind final : public QObject
{
    Q_OBJECT

private slots:
    void foreignCandidateIsPassedOver_data()
    {
        QTest::addColumn<QList<int>>("files"); // the Kind of each candidate
        QTest::addColumn<int>("chosen");       // index of the chosen candidate, -1 for none
        QTest::newRow("foreign first, own second") << QList<int>{Foreign, Own} << 1;
        QTest::newRow("own first") << QList<int>{Own, Foreign} << 0;
        QTest::newRow("only foreign ones") << QList<int>{Foreign, Foreign} << -1;
        QTest::newRow("missing, foreign, own") << QList<int>{None, Foreign, Own} << 2;
        QTest::newRow("no PE image is left to the loader") << QList<int>{Text, Own} << 0;
    }
    void foreignCandidateIsPassedOver()
    {
        QFETCH(QList<int>, files);
        QFETCH(int, chosen);
        QTemporaryDir dir;
        QStringList candidates;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("folder%1/fbclient.dll").arg(i));
            candidates << path;
            if (files[i] == None)
                continue;
            const QByteArray contents = files[i] == Own       ? peHeader(ownPeMachine())
                                        : files[i] == Foreign ? peHeader(foreignMachine())
                                                              : QByteArray("not a library");
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder%1").arg(i)));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QCOMPARE(zu::scripts::firstExisting(candidates, fileExists),
                 chosen < 0 ? QString() : candidates[chosen]);
    }
};

QTEST_GUILESS_MAIN(TestLibraryKind)
#include "tst_librarykind.moc"
