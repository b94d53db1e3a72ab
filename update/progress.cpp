// The progress display of the FTP client's transfers: connection state in the status bar, and for
// each transfer the gauge, the kilobyte counter and the rate with the elapsed time.
#include "update/frmzeltoupdate.h"

#include "ui_frmzeltoupdate.h"
#include "update/runrules.h"

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;
using zu::ftp::FtpClient;

void Tfrmzeltoupdate::ftpupdateStatus(FtpClient::Status AStatus, const QString& AStatusText)
{
    // Indexed by the status value; empty: the client's own text.
    static const std::array<QString, 9> words = {
        u"Resolvendo.."_s,    u"Conectando.."_s,  u"Conectado ao Servidor FTP! Aguarde.."_s,
        u"Desconectando.."_s, u"Desconectado!"_s, QString(),
        u"Transferindo.."_s,  u"Lendo..."_s,      u"Abortado!"_s};
    const auto index = size_t(AStatus);
    const QString& word = index < words.size() ? words[index] : QString();
    ui->StatusBar1->showMessage(word.isEmpty() ? AStatusText : word);
    if (AStatus == FtpClient::hsDisconnected) {
        ui->Gauge1->setProgress(0);
        ui->Gauge1->setMinValue(0);
        ui->Gauge1->setMaxValue(100);
        ui->ProgressBar1->hide();
        ui->Gauge1->show();
        ui->Gauge1->setForeColor(Qt::yellow);
    }
}

void Tfrmzeltoupdate::ftpupdateWorkBegin(FtpClient::WorkMode, qint64)
{
    STime = m_clock();
    m_lastRate = 0;
    m_lastRefresh = QDateTime();
}

void Tfrmzeltoupdate::ftpupdateWork(FtpClient::WorkMode, qint64 AWorkCount)
{
    const auto followGauge = [this, AWorkCount] {
        if (BytesToTransfer != 0)
            ui->Gauge1->setProgress(
                int(std::clamp(100.0 / BytesToTransfer * double(AWorkCount), 0.0, 100.0)));
    };
    const QDateTime now = m_clock();
    // The texts are rewritten at most every 20 ms (at once after the start, or when the clock was
    // set back); only the gauge follows every report.
    const qint64 sinceRefresh = m_lastRefresh.isValid() ? m_lastRefresh.msecsTo(now) : -1;
    if (sinceRefresh >= 0 && sinceRefresh < 20) {
        followGauge();
        return;
    }
    m_lastRefresh = now;

    const qint64 totalKb = BytesToTransfer / 1024;
    const qint64 elapsedMs = STime.msecsTo(now);
    const qint64 seconds = elapsedMs / 1000;
    const double divisor = double(seconds) + double(elapsedMs % 1000) / 1000;
    const qint64 doneKb = AWorkCount / 1024;

    ui->lblcontador->setText(u"Transferidos: "_s + zu::update::groupedNumber(doneKb) + u" Kb de "_s +
                             zu::update::groupedNumber(totalKb) + u" Kb"_s);
    QString timeText;
    if (divisor > 0) {
        m_lastRate = double(AWorkCount) / 1024 / divisor;
        timeText = u"Tempo de download "_s + zu::update::elapsedText(seconds);
    }
    ui->lblstatus->setText(u"Taxa de Transferencia: "_s + zu::update::rateText(m_lastRate) + u"; "_s +
                           timeText);
    followGauge();
}

void Tfrmzeltoupdate::ftpupdateWorkEnd(FtpClient::WorkMode AWorkMode)
{
    ui->lblstatus->setText(AWorkMode == FtpClient::wmRead ? u"Download!!"_s : u"Upload!!"_s);
    ui->lblcontador->setText(u"Transferidos: "_s + zu::update::groupedNumber(BytesToTransfer / 1024) +
                             u" Kb"_s);
}
