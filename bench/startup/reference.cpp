// The start-up benchmark's reference: the least a Qt Widgets program does to show one dialog.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Referência"));
    dialog.resize(906, 610);
    dialog.show();
    return app.exec();
}
