#include "forms/form1.h"

#include "controls/colors.h"
#include "forms/buttonpictures.h"
#include "forms/centering.h"
#include "forms/form2.h"
#include "forms/warningstyle.h"
#include "platform/core/operator.h"
#include "ui_form1.h"

#include <QCollator>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QShowEvent>

#include <algorithm>

namespace {
// The pattern of the files a failed database upgrade leaves behind.
const QString savedScriptPattern = QStringLiteral("SCRIPT_ERRO*.*");
constexpr TColor boxBackground = 26058; // red 202, green 101, blue 0
} // namespace

bool matchesWildcard(const QString& name, const QString& pattern)
{
    const auto matches = [&name](const QString& wildcard) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                        wildcard, QRegularExpression::UnanchoredWildcardConversion),
                                    QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = re.match(name);
        return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == name.size();
    };
    if (matches(pattern))
        return true;
    // "X*.*" also takes names without an extension, as the Windows file search does.
    return pattern.endsWith(QLatin1StringView(".*")) && matches(pattern.chopped(2));
}

TForm1::TForm1(zu::Operator& op, QWidget* owner)
    : QDialog(owner), m_operator(op), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    // Fixed single border: not resizable, but the title bar keeps all three buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(906, 610);
    centerOnDesktop(this);

    setUpBackdrop(ui->NetGradient1, boxBackground);
    setUpWarningCaption(ui->myLabel3d1, clWhite);
    ui->myLabel3d1->setOperator(&m_operator);

    for (QCheckBox* box : {ui->CheckBox1, ui->CheckBox2}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, toQColor(boxBackground));
        box->setPalette(palette);
        connect(box, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    }
    setButtonPicture(ui->BitBtn1, ButtonPicture::Continue);
    setButtonPicture(ui->Button3, ButtonPicture::Exit);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    QStringList names;
    ListFiles(savedScriptPattern, names);
    if (names.isEmpty())
        return;
    m_heldBy = names.first();
    Timer1.start();
    Form2 = new TForm2(this);
    Form2->label1()->setText(QStringLiteral("SCRIPT EM EXECUÇÃO SALVO: ") + names.first());
}

void TForm1::ListFiles(const QString& pattern, QStringList& list)
{
    const QStringList entries = m_operator.folderEntries(QDir::currentPath());
    for (const QString& name : entries)
        if (!name.startsWith(QLatin1Char('.')) && matchesWildcard(name, pattern))
            list << name;
    if (list.size() < 2)
        return; // nothing to order: the collator (and the collation data it loads) is not needed
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(list.begin(), list.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}

void TForm1::CheckBox1Click()
{
    ui->BitBtn1->setEnabled(ui->CheckBox1->isChecked() && ui->CheckBox2->isChecked());
}

void TForm1::BitBtn1Click()
{
    Tag = 1;
    close();
}

void TForm1::Button3Click()
{
    close();
}

void TForm1::Timer1Timer()
{
    Timer1.stop();
    // Hiding ends the gate's modal run once this handler returns; the notice's own modal run
    // nests inside until the operator closes it.
    hide();
    if (Form2) {
        Form2->exec();
        delete Form2;
    }
    close();
}
