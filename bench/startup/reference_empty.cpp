// For the record: the least a Qt Widgets program does to show one empty dialog (no text at all).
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
