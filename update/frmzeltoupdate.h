// The update window, the program's main form: its preparation checks what an update needs
// (unpacker, the managed system's files, the database entry, both databases); "Atualizar agora"
// then runs the update over FTP, the executable's replacement and the database scripts.
#pragma once

#include "platform/ftp/ftpclient.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/system/registry.h"

#include <functional>
#include <memory>

class TForm1;
class Taguarde;

namespace Ui {
class Tfrmzeltoupdate;
}
namespace zu {
class Operator;
namespace ftp {
class FtpClient;
}
namespace settings {
struct DeploymentSettings;
}
namespace sys {
class StartedProcess;
} // namespace sys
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

    QString PROGR;                // folder that holds the WinRAR installation
    quint32 BytesToTransfer = 0;  // size of the file being handled, as the server reports it
    int Tag = 0;                  // 1 marks a run that ends with the contact message

    QString program_files();
    // The value of parameter `par` of a database alias; empty when nothing is found.
    QString PegaBDEdados2(const QString& base, const QString& par);
    // The same among the connection definitions.
    QString PegaBDEdados(const QString& base, const QString& par);

    // The update run ("Atualizar agora").
    void batualizarClick();
    void RunUpdate();
    // Whether the local file `name` is due for download against entry `index` of the run's listing.
    bool RemoteFileDiffers(const QString& name, int index) const;
    // The last blank-separated word of a raw listing line.
    static QString ListingFileName(const QString& line);

    // Progress of the FTP client's transfers.
    void ftpupdateStatus(zu::ftp::FtpClient::Status AStatus, const QString& AStatusText);
    void ftpupdateWorkBegin(zu::ftp::FtpClient::WorkMode AWorkMode, qint64 AWorkCountMax);
    void ftpupdateWork(zu::ftp::FtpClient::WorkMode AWorkMode, qint64 AWorkCount);
    void ftpupdateWorkEnd(zu::ftp::FtpClient::WorkMode AWorkMode);

    // Where the progress display reads the time; the system clock unless a test sets another.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // TreeView3's items carry their lamp (the state picture's index) under this role.
    static constexpr int LampRole = Qt::UserRole + 1;

    zu::ftp::FtpClient ftpupdate;

    Taguarde* aguarde() const;
    Ui::Tfrmzeltoupdate* form() const { return ui.get(); }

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

    zu::Operator& m_operator;
    const zu::settings::DeploymentSettings& m_settings;
    std::unique_ptr<zu::sys::RegistryReader> m_registry;
    std::unique_ptr<Ui::Tfrmzeltoupdate> ui;
    QPointer<TForm1> Form1;
    QPointer<Taguarde> m_aguarde;
    QTimer Timer2;
    QDateTime STime;

    // The update run under way.
    enum class Fetch { Done, Failed, Stopped };
    // From the product folder to the unpacker's start; Stopped when the window was closed meanwhile.
    Fetch fetchUpdates();
    void setLamp(int index, int state);
    bool downloadFile(const QString& name, int index, qint64 announcedSize);
    bool replaceExecutable(const QString& exe);
    bool unpackerEndedWell();
    void restoreExecutable();
    // Whether the window was closed while the run was under way: the run then ends silently.
    bool stopRequested() const { return m_stopRequested; }
    void stopRun();

    Clock m_clock = &QDateTime::currentDateTimeUtc;
    double m_lastRate = 0;   // KB/s of the transfer under way
    QDateTime m_lastRefresh; // when the progress texts were last written
    zu::ftp::Listing m_listing;
    std::unique_ptr<zu::sys::StartedProcess> m_unpacker; // started by this run, not yet waited for
    QString m_replacedExe;                               // what it unpacks, and its set-aside copy
    QString m_setAside;
    bool m_running = false;
    bool m_stopRequested = false;
};
