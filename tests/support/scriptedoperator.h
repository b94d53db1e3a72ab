// The simulated operator: records every message instead of blocking on it, never sleeps,
// records the exit code instead of ending the process (the caller returns at once), and can make
// one named file operation fail.
#pragma once

#include "platform/core/operator.h"

#include <QSet>
#include <QStringList>

#include <functional>

class ScriptedOperator final : public zu::Operator
{
public:
    enum class FileOp { Remove, Copy, FolderEntries };

    void showMessage(const QString& text) override;
    void showInformation(const QString& text) override;
    void openAddress(const QString& address) override;
    void sleep(int milliseconds) override;
    void exitProcess(int code) override;

    bool removeFile(const QString& path) override;
    bool copyFile(const QString& from, const QString& to) override;
    QStringList folderEntries(const QString& folder) override;

    // Makes the operation fail for paths whose file name equals `fileName` (any path if empty).
    void failFileOp(FileOp op, const QString& fileName = {});

    QStringList messages;     // every box shown, in order (plain and information alike)
    QStringList informations; // the information boxes only
    QStringList addresses;    // every address opened
    QList<int> sleeps;        // every sleep asked for, in milliseconds
    int exitCode = -1;        // -1: exitProcess never called
    // Called while a box is "shown", as if the operator looked at the screen before pressing OK.
    std::function<void(const QString&)> onMessage;

private:
    bool failing(FileOp op, const QString& path) const;
    QList<QPair<FileOp, QString>> m_failures;
};
