// The real operator: Qt message boxes (each text also written to the run's log), the desktop's
// default handler, a real sleep and exit.
#pragma once

#include "platform/core/operator.h"

class QtOperator final : public zu::Operator
{
public:
    void showMessage(const QString& text) override;
    void showInformation(const QString& text) override;
    void openAddress(const QString& address) override;
    void sleep(int milliseconds) override;
    [[noreturn]] void exitProcess(int code) override;
};
