#include "update/frmzeltoupdate.h"

#include "forms/buttonpictures.h"
#include "forms/centering.h"
#include "forms/form1.h"
#include "platform/aliases/aliases.h"
#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/core/threadoperator.h"
#include "platform/settings/settings.h"
#include "platform/system/registry.h"
#include "platform/system/unpacker.h"
#include "scripts/aguarde.h"
#include "scripts/scriptrules.h"
#include "ui_frmzeltoupdate.h"
#include "update/databaseentry.h"
#include "update/runrules.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QScopeGuard>
#include <QShowEvent>

#include <optional>
#include <utility>

namespace {

// Relative names, so the settings file is read from the process's current folder.
const QString exeName = QStringLiteral("Vostrane.exe");
const QString oldName = QStringLiteral("Vostrane.old");
const QString iniName = QStringLiteral("Vostrane.INI");

QPixmap lampOfTheHeader()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(12, 12), 18);
    glow.setColorAt(0, QColor(120, 170, 255));
    glow.setColorAt(1, QColor(0, 40, 140));
    p.setBrush(glow);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // The three strokes meet near (16, 21) and form an arrow pointing down.
    p.drawLine(16, 8, 16, 20);
    p.drawLine(10, 15, 16, 21);
    p.drawLine(22, 15, 16, 21);
    return pixmap;
}

QPixmap backdrop()
{
    QPixmap pixmap(908, 550);
    QPainter p(&pixmap);
    QLinearGradient fade(0, 0, 0, 550);
    fade.setColorAt(0, QColor(236, 240, 248));
    fade.setColorAt(1, QColor(200, 210, 228));
    // A new QPixmap has undefined content; this opaque fill over the whole rectangle is what sets
    // every pixel.
    p.fillRect(pixmap.rect(), fade);
    return pixmap;
}

} // namespace

Tfrmzeltoupdate::Tfrmzeltoupdate(zu::Operator& op, const zu::settings::DeploymentSettings& settings,
                                 std::unique_ptr<zu::sys::RegistryReader> registry, QWidget* parent)
    : QWidget(parent), m_operator(op), m_runOperator(op, this), m_settings(settings),
      m_registry(registry ? std::move(registry) : zu::sys::systemRegistryReader()),
      ui(std::make_unique<Ui::Tfrmzeltoupdate>())
{
    ui->setupUi(this);
    // Fixed dialog border without minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(909, 628);
    centerOnDesktop(this);

    QPalette white = ui->Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui->Panel1->setPalette(white);
    ui->Image1->setPixmap(lampOfTheHeader());
    ui->Image2->setPixmap(backdrop());
    ui->Label9->setStyleSheet(ui->Label9->styleSheet() + QStringLiteral(" color: red;"));
    ui->StatusBar1->showMessage(QStringLiteral("ZeltoUpdate"));
    ui->Gauge1->setForeColor(Qt::yellow);
    ui->Memo3->setPlainText(QString());
    ui->TreeView3->setModel(&m_listing);
    // Enter on the focused "Atualizar agora" starts the run, as in a dialog.
    ui->Button1->setAutoDefault(true);
    ui->Button1->setDefault(true);
    setButtonPicture(ui->Button1, ButtonPicture::Update);
    setButtonPicture(ui->Button3, ButtonPicture::Exit);

    Timer2.setInterval(100);
    Timer2.setSingleShot(true);
    connect(&Timer2, &QTimer::timeout, this, &Tfrmzeltoupdate::Timer2Timer);
    connect(ui->Button3, &QPushButton::clicked, this, &Tfrmzeltoupdate::bfecharClick);
    connect(ui->Button1, &QPushButton::clicked, this, &Tfrmzeltoupdate::batualizarClick);

    m_workerContext.moveToThread(&m_worker);
    m_worker.setObjectName(QStringLiteral("run"));
    // Taken now: once the updater replaces itself, its running file has another name.
    m_updaterProgram = QCoreApplication::applicationFilePath();
}

Tfrmzeltoupdate::~Tfrmzeltoupdate()
{
    // A run still under way (the window destroyed without being closed) ends at its next step; what
    // it still asks of the operator is dropped unseen.
    if (m_run)
        m_run->requestStop();
    m_worker.quit();
    // The worker may be blocked in a call to this thread, which is itself waiting here. Removing
    // the posted call releases its caller, and the short wait is repeated because the run can post
    // another one before it ends.
    while (!m_worker.wait(20))
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Only after the worker has ended, because the run works with the script runner obtained from
    // this window.
    delete m_aguarde;
    delete Form1;
}

bool Tfrmzeltoupdate::isRunning() const
{
    return m_running;
}

// The connections are used from the run's thread only: the preparation's database work goes there
// too, and this thread waits for it (nothing there asks anything of this thread meanwhile).
void Tfrmzeltoupdate::onRunThread(const std::function<void()>& work)
{
    // An exception must not leave a functor called by the event loop, so it is carried across and
    // thrown again on the calling thread. Capturing by reference works because the blocking call
    // keeps this frame alive. The worker must already be started, and the caller must not be on
    // it, or the call would never return.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        &m_workerContext,
        [&work, &failure] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

Taguarde* Tfrmzeltoupdate::aguarde() const
{
    return m_aguarde;
}

// To be called before the window is shown: without a gate, or with one whose Tag is 0, FormShow
// closes the window without a message. FormShow deletes the gate once it has passed.
void Tfrmzeltoupdate::setGate(TForm1* gate)
{
    Form1 = gate;
}

void Tfrmzeltoupdate::continueRun(qint64 report, const QString& reportSecret)
{
    m_runByItself = true;
    m_continuedReport = report;
    m_continuedReportSecret = reportSecret;
}

void Tfrmzeltoupdate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window, and must not repeat the preparation.
    if (!event->spontaneous())
        FormShow();
}

void Tfrmzeltoupdate::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        // The run stops at its next safe step; the window closes once it has.
        m_closeWhenStopped = true;
        // runEnded calls close() again after the run has returned; m_running is false by then, so
        // that second close goes through.
        m_run->requestStop();
        event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

QString Tfrmzeltoupdate::program_files()
{
    return zu::sys::programFilesFolder(*m_registry);
}

// Returns at once and the window is still open for the moment, so a caller that gives up must also
// return by itself.
void Tfrmzeltoupdate::closeSoon()
{
    Timer2.start();
}

void Tfrmzeltoupdate::FormShow()
{
    PROGR = program_files();
    if (!Form1 || Form1->Tag == 0) {
        closeSoon();
        return;
    }
    delete Form1;

    const QString unpacker = zu::sys::unpackerProgram(PROGR, m_settings.unpackerPath);
    if (unpacker.isEmpty() || !zu::sys::fileExists(unpacker)) {
        m_operator.showMessage(QStringLiteral(
            "Favor fazer a instalação do Winrar Primeiro. Voce será redirecionado para o download."));
        m_operator.openAddress(m_settings.winrarDownloadUrl);
        closeSoon();
        return;
    }

    BytesToTransfer = 0;

    if (!zu::sys::fileExists(exeName) && !zu::sys::fileExists(oldName)) {
        ui->Button1->setEnabled(false);
        m_operator.showMessage(QStringLiteral(
            "Arquivo Vostrane.exe não encontrado nesta pasta que você executou o atualiza_morvessa.exe"));
        closeSoon();
        return;
    }
    if (!zu::sys::fileExists(iniName)) {
        ui->Button1->setEnabled(false);
        m_operator.showMessage(QStringLiteral(
            "Arquivo Vostrane.ini não encontrado nesta pasta que você executou o atualiza_morvessa.exe"));
        closeSoon();
        return;
    }

    ui->Label9->setText(exeName + QStringLiteral(" - Será atualizado"));
    ui->Label9->setStyleSheet(QStringLiteral("font: bold 13px \"MS Sans Serif\"; color: green;"));
    m_executable = {exeName, true};

    auto* item = new QListWidgetItem(databaseEntry(readFirstLine(iniName)), ui->CheckListBox1);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);

    m_runner = std::make_unique<zu::scripts::ScriptRunner>(m_settings);
    m_aguarde = new Taguarde(this, m_operator, *m_runner);
    createRun();

    for (int i = 0; i < ui->CheckListBox1->count(); ++i) {
        QListWidgetItem* line = ui->CheckListBox1->item(i);
        const QString entry = line->text();
        const QString upper = QLocale().toUpper(entry);
        const bool isLocation = zu::scripts::isDatabaseLocation(entry);
        // A location is opened in its own letter case: upper-casing it would break every
        // case-sensitive file system. The messages show the upper-case form.
        const QString location = isLocation ? entry : aliasLocation(upper);
        if (location.isEmpty()) {
            m_operator.showMessage(QStringLiteral("Alias ") + upper +
                                   QStringLiteral(" do BDE não encontrado."));
            closeSoon();
            return;
        }
        zu::scripts::ScriptRunner& runner = *m_runner;
        try {
            onRunThread([&runner] { runner.catalogue().open(); });
        } catch (const zu::Error&) {
            onRunThread([&runner] { runner.catalogue().close(); });
            m_operator.showMessage(QStringLiteral("Conexão com o MYSQL da internet não localizado."));
            closeSoon();
            return;
        }
        try {
            onRunThread([&runner, &location] { runner.probeLocalDatabase(location); });
        } catch (const zu::Error& e) {
            onRunThread([&runner] { runner.catalogue().close(); });
            m_operator.showMessage(isLocation
                                       ? QStringLiteral("Arquivo ") + upper +
                                             QStringLiteral(" impossível de carregar.\r\r") + e.message()
                                       : QStringLiteral("Alias ") + upper +
                                             QStringLiteral(" encontrado, mas arquivo apontado por ele ") +
                                             location + QStringLiteral(" não foi encontrado."));
            closeSoon();
            return;
        }
        line->setCheckState(Qt::Checked);
    }

    ui->StatusBar1->showMessage(QStringLiteral("Clique em Atualizar agora ou pressione <ENTER>."));
    ui->Button1->setFocus();
    if (m_runByItself)
        QTimer::singleShot(0, this, &Tfrmzeltoupdate::batualizarClick);
}

// Looks the alias up in the aliasesBde settings. An empty argument is reported to the operator,
// while a failed lookup only gives an empty string, which the caller has to handle.
QString Tfrmzeltoupdate::PegaBDEdados2(const QString& base, const QString& par)
{
    if (base.isEmpty() || par.isEmpty()) {
        m_operator.showMessage(QStringLiteral("Parametros incorretos para procurar dados da base de dados."));
        return {};
    }
    try {
        return zu::aliases::parameterValue(zu::aliases::aliasParameters(m_settings.aliasesBde, base), par);
    } catch (const zu::Error&) {
        return {};
    }
}

// The same kind of lookup in the connection definitions, but an empty argument gives an empty
// string without a message.
QString Tfrmzeltoupdate::PegaBDEdados(const QString& base, const QString& par)
{
    if (base.isEmpty() || par.isEmpty())
        return {};
    try {
        return zu::aliases::parameterValue(
            zu::aliases::connectionDefinitionParameters(m_settings.aliasesConnectionDefinitions, base), par);
    } catch (const zu::Error&) {
        return {};
    }
}

QString Tfrmzeltoupdate::aliasLocation(const QString& alias)
{
    const QString location = PegaBDEdados2(alias, QStringLiteral("SERVER NAME"));
    if (!location.isEmpty() || m_settings.aliasesConnectionDefinitions.isEmpty())
        return location;
    return zu::aliases::definitionLocation(PegaBDEdados(alias, QStringLiteral("Server")),
                                           PegaBDEdados(alias, QStringLiteral("Port")),
                                           PegaBDEdados(alias, QStringLiteral("Database")));
}

void Tfrmzeltoupdate::Timer2Timer()
{
    Timer2.stop();
    close();
}

void Tfrmzeltoupdate::bfecharClick()
{
    close();
}

// Reached from closeEvent only while no run is active, so the waiting window is not deleted under
// a running script step.
void Tfrmzeltoupdate::FormClose()
{
    delete m_aguarde;
}

// ---- The update run --------------------------------------------------------------------------

void Tfrmzeltoupdate::createRun()
{
    m_run = std::make_shared<zu::update::UpdateRun>(m_runOperator, m_settings, *m_runner);
    using zu::ftp::FtpClient;
    using zu::update::UpdateRun;
    FtpClient& ftp = m_run->ftp();
    connect(&ftp, &FtpClient::status, this, &Tfrmzeltoupdate::ftpupdateStatus);
    connect(&ftp, &FtpClient::workBegin, this, &Tfrmzeltoupdate::ftpupdateWorkBegin);
    connect(&ftp, &FtpClient::work, this, &Tfrmzeltoupdate::ftpupdateWork);
    connect(&ftp, &FtpClient::workEnd, this, &Tfrmzeltoupdate::ftpupdateWorkEnd);
    connect(m_run.get(), &UpdateRun::listed, this, &Tfrmzeltoupdate::showListing);
    connect(m_run.get(), &UpdateRun::lampChanged, this, &Tfrmzeltoupdate::setLamp);
    connect(m_run.get(), &UpdateRun::lampsSet, &m_listing, &zu::update::ListingModel::setLamps);
    connect(m_run.get(), &UpdateRun::fileStarted, ui->Label3, &QLabel::setText);
    // The run's own waits (an empty text ends one) show over the FTP client's last word, which
    // comes back afterwards: "Desconectado!" stays once the run is over.
    connect(m_run.get(), &UpdateRun::statusChanged, this,
            [this, shownBefore = std::optional<QString>()](const QString& text) mutable {
                if (!text.isEmpty()) {
                    if (!shownBefore)
                        shownBefore = ui->StatusBar1->currentMessage();
                    ui->StatusBar1->showMessage(text);
                } else if (shownBefore) {
                    ui->StatusBar1->showMessage(*shownBefore);
                    shownBefore.reset();
                }
            });
    // A database's snapshot or put-back fills the gauge as a transfer does.
    connect(m_run.get(), &UpdateRun::progressChanged, this, [this](int percent) {
        ui->Gauge1->setMaxValue(100);
        ui->Gauge1->setProgress(percent);
    });
    connect(m_run.get(), &UpdateRun::fileSizeKnown, this,
            [this](qint64 size) { BytesToTransfer = static_cast<quint32>(static_cast<quint64>(size)); });
    m_worker.start();
}

void Tfrmzeltoupdate::batualizarClick()
{
    // An FTP connection that is still open blocks a new start as well, even when no run is marked
    // as active.
    if (m_running || (m_run && m_run->ftp().isConnected())) {
        m_operator.showMessage(QStringLiteral("Conectado no FTP"));
        return;
    }
    // Stays off during the run; runEnded turns it on again only when a result came back without an
    // exit code.
    ui->Button1->setEnabled(false);
    RunUpdate();
}

void Tfrmzeltoupdate::RunUpdate()
{
    m_exitCode = -1;
    ui->lblstatus->setText(QStringLiteral(" "));
    m_listing.clear();
    m_memoLines.clear();
    m_memoFilled = 0;
    if (!m_aguarde || !m_run)
        throw zu::Error(QStringLiteral("A preparação não terminou: feche o atualizador e abra-o novamente."));

    // The run works on its own thread; this window only shows what it reports, and stays free to
    // answer the operator and the system meanwhile.
    m_running = true;
    m_closeWhenStopped = false;
    QMetaObject::invokeMethod(
        &m_workerContext,
        [this, run = m_run, request = runRequest()] {
            zu::update::RunResult result;
            QString failure;
            try {
                result = run->run(request);
            } catch (const zu::Error& e) {
                failure = e.message();
            } catch (const std::exception& e) {
                failure = QString::fromLocal8Bit(e.what());
            }
            QMetaObject::invokeMethod(
                this, [this, result, failure] { runEnded(result, failure); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Tfrmzeltoupdate::runEnded(const zu::update::RunResult& result, const QString& failure)
{
    // Cleared before anything else, because close() below passes through closeEvent, which refuses
    // while it is true.
    m_running = false;
    // Emits runFinished on every way out of this method, after the close, message or exit request
    // has been dealt with.
    const auto announce = qScopeGuard([this] { emit runFinished(); });
    if (m_closeWhenStopped || m_run->stopRequested()) {
        close();
        return;
    }
    if (!failure.isEmpty()) {
        // As the program's general error handler: the message, and the button stays off.
        m_operator.showMessage(failure);
        return;
    }
    // The outcome is shown before the code is acted on. With 0 or more the operator object is
    // asked to end the process; with -1 the button comes back for another try.
    m_exitCode = result.exitCode();
    showOutcome(result);
    if (m_exitCode >= 0) {
        m_operator.exitProcess(m_exitCode);
        return;
    }
    ui->Button1->setEnabled(true);
}

zu::update::RunRequest Tfrmzeltoupdate::runRequest()
{
    zu::update::RunRequest request;
    request.unpackerFolder = PROGR;
    request.executable = m_executable;
    request.updaterProgram = m_updaterProgram;
    request.continuedReport = std::exchange(m_continuedReport, 0);
    request.continuedReportSecret = std::exchange(m_continuedReportSecret, QString());
    for (int i = 0; i < ui->CheckListBox1->count(); ++i)
        if (ui->CheckListBox1->item(i)->checkState() == Qt::Checked)
            request.databases << ui->CheckListBox1->item(i)->text();
    // Asked from the run's thread; the lookup may tell the operator something, so it runs here.
    request.aliasLookup = [self = QPointer<Tfrmzeltoupdate>(this)](const QString& alias) {
        QString location;
        zu::runOnThreadOf(self, [&] { location = self->aliasLocation(alias); });
        return location;
    };
    return request;
}

void Tfrmzeltoupdate::showListing(const QStringList& lines)
{
    m_listing.setLines(lines);
    // The hidden memo takes the raw lines a few thousand at a time: laid out at once, a folder of
    // 100,000 files would hold this thread for a good part of a second.
    ui->Memo3->clear();
    m_memoLines = lines;
    m_memoFilled = 0;
    fillMemo();
}

void Tfrmzeltoupdate::fillMemo()
{
    constexpr qsizetype linesPerTurn = 4000;
    if (m_memoFilled >= m_memoLines.size())
        return;
    const qsizetype count = std::min(linesPerTurn, m_memoLines.size() - m_memoFilled);
    ui->Memo3->appendPlainText(m_memoLines.mid(m_memoFilled, count).join(u'\n'));
    m_memoFilled += count;
    if (m_memoFilled < m_memoLines.size())
        QTimer::singleShot(0, this, &Tfrmzeltoupdate::fillMemo);
    else
        m_memoLines.clear();
}

void Tfrmzeltoupdate::setLamp(int index, int lamp)
{
    m_listing.setLamp(index, lamp);
}

void Tfrmzeltoupdate::showOutcome(const zu::update::RunResult& result)
{
    using zu::update::Outcome;
    if (result.outcome == Outcome::Stopped || result.outcome == Outcome::NoConnection ||
        result.outcome == Outcome::HandedOver)
        return;
    ui->Gauge1->setProgress(0);
    ui->Gauge1->setMaxValue(100);
    ui->ProgressBar1->hide();
    ui->Gauge1->show();

    const bool contact = result.outcome == Outcome::ScriptFailed;
    if (contact) {
        Tag = 1;
        const QString text =
            QStringLiteral("Atualização finalizada com erros, necessário contactar Quorvel Sistemas.");
        ui->lblstatus->setText(text);
        m_operator.showMessage(text);
        Tag = 0;
    } else if (result.outcome == Outcome::Failed) {
        ui->lblstatus->setText(
            QStringLiteral("Atualização finalizada com erros, feche os aplicativos e tente denovo."));
    } else {
        ui->lblstatus->setText(QStringLiteral("Atualização finalizada com sucesso."));
    }
    ui->lblcontador->setText(QString());
    ui->Label3->setText(QString());
    // The main form: the application ends once the click handler has returned.
    if (contact)
        close();
}
