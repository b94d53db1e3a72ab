// Test main for form tests: the real application object with its general error handler,
// answered by a scripted operator that the test reaches through testOperator().
#pragma once

#include "app/application.h"
#include "tests/support/scriptedoperator.h"

#include <QTest>

inline ScriptedOperator*& testOperatorSlot()
{
    static ScriptedOperator* op = nullptr;
    return op;
}
// The operator of this test run; a test may reset it with `testOperator() = {}` between cases
// (keep the onMessage hook in mind).
inline ScriptedOperator& testOperator()
{
    return *testOperatorSlot();
}

#define ZELTO_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        ScriptedOperator op;                                                                                 \
        testOperatorSlot() = &op;                                                                            \
        ZeltoApplication app(argc, argv, op);                                                                \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
