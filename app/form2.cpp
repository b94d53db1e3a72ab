#include "app/form2.h"

#include "app/application.h"
#include "app/buttonpictures.h"
#include "app/warningstyle.h"
#include "controls/colors.h"
#include "ui_form2.h"

TForm2::TForm2(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    // Fixed single border with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(826, 266);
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

void TForm2::Button3Click()
{
    close();
}
