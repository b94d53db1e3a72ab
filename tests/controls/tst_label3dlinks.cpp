// Link labels: what a click hands to the operator's default handler, the pointer, and the hover look.
#include "controls/label3d.h"
#include "platform/core/error.h"
#include "tests/support/scriptedoperator.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// An operator whose default handler fails loudly.
class FailingOperator final : public zu::Operator
{
public:
    void showMessage(const QString&) override {}
    void showInformation(const QString&) override {}
    // Stands for a system that cannot open the address; failingHandlerIsSwallowed() relies on this
    // throw.
    void openAddress(const QString&) override { throw zu::Error(u"no handler"_s); }
    void sleep(int) override {}
    // Declared as not returning, so it has to leave by an exception.
    [[noreturn]] void exitProcess(int code) override { throw zu::ProcessExit(code); }
};

// Sends the event straight to the widget, which handles it before the call returns. The label need
// not be shown, nor the real pointer moved, and the event can live on the stack.
void enter(QWidget& widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// A label wired to a recording operator. The label is given the operator's address, so the
// operator is declared first and is destroyed last.
struct LinkLabel
{
    LinkLabel(TLabelStyle style, const QString& address)
    {
        label.resize(80, 20);
        label.setAutoSize(false);
        label.setCaption(u"link"_s);
        label.setLabelStyle(style);
        label.setAddress(address);
        // Differs from the red of the hover look, so a change and its undoing can both be seen.
        label.setFontColor(clNavy);
        label.setOperator(&op);
    }
    ScriptedOperator op;
    TmyLabel3D label;
};

} // namespace

// Drives link labels with synthetic clicks and enter or leave events, then reads the outcome from
// the operator's recorded addresses, the signal counts and the label's own font, colour and
// pointer. Every test builds a fresh LinkLabel, so no hover state passes from one to the next.
class TestLabel3DLinks final : public QObject
{
    Q_OBJECT
private slots:
    void click_data();
    void click();
    void failingHandlerIsSwallowed();
    void hover_data();
    void hover();
    void leavingAfterTheStyleChangedKeepsTheHoverLook();
    void underlineInTheSettingsIsLostOnLeave();
};

void TestLabel3DLinks::click_data()
{
    QTest::addColumn<TLabelStyle>("style");
    QTest::addColumn<QString>("address");
    // A list, so that opening nothing and opening twice are both told apart from opening once.
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<bool>("handPointer");

    // The spaces at the ends and in the middle would reveal any trimming or encoding.
    QTest::newRow("web link: the address exactly as stored")
        << lsWWWAddress << u" www.example.com/a b "_s << QStringList{u" www.example.com/a b "_s} << true;
    QTest::newRow("e-mail link: mailto: right before the address")
        << lsEMailAddress << u"suporte@example.com"_s << QStringList{u"mailto:suporte@example.com"_s} << true;
    QTest::newRow("link without address: only the click event")
        << lsWWWAddress << QString() << QStringList{} << false;
    QTest::newRow("plain label: only the click event")
        << lsDefault << u"www.example.com"_s << QStringList{} << false;
}

void TestLabel3DLinks::click()
{
    QFETCH(TLabelStyle, style);
    QFETCH(QString, address);
    QFETCH(QStringList, opened);
    QFETCH(bool, handPointer);

    LinkLabel link(style, address);
    // Has to be connected before the click, as a spy records only later signals.
    QSignalSpy clicks(&link.label, &TmyLabel3D::clicked);
    QTest::mouseClick(&link.label, Qt::LeftButton);
    QCOMPARE(link.op.addresses, opened);
    // The signal comes exactly once in every row, whether or not an address was opened.
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(link.label.cursor().shape(), handPointer ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TestLabel3DLinks::failingHandlerIsSwallowed()
{
    // Declared before the link so that it outlives the label pointing to it.
    FailingOperator failing;
    LinkLabel link(lsWWWAddress, u"www.example.com"_s);
    // Replaces the recording operator set by LinkLabel.
    link.label.setOperator(&failing);
    QSignalSpy clicks(&link.label, &TmyLabel3D::clicked);
    QTest::mouseClick(&link.label, Qt::LeftButton);
    // The exception must not escape from the event handler, as Qt does not support that, and the
    // click signal must still be sent.
    QCOMPARE(clicks.count(), 1);
}

void TestLabel3DLinks::hover_data()
{
    QTest::addColumn<TLabelStyle>("style");
    QTest::addColumn<bool>("changes");
    QTest::newRow("lsDefault: only the events") << lsDefault << false;
    QTest::newRow("lsWWWAddress") << lsWWWAddress << true;
    QTest::newRow("lsEMailAddress") << lsEMailAddress << true;
}

// The enter and leave signals are sent for every style; only link styles change colour, underline
// and pointer.
void TestLabel3DLinks::hover()
{
    QFETCH(TLabelStyle, style);
    QFETCH(bool, changes);

    LinkLabel link(style, u"x"_s);
    QSignalSpy entered(&link.label, &TmyLabel3D::mouseEntered);
    QSignalSpy exited(&link.label, &TmyLabel3D::mouseExited);

    enter(link.label);
    QCOMPARE(entered.count(), 1);
    QCOMPARE(link.label.fontColor(), changes ? clRed : clNavy);
    QCOMPARE(link.label.font().underline(), changes);
    QCOMPARE(link.label.cursor().shape(), changes ? Qt::PointingHandCursor : Qt::ArrowCursor);

    leave(link.label);
    QCOMPARE(exited.count(), 1);
    QCOMPARE(link.label.fontColor(), clNavy);
    QVERIFY(!link.label.font().underline());
    QCOMPARE(link.label.cursor().shape(), Qt::ArrowCursor);
}

// The style is checked again when the pointer leaves. A label that has become lsDefault by then
// skips the restoring step, so the red and the underline stay.
void TestLabel3DLinks::leavingAfterTheStyleChangedKeepsTheHoverLook()
{
    LinkLabel link(lsWWWAddress, u"x"_s);
    enter(link.label);
    link.label.setLabelStyle(lsDefault);
    leave(link.label);
    QCOMPARE(link.label.fontColor(), clRed);
    QVERIFY(link.label.font().underline());
}

// Leaving clears the underline and does not bring back what was set before the pointer entered, so
// a permanent underline does not survive a hover.
void TestLabel3DLinks::underlineInTheSettingsIsLostOnLeave()
{
    LinkLabel link(lsEMailAddress, u"x"_s);
    QFont underlined = link.label.font();
    underlined.setUnderline(true);
    link.label.setFont(underlined);
    enter(link.label);
    leave(link.label);
    QVERIFY(!link.label.font().underline());
}

QTEST_MAIN(TestLabel3DLinks)
#include "tst_label3dlinks.moc"
