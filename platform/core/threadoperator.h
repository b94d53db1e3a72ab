// The operator seam for work that runs on a thread of its own: what the person at the screen must
// see happens on the thread of the windows, and the worker waits for it as it would for a box of
// its own; sleeping and the file operations stay on the worker.
#pragma once

#include "platform/core/operator.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace zu {

// Runs `work` on the thread of `context` and waits until it has run: directly when called on that
// thread. When the context goes before it could run (the windows closing), nothing runs.
void runOnThreadOf(QObject* context, const std::function<void()>& work);

class ThreadOperator final : public Operator
{
public:
    // `context` lives on the thread of the windows; `inner` is the operator there.
    ThreadOperator(Operator& inner, QObject* context) : m_inner(inner), m_context(context) {}

    void showMessage(const QString& text) override;
    void showInformation(const QString& text) override;
    void openAddress(const QString& address) override;
    void sleep(int milliseconds) override { m_inner.sleep(milliseconds); }
    void exitProcess(int code) override;

    bool removeFile(const QString& path) override { return m_inner.removeFile(path); }
    bool copyFile(const QString& from, const QString& to) override { return m_inner.copyFile(from, to); }
    QStringList folderEntries(const QString& folder) override { return m_inner.folderEntries(folder); }

private:
    Operator& m_inner;
    QPointer<QObject> m_context;
};

} // namespace zu
