#include "forms/form2.h"

#include "controls/colors.h"
#include "forms/buttonpictures.h"
#include "forms/centering.h"
#include "forms/warningstyle.h"
#include "ui_form2.h"

#include <QEvent>

#include <algorithm>

namespace {
// The design: the window's size and the line's place and height.
constexpr QSize DesignSize(826, 266);
constexpr QRect DesignLine(8, 239, 716, 16);
} // namespace

TForm2::TForm2(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    // Fixed single border with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(DesignSize);
    centerOnDesktop(this);

    setUpBackdrop(ui->NetGradient1, clMaroon);
    setUpWarningCaption(ui->myLabel3d1, clYellow);

    setButtonPicture(ui->Button3, ButtonPicture::Continue);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
}

TForm2::~TForm2() = default;

QLabel* TForm2::label1() const
{
    return ui->Label1;
}

void TForm2::showEvent(QShowEvent* event)
{
    // The users set the text before showing: size the window before it first appears.
    fitToText();
    QDialog::showEvent(event);
}

bool TForm2::event(QEvent* event)
{
    // A text changed while the notice is shown asks for a new layout.
    if (event->type() == QEvent::LayoutRequest)
        fitToText();
    return QDialog::event(event);
}

void TForm2::fitToText()
{
    const int lineHeight = std::max(DesignLine.height(), ui->Label1->heightForWidth(DesignLine.width()));
    const int growth = lineHeight - DesignLine.height();
    if (ui->Label1->height() == lineHeight && height() == DesignSize.height() + growth)
        return;
    ui->Label1->setGeometry(QRect(DesignLine.topLeft(), QSize(DesignLine.width(), lineHeight)));
    // The backdrop reaches the bottom edge, as in the design.
    const QRect backdrop = ui->NetGradient1->geometry();
    ui->NetGradient1->resize(backdrop.width(), DesignSize.height() + growth - backdrop.top());
    setFixedSize(DesignSize.width(), DesignSize.height() + growth);
    centerOnDesktop(this);
}

void TForm2::Button3Click()
{
    close();
}
