#include "tests/support/scriptedoperator.h"

#include <QCoreApplication>
#include <QFileInfo>

void ScriptedOperator::showMessage(const QString& text)
{
    messages << text;
    if (onMessage)
        onMessage(text);
}

void ScriptedOperator::showInformation(const QString& text)
{
    informations << text;
    showMessage(text);
}

void ScriptedOperator::openAddress(const QString& address)
{
    addresses << address;
}

void ScriptedOperator::sleep(int milliseconds)
{
    sleeps << milliseconds;
}

void ScriptedOperator::exitProcess(int code)
{
    // Recorded only, and the caller returns at once. Nothing is thrown through the toolkit's frames,
    // and the loops are left alone: QCoreApplication::exit() outside exec() would make every later
    // modal run of the test program return at once.
    exitCode = code;
}

void ScriptedOperator::failFileOp(FileOp op, const QString& fileName)
{
    m_failures.append({op, fileName});
}

bool ScriptedOperator::failing(FileOp op, const QString& path) const
{
    const QString name = QFileInfo(path).fileName();
    for (const auto& [failOp, failName] : m_failures)
        if (failOp == op && (failName.isEmpty() || failName.compare(name, Qt::CaseInsensitive) == 0))
            return true;
    return false;
}

bool ScriptedOperator::removeFile(const QString& path)
{
    return failing(FileOp::Remove, path) ? false : zu::Operator::removeFile(path);
}

bool ScriptedOperator::copyFile(const QString& from, const QString& to)
{
    return failing(FileOp::Copy, to) ? false : zu::Operator::copyFile(from, to);
}

QStringList ScriptedOperator::folderEntries(const QString& folder)
{
    return failing(FileOp::FolderEntries, folder) ? QStringList{} : zu::Operator::folderEntries(folder);
}
