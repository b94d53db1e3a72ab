#include "update/operatortexts.h"

#include "platform/core/error.h"
#include "platform/ftp/ftpclient.h"

using namespace Qt::Literals::StringLiterals;

namespace zu::update::texts {

namespace {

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
    if (const auto* ftp = dynamic_cast<const zu::ftp::FtpError*>(&error); ftp && ftp->replyCode() != 0)
        return u" O servidor respondeu: %1 %2"_s.arg(ftp->replyCode()).arg(ftp->replyText().trimmed());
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
    return u"Transferência incompleta de %1: recebidos %2 de %3 bytes."_s.arg(file, QString::number(received),
                                                                              QString::number(announced));
}

QString hostileFileNames(const QStringList& files)
{
    // Shown as the server gave them, control characters made visible.
    QStringList shown;
    for (const QString& file : files) {
        QString visible;
        for (const QChar c : file)
            visible += c.unicode() < 0x20 || c.unicode() == 0x7f
                           ? u"\\x%1"_s.arg(c.unicode(), 2, 16, QLatin1Char('0'))
                           : QString(c);
        shown << u"\""_s + visible + u"\""_s;
    }
    const QString what =
        files.size() == 1 ? u"o arquivo %1, cujo nome não pode ser gravado"_s.arg(shown.first())
                          : u"os arquivos %1, cujos nomes não podem ser gravados"_s.arg(shown.join(u", "_s));
    return u"O servidor oferece %1 nesta pasta (aponta para fora da pasta, é um nome reservado do Windows ou "
           u"do atualizador, ou tem caracteres que o Windows não aceita); nada foi baixado com esses nomes."_s
               .arg(what);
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

} // namespace zu::update::texts
