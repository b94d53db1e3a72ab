// The start-up benchmark's reference: the least a Qt Widgets program does to show a dialog that
// does the gate's job: a window of the same size with the same texts in the same fonts (a large wrapped
// caption, a heading, two check boxes with their labels, two buttons), placed by hand, with no
// form file, style sheet, drawing of its own or settings.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace {

QFont verdana(int pixels, bool italic = false)
{
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setItalic(italic);
    return font;
}

template <typename Widget>
Widget* place(QDialog& dialog, const QString& text, const QFont& font, int x, int y, int width, int height)
{
    auto* widget = new Widget(text, &dialog);
    widget->setFont(font);
    widget->setGeometry(x, y, width, height);
    return widget;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Referência"));
    dialog.resize(906, 610);
    auto* caption = place<QLabel>(
        dialog,
        QStringLiteral("FECHE TODOS OS APLICATIVOS ANTES DE FAZER A ATUALIZAÇÃO inclusive os terminais"),
        verdana(73), 6, 26, 889, 528);
    caption->setWordWrap(true);
    caption->setAlignment(Qt::AlignCenter);
    place<QLabel>(dialog, QStringLiteral("Tarvessimoro"), verdana(32, true), 0, 0, 906, 38);
    place<QCheckBox>(dialog, QStringLiteral("Todos Aplicativos locais foram fechados"), verdana(16), 39, 560,
                     440, 20);
    place<QCheckBox>(dialog, QStringLiteral("Em todos os terminais os Sistemas foram fechados"), verdana(16),
                     39, 583, 560, 20);
    place<QPushButton>(dialog, QStringLiteral("&Continuar"), verdana(16), 629, 567, 139, 38);
    place<QPushButton>(dialog, QStringLiteral("&Sair"), verdana(19), 795, 567, 90, 38);
    dialog.show();
    return app.exec();
}
