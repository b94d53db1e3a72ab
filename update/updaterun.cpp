// The update run behind "Atualizar agora": FTP settings and password, the listing with its lamps,
// the downloads, the replacement of the main executable and the hand-over to the script runner.
#include "update/frmzeltoupdate.h"

#include "platform/core/error.h"
#include "platform/core/operator.h"
#include "platform/settings/settings.h"
#include "platform/system/unpacker.h"
#include "scripts/aguarde.h"
#include "ui_frmzeltoupdate.h"
#include "update/runrules.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString archiveName = u"Vostrane.rar"_s;
const QString productFolder = u"tarvessimoro"_s;

enum Lamp { Green = 1, Orange = 3, Red = 4 };

// The folder part of a path with its separator ("" for a bare name).
QString folderPart(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.left(cut + 1);
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Gives the downloaded copy (at `path`) of the file `name` its server date.
void setModificationTime(const QString& path, const QString& name, const QDateTime& time)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime))
        throw zu::Error(u"Não foi possível ajustar a data de %1: %2"_s.arg(name, file.errorString()));
}

} // namespace

void Tfrmzeltoupdate::batualizarClick()
{
    if (ftpupdate.isConnected()) {
        m_operator.showMessage(u"Conectado no FTP"_s);
        return;
    }
    ui->Button1->setEnabled(false);
    const QPointer<Tfrmzeltoupdate> self(this);
    RunUpdate();
    if (!self || self->stopRequested())
        return;
    ui->Button1->setEnabled(true);
}

void Tfrmzeltoupdate::stopRun()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    // Ends the transfer under way: the client's running call fails at its next piece.
    if (ftpupdate.isConnected())
        ftpupdate.disconnectFromHost();
}

void Tfrmzeltoupdate::RunUpdate()
{
    const QPointer<Tfrmzeltoupdate> self(this);
    m_running = true;
    m_stopRequested = false;
    const auto endOfRun = qScopeGuard([&self] {
        if (self)
            self->m_running = false;
    });
    // After a call that processes events: whether the run must end here, touching nothing.
    const auto gone = [&self] { return !self || self->stopRequested(); };

    ui->lblstatus->setText(u" "_s);
    ui->TreeView3->clear();

    const zu::update::UpdateConfig config =
        zu::update::readUpdateConfig(u"atualiza.cfg"_s, m_settings.ftpHost);
    ftpupdate.setHost(config.host);
    ftpupdate.setPort(config.port);
    ftpupdate.setUsername(m_settings.ftpUser);

    if (!m_aguarde)
        throw zu::Error(u"A preparação não terminou: feche o atualizador e abra-o novamente."_s);
    const QString column = config.secondPassword ? u"senha_ftp2"_s : u"senha_ftp"_s;
    zu::db::MySqlQuery& Query3 = m_aguarde->Query3;
    Query3.setSql(u"select "_s + column + u" from principal"_s);
    Query3.open();
    const QString scrambled = Query3.eof() ? QString() : Query3.text(column);
    Query3.close();
    ftpupdate.setPassword(Taguarde::DESEMBARALHA(scrambled));
    ftpupdate.setPassive(config.passive);

    try {
        ftpupdate.connectToHost();
    } catch (const zu::Error& e) {
        m_operator.showMessage(u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS TARDE.\r"_s +
                               e.message());
        m_operator.exitProcess(2);
    }
    const Fetch fetched = fetchUpdates();
    if (fetched == Fetch::Stopped || gone())
        return;
    bool failed = fetched == Fetch::Failed;

    if (!failed) {
        QStringList ticked;
        for (int i = 0; i < ui->CheckListBox1->count(); ++i)
            if (ui->CheckListBox1->item(i)->checkState() == Qt::Checked)
                ticked << ui->CheckListBox1->item(i)->text();
        m_aguarde->setRunDatabases(
            ticked, [this](const QString& alias) { return PegaBDEdados2(alias, u"SERVER NAME"_s); });
        m_aguarde->exec();
        if (gone() || !m_aguarde)
            return;
        if (m_aguarde->Tag == 1) {
            Tag = 1;
            failed = true;
        } else if (!m_aguarde->runCompleted()) {
            failed = true;
        }
    }
    // Learnt only now: the unpacker ran alongside the scripts.
    if (!unpackerEndedWell())
        failed = true;
    if (gone())
        return;

    ui->Gauge1->setProgress(0);
    ui->Gauge1->setMaxValue(100);
    ui->ProgressBar1->hide();
    ui->Gauge1->show();
    ui->Gauge1->repaint();

    const bool contact = failed && Tag == 1;
    if (contact) {
        const QString text = u"Atualização finalizada com erros, necessário contactar Quorvel Sistemas."_s;
        ui->lblstatus->setText(text);
        m_operator.showMessage(text);
        Tag = 0;
    } else if (failed) {
        ui->lblstatus->setText(u"Atualização finalizada com erros, feche os aplicativos e tente denovo."_s);
        Tag = 0;
    } else {
        ui->lblstatus->setText(u"Atualização finalizada com sucesso."_s);
    }
    ui->lblcontador->setText(QString());
    ui->Label3->setText(QString());
    if (contact) {
        // The main form: the application ends once the click handler has returned.
        m_running = false;
        close();
    }
}

Tfrmzeltoupdate::Fetch Tfrmzeltoupdate::fetchUpdates()
{
    const QPointer<Tfrmzeltoupdate> self(this);
    const auto gone = [&self] { return !self || self->stopRequested(); };
    // Every call of the client may process events (its progress), and so see the window closed.
    try {
        // Binary is the client's only transfer type for files.
        ftpupdate.changeDir(productFolder);
        bool failed = false;
        ui->Label9->ensurePolished();
        if (ui->Label9->palette().color(QPalette::WindowText) == QColor(0, 128, 0)) {
            m_listing = ftpupdate.list();
            if (gone())
                return Fetch::Stopped;
            ui->Memo3->setPlainText(m_listing.lines.join(u'\n'));
            const QString labelText = ui->Label9->text();
            const QString exe = labelText.left(labelText.indexOf(u" - Será"_s));

            for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
                new QTreeWidgetItem(ui->TreeView3, QStringList{m_listing.lines[i]});
                const QString& name = m_listing.entries[i].fileName;
                const bool due = !zu::update::isPlainFileName(name) || RemoteFileDiffers(name, int(i));
                setLamp(int(i), due ? Red : Green);
            }
            ui->TreeView3->viewport()->repaint();

            bool downloaded = false;
            for (qsizetype i = 0; i < m_listing.lines.size(); ++i) {
                // The parsed name, blanks included: the line's last word would name another file.
                const QString name = m_listing.entries[i].fileName;
                ui->Label3->setText(name);
                const qint64 size = ftpupdate.size(name);
                if (gone())
                    return Fetch::Stopped;
                BytesToTransfer = static_cast<quint32>(static_cast<quint64>(size));
                if (zu::update::isPlainFileName(name) && !RemoteFileDiffers(name, int(i)))
                    continue;
                downloaded = true;
                if (!downloadFile(name, int(i), size)) {
                    if (gone())
                        return Fetch::Stopped;
                    failed = true;
                }
            }

            if ((downloaded || !zu::sys::fileExists(exe)) && !failed && zu::sys::fileExists(archiveName))
                failed = !replaceExecutable(exe);
        }
        ftpupdate.disconnectFromHost();
        return failed ? Fetch::Failed : Fetch::Done;
    } catch (const zu::Error&) {
        if (gone())
            return Fetch::Stopped;
        throw;
    }
}

bool Tfrmzeltoupdate::RemoteFileDiffers(const QString& name, int index) const
{
    if (name == u"Arquivos_dlls"_s)
        return false;
    const QFileInfo local(name);
    const QDateTime localTime =
        local.isFile() ? local.lastModified().toLocalTime() : QDateTime(QDate::currentDate(), QTime(0, 0));
    const QDateTime remoteTime = m_listing.entries.at(size_t(index)).modifiedDate.toLocalTime();
    const QString toTheMinute = u"dd/MM/yyyy HH:mm"_s;
    return localTime.toString(toTheMinute) != remoteTime.toString(toTheMinute);
}

QString Tfrmzeltoupdate::ListingFileName(const QString& line)
{
    const QString trimmed = line.trimmed();
    const qsizetype blank = trimmed.lastIndexOf(u' ');
    return trimmed.mid(std::max<qsizetype>(blank, 0), 1000).trimmed();
}

void Tfrmzeltoupdate::setLamp(int index, int state)
{
    QTreeWidgetItem* item = ui->TreeView3->topLevelItem(index);
    item->setData(0, LampRole, state);
    item->setIcon(0, zu::update::lampIcon(state));
}

bool Tfrmzeltoupdate::downloadFile(const QString& name, int index, qint64 announcedSize)
{
    const QPointer<Tfrmzeltoupdate> self(this);
    setLamp(index, Orange);
    ui->TreeView3->viewport()->repaint();
    try {
        if (!zu::update::isPlainFileName(name))
            throw zu::Error(
                u"O servidor oferece o arquivo \"%1\", cujo nome aponta para fora da pasta de atualização; "
                u"ele não foi baixado."_s.arg(name));
        // The local file is replaced only by a complete copy: a transfer that fails or is cut
        // leaves the previous one as it was.
        QTemporaryFile part(u"zeltoupdate-XXXXXX.part"_s);
        if (!part.open())
            throw zu::Error(
                u"Não foi possível criar um arquivo temporário nesta pasta: %1"_s.arg(part.errorString()));
        part.close();
        ftpupdate.get(name, part.fileName());
        const qint64 received = QFileInfo(part.fileName()).size();
        if (announcedSize >= 0 && received != announcedSize)
            throw zu::Error(
                u"Transferência incompleta de %1: recebidos %2 de %3 bytes."_s.arg(name).arg(received).arg(
                    announcedSize));
        setModificationTime(part.fileName(), name,
                            m_listing.entries.at(size_t(index)).modifiedDate.toLocalTime());
        std::error_code error;
        std::filesystem::rename(fsPath(part.fileName()), fsPath(name), error);
        if (error)
            throw zu::Error(
                u"Não foi possível gravar %1: %2"_s.arg(name, QString::fromLocal8Bit(error.message())));
        part.setAutoRemove(false);
    } catch (const zu::Error& e) {
        if (!self || self->stopRequested())
            return false;
        setLamp(index, Red);
        ui->TreeView3->viewport()->repaint();
        m_operator.showInformation(e.message());
        return false;
    }
    setLamp(index, Green);
    ui->TreeView3->viewport()->repaint();
    return true;
}

bool Tfrmzeltoupdate::replaceExecutable(const QString& exe)
{
    const QString setAside = folderPart(exe) + u"Vostrane.old"_s;
    bool setAsideOk = true;
    if (zu::sys::fileExists(exe)) {
        // A failed removal shows in the copy, which refuses an existing target.
        m_operator.removeFile(setAside);
        // Deleted only once its copy is safe: without it nothing could bring it back.
        setAsideOk = m_operator.copyFile(exe, setAside);
        if (setAsideOk)
            m_operator.removeFile(exe);
    }
    for (int waits = 0; setAsideOk && zu::sys::fileExists(exe) && waits < 5; ++waits)
        m_operator.sleep(1000);
    if (!setAsideOk || zu::sys::fileExists(exe)) {
        m_operator.showMessage(u"Não foi possível apagar arquivo "_s + exe + u"."_s);
        m_operator.removeFile(archiveName);
        return false;
    }

    m_setAside = setAside;
    m_replacedExe = exe;
    try {
        m_unpacker = zu::sys::startUnpacker(zu::sys::unpackerProgram(PROGR, m_settings.unpackerPath),
                                            archiveName, zu::sys::unpackDestination(exe));
    } catch (const zu::Error& e) {
        m_operator.showMessage(e.message());
        restoreExecutable();
        return false;
    }
    return true;
}

bool Tfrmzeltoupdate::unpackerEndedWell()
{
    if (!m_unpacker)
        return true;
    // Normally long done: the scripts took longer. Keep the window painted meanwhile.
    while (!m_unpacker->waitForFinished(100))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const bool ok = m_unpacker->endedWell() && zu::sys::fileExists(m_replacedExe);
    m_unpacker.reset();
    if (!ok)
        restoreExecutable();
    return ok;
}

void Tfrmzeltoupdate::restoreExecutable()
{
    if (!zu::sys::fileExists(m_setAside))
        return;
    if (zu::sys::fileExists(m_replacedExe))
        m_operator.removeFile(m_replacedExe);
    m_operator.copyFile(m_setAside, m_replacedExe);
}
