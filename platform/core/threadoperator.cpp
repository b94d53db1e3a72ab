#include "platform/core/threadoperator.h"

#include <QThread>

namespace zu {

void runOnThreadOf(QObject* context, const std::function<void()>& work)
{
    if (!context)
        return;
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    // The event that carries the call releases the waiting worker when it is destroyed, delivered or
    // not: a context destroyed meanwhile never leaves the worker waiting.
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

void ThreadOperator::showMessage(const QString& text)
{
    runOnThreadOf(m_context, [this, &text] { m_inner.showMessage(text); });
}

void ThreadOperator::showInformation(const QString& text)
{
    runOnThreadOf(m_context, [this, &text] { m_inner.showInformation(text); });
}

void ThreadOperator::openAddress(const QString& address)
{
    runOnThreadOf(m_context, [this, &address] { m_inner.openAddress(address); });
}

void ThreadOperator::exitProcess(int code)
{
    runOnThreadOf(m_context, [this, code] { m_inner.exitProcess(code); });
}

} // namespace zu
