#include "update/operatortexts.h"

#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"

using namespace Qt::Literals::StringLiterals;

namespace zu::update::texts {

namespace {

// Each result continues the word "Falha" in ftpFailure, hence the small initial and no full stop.
// Only the size and download steps use the file name. Having no default label lets a compiler warn
// when a new step has no wording.
QString ftpDoing(FtpStep step, const QString& file)
{
    switch (step) {
    case FtpStep::Connecting:
        return u"ao conectar ao servidor de atualização"_s;
    case FtpStep::EnteringFolder:
        return u"ao abrir a pasta de atualização no servidor"_s;
    case FtpStep::Listing:
        return u"ao listar os arquivos de atualização no servidor"_s;
    case FtpStep::AskingSize:
        return u"ao consultar o tamanho de %1 no servidor"_s.arg(file);
    case FtpStep::Downloading:
        return u"ao baixar %1"_s.arg(file);
    }
    return {};
}

// Gives the part after the colon; ftpFailure adds the full stop. Kinds without a wording of their
// own end in the general sentence at the bottom.
QString ftpReason(zu::ftp::FtpFailure failure)
{
    using zu::ftp::FtpFailure;
    switch (failure) {
    case FtpFailure::Resolve:
        return u"o nome do servidor não foi encontrado"_s;
    case FtpFailure::Connect:
        return u"o servidor não atendeu"_s;
    case FtpFailure::Login:
        return u"o servidor recusou o usuário ou a senha"_s;
    case FtpFailure::Tls:
        return u"não foi possível estabelecer a conexão segura (TLS) com o servidor"_s;
    case FtpFailure::TlsVerify:
        return u"o certificado do servidor não é confiável ou não é deste servidor"_s;
    case FtpFailure::Timeout:
        return u"o servidor não respondeu a tempo"_s;
    case FtpFailure::Stalled:
        return u"o servidor parou de responder"_s;
    case FtpFailure::NotFound:
        return u"o servidor não tem o arquivo ou a pasta, ou não permite o acesso"_s;
    case FtpFailure::TransferCut:
        return u"a transferência foi interrompida antes do fim"_s;
    case FtpFailure::LocalWrite:
        return u"não foi possível gravar o arquivo nesta pasta"_s;
    case FtpFailure::Aborted:
        return u"a conexão foi encerrada a pedido"_s;
    case FtpFailure::ResumeRefused:
        return u"o servidor não aceita continuar um download interrompido"_s;
    case FtpFailure::BadReply:
        return u"o servidor deu uma resposta inválida"_s;
    case FtpFailure::Oversized:
        return u"o servidor enviou mais dados que o tamanho do arquivo"_s;
    case FtpFailure::Other:
        break;
    }
    return u"o servidor informou um erro"_s;
}

// The server's reply when there was one, else the client's own text.
QString ftpOwnText(const zu::Error& error)
{
    // The cast gives null for an error that is not an FTP one, and a reply code of 0 counts as no
    // reply; both cases fall through to the error's message. The reply text is filled in last, so
    // a '%' in it is not read as a place marker.
    if (const auto* ftp = dynamic_cast<const zu::ftp::FtpError*>(&error); ftp && ftp->replyCode() != 0)
        return u" O servidor respondeu: %1 %2"_s.arg(ftp->replyCode()).arg(ftp->replyText().trimmed());
    // The leading space separates this from the full stop before it; a blank message adds nothing
    // at all.
    const QString text = error.message().trimmed();
    return text.isEmpty() ? QString() : u" Detalhe: %1"_s.arg(text);
}

} // namespace

QString ftpConnectionFailed(const zu::Error& error)
{
    return u"Não foi possível estabelecer conexão ftp.\r\rTENTE MAIS TARDE.\r"_s +
           ftpFailure(FtpStep::Connecting, error);
}

QString ftpFailure(FtpStep step, const zu::Error& error, const QString& file)
{
    // For a stalled download of a.rar this begins "Falha ao baixar a.rar: o servidor parou de
    // responder." The tail is appended after the markers are filled, so foreign text cannot
    // disturb them.
    return u"Falha %1: %2."_s.arg(ftpDoing(step, file), ftpReason(zu::ftp::failureOf(error))) +
           ftpOwnText(error);
}

QString productFolderMissing(const QString& folder)
{
    return u"A pasta de atualização %1 não está no servidor neste momento (o fornecedor pode estar "
           u"publicando "
           u"uma versão nova). Nada foi baixado; tente de novo em alguns instantes."_s.arg(folder);
}

QString incompleteTransfer(const QString& file, qint64 received, qint64 announced)
{
    // The numbers are turned into strings so that one arg call fills all three markers; with
    // chained calls, a name containing "%2" would swallow the byte count.
    return u"Transferência incompleta de %1: recebidos %2 de %3 bytes."_s.arg(file, QString::number(received),
                                                                              QString::number(announced));
}

QString hostileFileNames(const QStringList& files)
{
    // Shown as the server gave them, control characters made visible.
    QStringList shown;
    for (const QString& file : files) {
        // A line feed in a name becomes \x0a, two hexadecimal digits padded with a zero, so it
        // cannot break up the message; characters outside the control range pass unchanged.
        QString visible;
        for (const QChar c : file)
            visible += c.unicode() < 0x20 || c.unicode() == 0x7f
                           ? u"\\x%1"_s.arg(c.unicode(), 2, 16, QLatin1Char('0'))
                           : QString(c);
        shown << u"\""_s + visible + u"\""_s;
    }
    // Exactly one name takes the singular; any other count takes the plural, so the list is
    // expected to hold at least one.
    const QString what =
        files.size() == 1 ? u"o arquivo %1, cujo nome não pode ser gravado"_s.arg(shown.first())
                          : u"os arquivos %1, cujos nomes não podem ser gravados"_s.arg(shown.join(u", "_s));
    return u"O servidor oferece %1 nesta pasta (aponta para fora da pasta, é um nome reservado do Windows ou "
           u"do atualizador, ou tem caracteres que o Windows não aceita); nada foi baixado com esses nomes."_s
               .arg(what);
}

QString missingFromServer(const QStringList& files)
{
    return u"A versão assinada inclui %1, que o servidor não oferece; nada foi instalado. Tente de novo "
           u"mais tarde."_s.arg(files.join(u", "_s));
}

QString releaseStateUnusable(const QString& path, const zu::Error& error)
{
    return u"Não foi possível usar o registro da última versão aceita neste computador (%1). Nada foi "
           u"instalado; avise o suporte. Detalhe: %2"_s.arg(path, error.message());
}

QString digestUnchecked(const QString& file, const zu::Error& error)
{
    return u"Não foi possível conferir %1 com a lista assinada dos arquivos de atualização; ele não foi "
           u"instalado. Detalhe: %2"_s.arg(file, error.message());
}

QString notWritten(const QString& file, const zu::Error& error)
{
    return u"Não foi possível gravar %1: %2"_s.arg(file, error.message());
}

QString unpackerNotStarted(const QString& archive, const QString& systemText)
{
    return u"Não foi possível iniciar o descompactador de %1.\r\r%2"_s.arg(archive, systemText);
}

QString foreignOwnEntry(const QString& path)
{
    return u"O atualizador guarda arquivos seus em %1, mas o que está lá não foi criado por ele (um "
           u"arquivo no lugar de uma pasta, um link, uma junção ou um dispositivo). Nada foi alterado. "
           u"Remova %1 e abra o atualizador de novo."_s.arg(path);
}

QString diskFull(const QString& folder)
{
    return u"Espaço em disco insuficiente em %1. Nada foi instalado: libere espaço e tente de novo."_s.arg(
        folder);
}

QString snapshotDoesNotFit(const QString& database, const QString& where, qint64 needed, qint64 free)
{
    const auto megabytes = [](qint64 bytes) { return QString::number(double(bytes) / (1 << 20), 'f', 1); };
    return u"Espaço em disco insuficiente em %1 para a cópia de segurança do banco de dados %2: são "
           u"necessários %3 MB e há %4 MB livres. Nada foi alterado."_s.arg(
               where, database, megabytes(needed), megabytes(free));
}

QString snapshotFailed(const QString& database, const QString& systemText)
{
    return u"Não foi possível fazer a cópia de segurança do banco de dados %1; nada foi instalado.\r\r%2"_s
        .arg(database, systemText);
}

QString databaseHeld(const QString& database, const QStringList& holders)
{
    return u"O banco de dados %1 precisa ser restaurado, mas está em uso em: %2.\r\rFeche o Vostrane "
           u"nesses computadores e pressione OK para restaurá-lo."_s.arg(database, holders.join(u"; "_s));
}

QString putBackFailed(const QString& systemText)
{
    return u"Não foi possível restaurar o sistema como estava antes da atualização; o atualizador tentará "
           u"de novo ao ser aberto.\r\r%1"_s.arg(systemText);
}

QString healingFailed(const QString& systemText)
{
    return u"Uma atualização interrompida não pôde ser concluída; o atualizador tentará de novo ao ser "
           u"aberto.\r\r%1"_s.arg(systemText);
}

QString restoredNote(const QString& previousRelease, const QStringList& versions)
{
    QString to = previousRelease.isEmpty() ? u"a versão anterior"_s : u"a versão %1"_s.arg(previousRelease);
    if (!versions.isEmpty())
        to += u" (VERSAO "_s + versions.join(u", "_s) + u')';
    return u"O sistema foi restaurado como estava antes desta atualização: o programa, os arquivos e os "
           u"bancos de dados voltaram para %1."_s.arg(to);
}

QString alreadyRunning(const QString& folder)
{
    return u"A atualização já está em execução nesta pasta (%1). Aguarde o fim dela."_s.arg(folder);
}

} // namespace zu::update::texts
