// Alias and connection-definition files, and the parameter lookup over their lines.
#include "platform/aliases/aliases.h"
#include "platform/core/error.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace zu::aliases;

namespace {

// Longer than the 100 characters that parameterValue returns at most, so a missing cut shows up as
// 30 extra characters.
const QString kLong = QString(130, u'x');

// Always uses the name aliases.ini, so failures_data can refer to the file by name and a second
// call for the same folder would overwrite it. The QFile is closed when the function returns,
// which puts buffered bytes on disk before a reader opens the path. An empty result means the
// write failed.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("aliases.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

// Qt Test runs each slot once for every row of the slot with the same name plus _data, in a fresh
// call, so rows share no files or state. The slots have to stay private slots to be found, and the
// class needs the moc include at the end because it is defined in a .cpp file.
class TestAliases final : public QObject
{
    Q_OBJECT

private slots:
    void parameterValue_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("par");
        QTest::addColumn<QString>("expected");

        const QString server = QStringLiteral("SERVER NAME");
        QTest::newRow("server name line")
            << QStringList{QStringLiteral("SERVER NAME=SRV:C:\\DADOS\\BASE.GDB"),
                           QStringLiteral("USER NAME=SYSDBA")}
            << server << QStringLiteral("SRV:C:\\DADOS\\BASE.GDB");
        // This row and the next hold the same kinds of line in opposite order. Together they show
        // that position decides, not a preference for either name.
        QTest::newRow("database name, then server name: the later wins")
            << QStringList{QStringLiteral("DATABASE NAME=C:\\A.GDB"),
                           QStringLiteral("SERVER NAME=SRV:C:\\B.GDB")}
            << server << QStringLiteral("SRV:C:\\B.GDB");
        QTest::newRow("server name, then database name: the later wins")
            << QStringList{QStringLiteral("SERVER NAME=SRV:C:\\B.GDB"),
                           QStringLiteral("DATABASE NAME=C:\\A.GDB")}
            << server << QStringLiteral("C:\\A.GDB");
        QTest::newRow("names keep their letter case")
            << QStringList{QStringLiteral("server name=X"), QStringLiteral("Server Name=Y")} << server
            << QString();
        // The prefix searched for is "SERVER NAME=", and here its twelfth character meets a blank
        // instead of the equals sign.
        QTest::newRow("a blank before = is part of the name")
            << QStringList{QStringLiteral("SERVER NAME =X")} << server << QString();
        QTest::newRow("a longer name does not match")
            << QStringList{QStringLiteral("SERVER NAMES=X")} << server << QString();
        QTest::newRow("130 characters come back as 100")
            << QStringList{QStringLiteral("SERVER NAME=") + kLong} << server << kLong.left(100);
        // "DATABASE NAME=" has 14 characters, so the value starts at offset 14 even though the
        // name asked for has only 11. Cutting by the length of the requested name would leave "E="
        // in front of the value.
        QTest::newRow("database name value cut at character 114")
            << QStringList{QStringLiteral("DATABASE NAME=") + kLong} << server << kLong.left(100);
        // A later match replaces the earlier one even when its value is empty, so X must not
        // survive.
        QTest::newRow("nothing behind = gives empty")
            << QStringList{QStringLiteral("SERVER NAME=X"), QStringLiteral("SERVER NAME=")} << server
            << QString();
        QTest::newRow("blanks of the value are kept")
            << QStringList{QStringLiteral("SERVER NAME= srv:c:\\a b.gdb ")} << server
            << QStringLiteral(" srv:c:\\a b.gdb ");
        QTest::newRow("user name: the last line, database name ignored")
            << QStringList{QStringLiteral("USER NAME=A"), QStringLiteral("DATABASE NAME=C:\\A.GDB"),
                           QStringLiteral("USER NAME=B")}
            << QStringLiteral("USER NAME") << QStringLiteral("B");
        QTest::newRow("user name with only a database name line")
            << QStringList{QStringLiteral("DATABASE NAME=C:\\A.GDB")} << QStringLiteral("USER NAME")
            << QString();
        // Here the ordinary prefix test matches, without the exception made for SERVER NAME, and
        // both ways of computing the offset give 14.
        QTest::newRow("database name asked by its own name")
            << QStringList{QStringLiteral("DATABASE NAME=C:\\A.GDB")} << QStringLiteral("DATABASE NAME")
            << QStringLiteral("C:\\A.GDB");
        QTest::newRow("connection definition parameter")
            << QStringList{QStringLiteral("DriverID=FB"), QStringLiteral("Database=C:\\DADOS\\BASE.FDB")}
            << QStringLiteral("Database") << QStringLiteral("C:\\DADOS\\BASE.FDB");
        QTest::newRow("no lines") << QStringList{} << server << QString();
    }

    void parameterValue()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, par);
        QFETCH(QString, expected);
        // The qualification is needed: inside the class the plain name finds this test slot, which
        // takes no arguments, before the function under test.
        QCOMPARE(zu::aliases::parameterValue(lines, par), expected);
    }

    void aliasFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The section asked for sits between another section and a later one that differs only in
        // letter case, so reading too early or too far brings in a wrong SERVER NAME. Between its
        // parameters stand an indented line, one without an equals sign, a comment that does
        // contain one, and an empty line. The value with two trailing blanks and the empty value
        // must both be kept.
        const QString text = QStringLiteral("; written by hand\n"
                                            "[Outro]\n"
                                            "SERVER NAME=wrong\n"
                                            "[Tarvessimoro]\n"
                                            "SERVER NAME=SRV:C:\\DADOS\\AÇÃO.GDB\n"
                                            "   USER NAME=SYSDBA\n"
                                            "this line is broken\n"
                                            "; SERVER NAME=commented out\n"
                                            "\n"
                                            "OPEN MODE=READ/WRITE  \n"
                                            "LANGDRIVER=\n"
                                            "[TARVESSIMORO]\n"
                                            "SERVER NAME=a later section of the same name\n");
        QTest::newRow("UTF-8, line feeds") << text.toUtf8();
        // Works on a copy, since the rows below still need the text with plain line feeds. Only
        // the carriage return may be dropped here, not the two blanks before it.
        QTest::newRow("UTF-8, carriage returns and line feeds")
            << QString(text).replace(u'\n', QStringLiteral("\r\n")).toUtf8();
        QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        // The reader recognises UTF-16 by the byte-order mark alone and otherwise decodes as
        // UTF-8, so the encoder must write one.
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("UTF-16 with byte-order mark") << QByteArray(utf16.encode(text));
    }

    void aliasFile()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString file = writeFile(dir, bytes);
        // Spelled in lower case to match neither header exactly. The first matching section is
        // used, and the next header ends it.
        const QStringList lines = aliasParameters(file, QStringLiteral("tarvessimoro"));
        QCOMPARE(lines,
                 QStringList({QStringLiteral("SERVER NAME=SRV:C:\\DADOS\\AÇÃO.GDB"),
                              QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("OPEN MODE=READ/WRITE  "),
                              QStringLiteral("LANGDRIVER=")}));
        QCOMPARE(zu::aliases::parameterValue(lines, QStringLiteral("SERVER NAME")),
                 QStringLiteral("SRV:C:\\DADOS\\AÇÃO.GDB"));
        // Reads the section before the other one, whose lines must stop at the following header.
        QCOMPARE(aliasParameters(file, QStringLiteral("OUTRO")),
                 QStringList{QStringLiteral("SERVER NAME=wrong")});
    }

    void connectionDefinitionFile()
    {
        QTemporaryDir dir;
        const QString file = writeFile(dir, "[Tarvessimoro_FB]\r\n"
                                            "DriverID=FB\r\n"
                                            "Database=C:\\DADOS\\BASE.FDB\r\n"
                                            "User_Name=SYSDBA\r\n"
                                            "[Vazia]\r\n");
        QCOMPARE(connectionDefinitionParameters(file, QStringLiteral("tarvessimoro_fb")),
                 QStringList({QStringLiteral("DriverID=FB"), QStringLiteral("Database=C:\\DADOS\\BASE.FDB"),
                              QStringLiteral("User_Name=SYSDBA")}));
        // A section that exists but holds no parameters gives an empty list, whereas a section
        // that is not found throws.
        QCOMPARE(connectionDefinitionParameters(file, QStringLiteral("Vazia")), QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<bool>("definitions");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown alias") << false << QStringLiteral("aliases.ini") << QStringLiteral("NENHUM");
        QTest::newRow("unknown definition")
            << true << QStringLiteral("aliases.ini") << QStringLiteral("NENHUM");
        QTest::newRow("missing file")
            << false << QStringLiteral("missing.ini") << QStringLiteral("Tarvessimoro");
        // The path exists but is a folder, so it is opening it as a file that fails.
        QTest::newRow("a folder") << true << QStringLiteral(".") << QStringLiteral("Tarvessimoro");
        QTest::newRow("no file configured") << false << QString() << QStringLiteral("Tarvessimoro");
        // The file has no header with an empty name, so this ends like an unknown alias.
        QTest::newRow("empty name") << false << QStringLiteral("aliases.ini") << QString();
    }

    void failures()
    {
        QFETCH(bool, definitions);
        QFETCH(QString, fileName);
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Checked first because a file that was never written would also make the calls below
        // throw, and the rows about unknown names would then pass for the wrong reason.
        QVERIFY(!writeFile(dir, "[Tarvessimoro]\nSERVER NAME=x\n").isEmpty());
        // The empty name is passed on as it is: joined to the folder it would become a path, and
        // the check for an unconfigured file would not be reached.
        const QString file = fileName.isEmpty() ? QString() : dir.filePath(fileName);
        if (definitions)
            QVERIFY_THROWS_EXCEPTION(zu::Error, connectionDefinitionParameters(file, name));
        else
            QVERIFY_THROWS_EXCEPTION(zu::Error, aliasParameters(file, name));
    }
};

// Creates no application object; the files and temporary folders used here work without one.
QTEST_APPLESS_MAIN(TestAliases)
#include "tst_aliases.moc"
