// The update window's controls, found by their names as the operator's tools would find them.
#pragma once

#include "update/gauge.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QWidget>

struct UpdateWidgets
{
    explicit UpdateWidgets(const QWidget& form)
        : lblstatus(find<QLabel>(form, "lblstatus")), lblcontador(find<QLabel>(form, "lblcontador")),
          Label3(find<QLabel>(form, "Label3")), Label9(find<QLabel>(form, "Label9")),
          Button1(find<QPushButton>(form, "Button1")), Button3(find<QPushButton>(form, "Button3")),
          TreeView3(find<QTreeView>(form, "TreeView3")),
          CheckListBox1(find<QListWidget>(form, "CheckListBox1")), Memo3(find<QPlainTextEdit>(form, "Memo3")),
          StatusBar1(find<QStatusBar>(form, "StatusBar1")), Gauge1(find<TGauge>(form, "Gauge1")),
          ProgressBar1(find<QProgressBar>(form, "ProgressBar1"))
    {
    }

    QLabel* lblstatus;
    QLabel* lblcontador;
    QLabel* Label3;
    QLabel* Label9;
    QPushButton* Button1;
    QPushButton* Button3;
    QTreeView* TreeView3;
    QListWidget* CheckListBox1;
    QPlainTextEdit* Memo3;
    QStatusBar* StatusBar1;
    TGauge* Gauge1;
    QProgressBar* ProgressBar1;

private:
    template <typename T> static T* find(const QWidget& form, const char* name)
    {
        // findChild searches the whole tree below the form, and a control of the right name but
        // another type counts as absent.
        T* widget = form.findChild<T*>(QLatin1StringView(name));
        // qFatal ends the test program here, so no member is ever null.
        if (!widget)
            qFatal("the update window has no control %s", name);
        return widget;
    }
};

inline UpdateWidgets ui(const QWidget& form)
{
    return UpdateWidgets(form);
}
