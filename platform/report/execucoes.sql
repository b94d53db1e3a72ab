-- One row per run of the updater at a site: written when the run starts (resultado 'interrompido',
-- fim NULL) and completed when it ends, both through the procedures of procedures.sql only.
CREATE TABLE IF NOT EXISTS execucoes (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  empresa VARCHAR(120) NOT NULL DEFAULT '',       -- [GERAL] EMPRESA of Vostrane.INI
  computador VARCHAR(64) NOT NULL,                -- the computer's name
  inicio DATETIME NOT NULL,
  fim DATETIME NULL,                              -- NULL: the run never ended
  versao_atualizador VARCHAR(40) NOT NULL,
  programa_antes VARCHAR(80) NOT NULL DEFAULT '', -- 'versão 2025.2.0.14' or 'sha256:<hex>'
  programa_depois VARCHAR(80) NULL,
  liberacao VARCHAR(40) NULL,                     -- the signed release accepted
  arquivos INT NOT NULL DEFAULT 0,                -- files fetched
  bytes BIGINT NOT NULL DEFAULT 0,
  milissegundos BIGINT NOT NULL DEFAULT 0,
  bancos TEXT NULL,                               -- JSON: [{"banco", "antes", "depois"}, ...]
  resultado VARCHAR(16) NOT NULL,                 -- sucesso, falha, erro_script, sem_conexao,
                                                  -- interrompido, bloqueado
  script_versao VARCHAR(10) NULL,                 -- the failing script
  script_banco VARCHAR(300) NULL,
  mensagem TEXT NULL,                             -- why: the engine's or the run's own text,
                                                  -- at most 2,000 characters
  atualizador_depois VARCHAR(40) NULL,            -- the updater version the run replaced it with
  atualizador_recusado VARCHAR(40) NULL,          -- a newer updater the run did not take
  atualizador_motivo VARCHAR(300) NULL,           -- why not
  conta VARCHAR(128) NULL,                        -- the calling account: SESSION_USER() before
  origem VARCHAR(255) NULL,                       -- its '@', and the host it called from
  segredo CHAR(64) NULL,                          -- SHA-256 (hex) of the run's own secret
  arquivo_salvo VARCHAR(255) NULL,                -- bloqueado: the saved script's file name
  restaurado TINYINT NULL,                        -- 1: a failing script, and the site put back as it was
  bytes_poupados BIGINT NULL,                     -- the program by patches: what the archive would
                                                  -- have taken more; 0 or less: the patches failed
  -- The fleet page: the latest run of every site, and the first success of each site per release.
  KEY por_site (empresa, computador, id),
  KEY sucessos_por_liberacao (resultado, liberacao, empresa, computador, fim),
  -- A site is its account, company and computer: its latest run, and its runs of the last hour.
  KEY por_conta (conta, empresa, computador, id)
) CHARACTER SET utf8mb4;

-- The company each site's own catalogue account was made for (zeltoupdate-publish --site-account):
-- the fleet page checks a report's declared company against it.
CREATE TABLE IF NOT EXISTS contas_sites (
  conta VARCHAR(128) NOT NULL PRIMARY KEY,        -- the account's user name
  empresa VARCHAR(120) NOT NULL,
  criada DATETIME NOT NULL
) CHARACTER SET utf8mb4;
