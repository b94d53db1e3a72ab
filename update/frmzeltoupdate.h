// The update window, the program's main form: its preparation checks what an update needs
// (unpacker, the managed system's files, the database entry, both databases); "Atualizar agora"
// then starts an update run (update/updaterun.h) and shows what it reports.
#pragma once

#include "platform/core/threadoperator.h"
#include "platform/ftp/ftpclient.h"
#include "platform/system/registry.h"
#include "update/listingmodel.h"
#include "update/updaterun.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class TForm1;
class Taguarde;

namespace Ui {
class Tfrmzeltoupdate;
}
namespace zu {
class Operator;
namespace settings {
struct DeploymentSettings;
}
} // namespace zu

class Tfrmzeltoupdate final : public QWidget
{
    Q_OBJECT
public:
    // `registry` is where program_files reads; the system's own reader when null.
    Tfrmzeltoupdate(zu::Operator& op, const zu::settings::DeploymentSettings& settings,
                    std::unique_ptr<zu::sys::RegistryReader> registry = {}, QWidget* parent = nullptr);
    ~Tfrmzeltoupdate() override;

    // The gate, shown before this form; this form frees it once it has seen it confirmed.
    void setGate(TForm1* gate);
    // This start is the new updater's, handed over by its predecessor's run: once the preparation is
    // done, the run starts by itself and carries on with the report row `report`, which the run's
    // `reportSecret` lets it complete.
    void continueRun(qint64 report, const QString& reportSecret = {});

    QString program_files();
    // The value of parameter `par` of a database alias; empty when nothing is found.
    QString PegaBDEdados2(const QString& base, const QString& par);
    // The same among the connection definitions.
    QString PegaBDEdados(const QString& base, const QString& par);
    // Where the database of an alias lies: its SERVER NAME (or DATABASE NAME) among the aliases,
    // else, with connection definitions set, what its definition names; empty when neither knows it.
    QString aliasLocation(const QString& alias);

    // "Atualizar agora": starts the update run on the run's own thread; runFinished() once it is over
    // and its outcome shown.
    void batualizarClick();
    void RunUpdate();
    bool isRunning() const;

    // Progress of the run's FTP transfers.
    void ftpupdateStatus(zu::ftp::FtpClient::Status AStatus, const QString& AStatusText);
    void ftpupdateWorkBegin(zu::ftp::FtpClient::WorkMode AWorkMode, qint64 AWorkCountMax);
    void ftpupdateWork(zu::ftp::FtpClient::WorkMode AWorkMode, qint64 AWorkCount);
    void ftpupdateWorkEnd(zu::ftp::FtpClient::WorkMode AWorkMode);

    // Size of the file being handled as the server reports it: the gauge's 100 %.
    quint32 bytesToTransfer() const { return BytesToTransfer; }
    void setBytesToTransfer(quint32 bytes) { BytesToTransfer = bytes; }
    // 1 while a run ends with the contact message.
    int tag() const { return Tag; }

    // Where the progress display reads the time; the system clock unless a test sets another.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // TreeView3's lines carry their lamp (the state picture's index) under this role.
    static constexpr int LampRole = zu::update::ListingModel::LampRole;

    // The run behind "Atualizar agora" (its FTP client) and the waiting window with the script
    // runner; both exist once the preparation has got that far.
    zu::update::UpdateRun* updateRun() const { return m_run.get(); }
    Taguarde* aguarde() const;

signals:
    void runFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void Timer2Timer();
    void bfecharClick();
    // Stops the preparation: the form closes 100 ms after the message was dismissed.
    void closeSoon();

    // The run's reports.
    void createRun();
    void showListing(const QStringList& lines);
    void fillMemo();
    void setLamp(int index, int lamp);
    void showOutcome(const zu::update::RunResult& result);
    zu::update::RunRequest runRequest();
    void onRunThread(const std::function<void()>& work);
    void runEnded(const zu::update::RunResult& result, const QString& failure);

    zu::Operator& m_operator;
    zu::ThreadOperator m_runOperator; // the operator as the run's thread reaches it
    const zu::settings::DeploymentSettings& m_settings;
    std::unique_ptr<zu::sys::RegistryReader> m_registry;
    std::unique_ptr<Ui::Tfrmzeltoupdate> ui;
    QPointer<TForm1> Form1;
    // The runner outlives the window that shows it and the run that calls it.
    std::unique_ptr<zu::scripts::ScriptRunner> m_runner;
    QPointer<Taguarde> m_aguarde;
    std::shared_ptr<zu::update::UpdateRun> m_run;
    QThread m_worker;        // where the run works
    QObject m_workerContext; // lives on m_worker: what is sent there runs there
    bool m_running = false;
    bool m_closeWhenStopped = false; // the window was closed during the run
    QTimer Timer2;
    QDateTime STime;

    QString PROGR;               // folder that holds the WinRAR installation
    quint32 BytesToTransfer = 0; // size of the file being handled, as the server reports it
    int Tag = 0;                 // 1 marks a run that ends with the contact message
    zu::update::ExecutableState m_executable;
    int m_exitCode = -1;        // the end of the process the last run asked for; -1: none
    QString m_updaterProgram;   // this program's executable, as it was started
    bool m_runByItself = false; // the run starts once the preparation is done
    qint64 m_continuedReport = 0;
    QString m_continuedReportSecret;

    zu::update::ListingModel m_listing; // TreeView3's lines
    QStringList m_memoLines;            // the listing's lines Memo3 has still to take
    qsizetype m_memoFilled = 0;
    Clock m_clock = &QDateTime::currentDateTimeUtc;
    double m_lastRate = 0;   // KB/s of the transfer under way
    QDateTime m_lastRefresh; // when the progress texts were last written
};
