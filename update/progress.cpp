// The progress display of the FTP client's transfers: connection state in the status bar, and for
// each transfer the gauge, the kilobyte counter and the rate with the elapsed time.
#include "update/frmzeltoupdate.h"

#include "ui_frmzeltoupdate.h"
#include "update/runrules.h"

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using zu::ftp::FtpClient;

void Tfrmzeltoupdate::ftpupdateStatus(FtpClient::Status AStatus, const QString& AStatusText)
{
    QString text = AStatusText;
    switch (AStatus) {
    case FtpClient::hsResolving: text = u"Resolvendo.."_s; break;
    case FtpClient::hsConnecting: text = u"Conectando.."_s; break;
    case FtpClient::hsConnected: text = u"Conectado ao Servidor FTP! Aguarde.."_s; break;
    case FtpClient::hsDisconnecting: text = u"Desconectando.."_s; break;
    case FtpClient::hsDisconnected:
        text = u"Desconectado!"_s;
        ui->Gauge1->setProgress(0);
        ui->Gauge1->setMinValue(0);
        ui->Gauge1->setMaxValue(100);
        ui->ProgressBar1->hide();
        ui->Gauge1->show();
        ui->Gauge1->setForeColor(Qt::yellow);
        ui->Gauge1->repaint();
        break;
    case FtpClient::hsStatusText: break;
    case FtpClient::ftpTransfer: text = u"Transferindo.."_s; break;
    case FtpClient::ftpReady: text = u"Lendo..."_s; break;
    case FtpClient::ftpAborted: text = u"Abortado!"_s; break;
    }
    ui->StatusBar1->showMessage(text);
    repaint();
}

void Tfrmzeltoupdate::ftpupdateWorkBegin(FtpClient::WorkMode, qint64)
{
    STime = m_clock();
    m_lastRate = 0;
}

void Tfrmzeltoupdate::ftpupdateWork(FtpClient::WorkMode, qint64 AWorkCount)
{
    const qint64 totalKb = BytesToTransfer / 1024;
    const qint64 elapsedMs = STime.msecsTo(m_clock());
    const qint64 seconds = elapsedMs / 1000;
    const double divisor = double(seconds) + double(elapsedMs % 1000) / 1000;
    const qint64 doneKb = AWorkCount / 1024;

    ui->lblcontador->setText(u"Transferidos: "_s + zu::update::groupedNumber(doneKb) + u" Kb de "_s
                             + zu::update::groupedNumber(totalKb) + u" Kb"_s);
    double percent = 0;
    if (BytesToTransfer != 0)
        percent = 100.0 / BytesToTransfer * double(AWorkCount);
    QString timeText;
    if (divisor > 0) {
        m_lastRate = double(AWorkCount) / 1024 / divisor;
        timeText = u"Tempo de download "_s + zu::update::elapsedText(seconds);
    }
    ui->lblstatus->setText(u"Taxa de Transferencia: "_s + zu::update::rateText(m_lastRate) + u"; "_s + timeText);

    // Keeps the window painted and answering (the close box, "Sair") during a long transfer.
    const QPointer<Tfrmzeltoupdate> self(this);
    QCoreApplication::processEvents();
    if (!self)
        return;
    if (BytesToTransfer != 0)
        ui->Gauge1->setProgress(int(std::clamp(percent, 0.0, 100.0)));
}

void Tfrmzeltoupdate::ftpupdateWorkEnd(FtpClient::WorkMode AWorkMode)
{
    ui->lblstatus->setText(AWorkMode == FtpClient::wmRead ? u"Download!!"_s : u"Upload!!"_s);
    ui->lblcontador->setText(u"Transferidos: "_s + zu::update::groupedNumber(BytesToTransfer / 1024) + u" Kb"_s);
}
