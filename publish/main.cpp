// zeltoupdate-publish: the vendor's one command that checks, signs and publishes a release to the
// update server and its scripts to the catalogue.

#include "platform/core/error.h"
#include "publish/publisher.h"
#include "publish/siteaccount.h"
#include "publish/vendorsettings.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int failure = 1;
// Returned for faults in the command line itself, found before the settings are read or a server
// is contacted.
constexpr int badUsage = 2;

const char helpText[] =
    "Uso: zeltoupdate-publish --config ARQUIVO.ini --release N --files PASTA [--scripts PASTA]\n"
    "                         [--check-against BASE.FDB] [--updater PACOTE.zip] [--dry-run]\n"
    "     zeltoupdate-publish --config ARQUIVO.ini --release N --withdraw [--dry-run]\n"
    "     zeltoupdate-publish --config ARQUIVO.ini --site-account EMPRESA [--account NOME]\n"
    "                         [--account-host MAQUINA]\n"
    "\n"
    "Publica uma versão do Tarvessimoro: confere os arquivos (nomes que as estações aceitam,\n"
    "Vostrane.rar com Vostrane.exe) e os scripts (NNNN.sql, texto de 8 bits), executa os scripts\n"
    "pendentes numa cópia do banco de referência (--check-against), assina SHA256SUMS com a chave\n"
    "secreta (minisign), envia os arquivos para uma pasta ao lado de \"tarvessimoro\" no servidor\n"
    "FTP, troca as pastas por renomeação e libera os scripts no catálogo numa só transação.\n"
    "Faz patches dos arquivos de Vostrane.rar desde as últimas versões anteriores (seção\n"
    "[deltas] da configuração), enviados com a versão na pasta deltas.\n"
    "Executar de novo depois de uma falha termina a mesma versão.\n"
    "  --config ARQUIVO    configuração do fornecedor (padrão: zeltoupdate-publish.ini)\n"
    "  --release N         número da nova versão (ex.: 2027.01.3), maior que o publicado\n"
    "  --files PASTA       exatamente os arquivos que as estações baixam\n"
    "  --scripts PASTA     scripts de atualização, um por arquivo (0001.sql, ...)\n"
    "  --check-against F   banco de referência; os scripts rodam numa cópia dele\n"
    "  --updater PACOTE    o pacote do atualizador (zeltoupdate-win32.zip), publicado\n"
    "                      com a versão na pasta zeltoupdate; as estações com a chave\n"
    "                      trocam o atualizador por ele quando é mais novo\n"
    "  --withdraw          republica a versão anterior do servidor com o número N\n"
    "  --dry-run           mostra cada passo sem alterar nada\n"
    "  --site-account E    cria no catálogo a conta própria do site da empresa E (como em [GERAL]\n"
    "                      EMPRESA do Vostrane.INI), só com os direitos dos sites, e mostra uma vez\n"
    "                      user e password embaralhados para o zeltoupdate.ini do site; a conta de\n"
    "                      [catalogue] precisa de CREATE USER (docs/vendor.md)\n"
    "  --account NOME      nome da conta (padrão: zu_ e as letras da empresa)\n"
    "  --account-host M    de onde o site se conecta (padrão: %)\n"
    "Senhas nunca na linha de comando: ficam em arquivos indicados na configuração; a senha da\n"
    "chave secreta, sem arquivo, é pedida no terminal.\n"
    "Saída: 0 publicado, 1 falha (nada publicado numa falha das conferências), 2 uso incorreto.\n"
    "\n"
    "Usage: the same options. Publishes a Tarvessimoro release: checks the files (names the sites\n"
    "accept, Vostrane.rar holding Vostrane.exe) and the scripts (NNNN.sql, 8-bit text), runs the\n"
    "pending scripts on a copy of the reference database (--check-against), signs SHA256SUMS with\n"
    "the minisign secret key, uploads the files to a folder beside \"tarvessimoro\" on the FTP\n"
    "server, switches the folders by renaming them and releases the scripts in the catalogue in one\n"
    "transaction, with patches of the files of Vostrane.rar from the last earlier releases (the\n"
    "settings' [deltas]) in the folder deltas. Running it again after a failure finishes the same\n"
    "release. --withdraw publishes\n"
    "the server's previous release again under number N; --updater PACKAGE.zip publishes the\n"
    "updater's own package with the release (folder zeltoupdate), which the sites with the key take\n"
    "when it is newer; --dry-run shows every step and changes nothing. --site-account makes a site's\n"
    "own catalogue account with only the sites' rights and prints its user and password, scrambled,\n"
    "once, for that site's zeltoupdate.ini.\n"
    "Passwords never go on the command line: they live in files named by the settings;\n"
    "without one, the secret key's password is asked on the terminal.\n"
    "Exit codes: 0 published, 1 failure (nothing published when a check fails), 2 bad usage.\n";

// Flushes after each line, so that the line is out before the next step starts, also when the
// output goes to a pipe, and before the process stops itself in the progress callback of main.
void printLine(FILE* stream, const QString& text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Returns the exit code so that main can print the reason and leave in one statement.
int usage(const QString& reason)
{
    printLine(stderr,
              QStringLiteral("zeltoupdate-publish: %1 (--help mostra o uso / shows the usage)").arg(reason));
    return badUsage;
}

// Reads the secret key's password from the terminal, without echo.
QByteArray askPassword()
{
#ifdef Q_OS_UNIX
    // Opens the controlling terminal and not stdin, so the question works while the standard
    // streams are redirected. Without a terminal the error names the setting that replaces the
    // question.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0)
        throw zu::Error(QStringLiteral("A chave secreta tem senha e não há terminal para pedi-la: indique "
                                       "[signing] password_file na configuração"));
    termios saved{};
    tcgetattr(tty, &saved);
    // Changes a copy, because the untouched settings are needed to put the terminal back.
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also throws away input typed before the prompt, which would otherwise be read as
    // the start of the password.
    tcsetattr(tty, TCSAFLUSH, &quiet);
    const char prompt[] = "Senha da chave secreta: ";
    // The size less one leaves out the literal's closing zero byte.
    [[maybe_unused]] const auto written = write(tty, prompt, sizeof prompt - 1);
    QByteArray password;
    char c = 0;
    // Reads byte by byte up to Enter, which is not part of the result. The end of input or a
    // failed read ends the loop as well, so the password can come back short or empty.
    while (read(tty, &c, 1) == 1 && c != '\n' && c != '\r')
        password += c;
    // Has to run before the function returns: the setting belongs to the terminal, not to this
    // process, and the shell would go on without echo.
    tcsetattr(tty, TCSAFLUSH, &saved);
    // The user's own Enter was not echoed, so the next message would stand on the prompt's line
    // without this.
    [[maybe_unused]] const auto newline = write(tty, "\n", 1);
    close(tty);
    return password;
#else
    throw zu::Error(QStringLiteral("Indique [signing] password_file na configuração"));
#endif
}

} // namespace

// Reads the options into either a site account request or a publish request, refuses combinations
// that do not belong together, and then runs one of the two. A zu::Error from either ends as its
// message on stderr and exit code 1.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);

    QString config = QStringLiteral("zeltoupdate-publish.ini");
    zu::publish::PublishRequest request;
    std::optional<zu::publish::SiteAccountRequest> siteAccount;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A reference to the option's own element: it still names the option after value() has
        // moved i on to the next argument, which the comparisons and messages below rely on.
        const QString& arg = args[i];
        // Takes the next argument and moves i past it, so call it once per option. An argument
        // that starts with "--" is not taken as a value: "--files --dry-run" reports that --files
        // lacks one instead of using "--dry-run" as a folder. A value with a single dash is
        // accepted.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size() || args[i + 1].startsWith(u"--"))
                return std::nullopt;
            return args[++i];
        };
        std::optional<QString> v;
        // Acts as soon as it is reached, so the options after it are not looked at, while a fault
        // before it is reported first.
        if (arg == u"--help" || arg == u"-h") {
            std::fputs(helpText, stdout);
            return 0;
        } else if (arg == u"--dry-run") {
            request.dryRun = true;
        } else if (arg == u"--withdraw") {
            request.withdraw = true;
        } else if (arg == u"--site-account" || arg == u"--account" || arg == u"--account-host") {
            if (!(v = value()))
                return usage(QStringLiteral("%1 precisa de um valor").arg(arg));
            // Any of the three options creates the request, in whatever order they come. That lets
            // the check after the loop notice --account or --account-host given without a company.
            if (!siteAccount)
                siteAccount.emplace();
            if (arg == u"--site-account")
                siteAccount->company = *v;
            else if (arg == u"--account")
                siteAccount->user = *v;
            else
                siteAccount->host = *v;
        } else if (arg == u"--config" || arg == u"--release" || arg == u"--files" || arg == u"--scripts" ||
                   arg == u"--check-against" || arg == u"--updater") {
            if (!(v = value()))
                return usage(QStringLiteral("%1 precisa de um valor").arg(arg));
            // An option given twice keeps its last value. The final else stands for
            // --check-against, so an option added to the condition above needs a branch of its own
            // before it.
            if (arg == u"--config")
                config = *v;
            else if (arg == u"--release")
                request.release = *v;
            else if (arg == u"--files")
                request.releaseFolder = *v;
            else if (arg == u"--scripts")
                request.scriptsFolder = *v;
            else if (arg == u"--updater")
                request.updaterPackage = *v;
            else
                request.referenceDatabase = *v;
        } else if (arg.contains(QStringLiteral("password"), Qt::CaseInsensitive) ||
                   arg.contains(QStringLiteral("senha"), Qt::CaseInsensitive)) {
            // Comes before the branch for unknown options because that one prints the argument:
            // "--password=abc" would otherwise be repeated on the terminal. The text of this
            // refusal leaves the argument out.
            return usage(
                QStringLiteral("senhas não vão na linha de comando; indique um arquivo na configuração"));
        } else {
            return usage(QStringLiteral("opção desconhecida: %1").arg(arg));
        }
    }
    // Making an account is a job of its own and ends inside this block. Of the other options only
    // --config goes with it; the release options are refused rather than ignored.
    if (siteAccount) {
        if (siteAccount->company.isEmpty())
            return usage(QStringLiteral("--account e --account-host vão com --site-account"));
        if (!request.release.isEmpty() || request.withdraw || request.dryRun ||
            !request.releaseFolder.isEmpty() || !request.scriptsFolder.isEmpty() ||
            !request.referenceDatabase.isEmpty() || !request.updaterPackage.isEmpty())
            return usage(QStringLiteral("--site-account não vai com as opções de uma publicação"));
        try {
            // The settings are read inside the try, so a zu::Error about them gives exit code 1
            // and not the code for bad usage.
            const zu::publish::SiteAccount account =
                zu::publish::createSiteAccount(zu::publish::readVendorSettings(config), *siteAccount);
            printLine(stdout, QStringLiteral("Conta %1@%2 criada no catálogo para a empresa \"%3\". Para o "
                                             "zeltoupdate.ini desse site (a senha não fica guardada em lugar "
                                             "nenhum):")
                                  .arg(account.user, account.host, siteAccount->company.trimmed()));
            // Goes to stdout after the explanation, ready to be copied into the site's file. The
            // program keeps no copy, so these lines cannot be shown a second time.
            std::fputs(zu::publish::siteSettingsLines(account).toUtf8().constData(), stdout);
            return 0;
        } catch (const zu::Error& e) {
            printLine(stderr, e.message());
            return failure;
        }
    }
    if (request.release.isEmpty())
        return usage(QStringLiteral("falta --release"));
    // A withdrawal takes its files from the server, so a local folder beside it would be
    // ambiguous. These combinations are settled here, before the settings are read.
    if (request.withdraw && (!request.releaseFolder.isEmpty() || !request.scriptsFolder.isEmpty()))
        return usage(
            QStringLiteral("--withdraw republica os arquivos do servidor: sem --files nem --scripts"));
    if (request.withdraw && !request.updaterPackage.isEmpty())
        return usage(QStringLiteral("--withdraw não publica um atualizador: sem --updater"));
    if (!request.withdraw && request.releaseFolder.isEmpty())
        return usage(QStringLiteral("falta --files"));

    try {
        const zu::publish::VendorSettings settings = zu::publish::readVendorSettings(config);
        // For the tests of a publication cut short: once the first line that holds this text is
        // printed, the process stops itself, so that a test can kill it at exactly that point of
        // the run (or let it go on) whatever the machine's load.
        QString stopAfter = qEnvironmentVariable("ZELTO_PUBLISH_STOP_AFTER");
        // Captures stopAfter by reference because it clears it, so the process stops once even if
        // later lines hold the text too. With "Trocando as pastas" it stops when switchFolders has
        // announced itself and has not yet touched a folder. An empty or unset variable turns this
        // off.
        const auto progress = [&stopAfter](const QString& line) {
            printLine(stdout, line);
#ifdef Q_OS_UNIX
            if (!stopAfter.isEmpty() && line.contains(stopAfter)) {
                stopAfter.clear();
                std::raise(SIGSTOP);
            }
#endif
        };
        // The callback refers to stopAfter, which therefore has to outlive the publisher.
        // askPassword is handed over uncalled: the publisher asks only when the key needs a
        // password and no file is set for it.
        zu::publish::Publisher publisher(settings, progress, askPassword);
        publisher.publish(request);
        return 0;
    } catch (const zu::Error& e) {
        printLine(stderr, e.message());
        return failure;
    }
}
