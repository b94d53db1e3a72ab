-- The sites' only way to write a report. The procedures run with their definer's rights (SQL
-- SECURITY DEFINER): a sites' account holds EXECUTE on execucao_inicio, execucao_fim and
-- execucao_bloqueada and no right on the table, so nothing it sends can reach another row. They cut
-- every text to its column whatever the updater did, cap the runs of one site identity, and record
-- the calling account (SESSION_USER(); CURRENT_USER() here would name the definer): its user name,
-- which with the declared company and computer makes a site, and the host it called from.
-- Run by the vendor's administrator in the database mssistema, after execucoes.sql. Dropping a
-- procedure drops its grants: give them again after replacing one.
DELIMITER //

-- Writes one new row for the caller, at most 30 per hour for one site identity (account, company
-- and computer); the count and the insert happen under a lock of that identity, so that parallel
-- calls cannot slip past the cap together.
CREATE PROCEDURE execucao_registra(
    IN p_empresa MEDIUMTEXT, IN p_computador MEDIUMTEXT, IN p_versao_atualizador MEDIUMTEXT,
    IN p_programa MEDIUMTEXT, IN p_resultado VARCHAR(16), IN p_segredo CHAR(64),
    IN p_script_versao MEDIUMTEXT, IN p_script_banco MEDIUMTEXT, IN p_mensagem MEDIUMTEXT,
    IN p_arquivo_salvo MEDIUMTEXT, OUT p_id BIGINT UNSIGNED)
  MODIFIES SQL DATA
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_empresa VARCHAR(120) DEFAULT LEFT(COALESCE(p_empresa, ''), 120);
  DECLARE v_computador VARCHAR(64) DEFAULT LEFT(COALESCE(p_computador, ''), 64);
  DECLARE v_sessao VARCHAR(400) DEFAULT SESSION_USER();
  DECLARE v_origem VARCHAR(255) DEFAULT LEFT(SUBSTRING_INDEX(v_sessao, '@', -1), 255);
  DECLARE v_conta VARCHAR(128) DEFAULT LEFT(LEFT(v_sessao,
      CHAR_LENGTH(v_sessao) - CHAR_LENGTH(SUBSTRING_INDEX(v_sessao, '@', -1)) - 1), 128);
  DECLARE v_recentes INT DEFAULT 0;
  DECLARE v_trava VARCHAR(64) DEFAULT CONCAT('execucoes_',
      SHA1(CONCAT_WS(CHAR(31), v_conta, LOWER(v_empresa), LOWER(v_computador))));
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    DO RELEASE_LOCK(v_trava);
    RESIGNAL;
  END;

  IF COALESCE(GET_LOCK(v_trava, 2), 0) <> 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'execucoes: outra chamada deste site em andamento';
  END IF;
  SELECT COUNT(*) INTO v_recentes FROM (
      SELECT inicio FROM execucoes
       WHERE conta = v_conta AND empresa = v_empresa AND computador = v_computador
       ORDER BY id DESC LIMIT 30) AS ultimas
   WHERE ultimas.inicio > NOW() - INTERVAL 1 HOUR;
  IF v_recentes >= 30 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'execucoes: limite de 30 execuções por hora deste site';
  END IF;
  INSERT INTO execucoes (empresa, computador, inicio, fim, versao_atualizador, programa_antes,
                         resultado, script_versao, script_banco, mensagem, conta, origem, segredo,
                         arquivo_salvo)
  VALUES (v_empresa, v_computador, NOW(), IF(p_resultado = 'bloqueado', NOW(), NULL),
          LEFT(COALESCE(p_versao_atualizador, ''), 40), LEFT(COALESCE(p_programa, ''), 80),
          p_resultado, NULLIF(LEFT(p_script_versao, 10), ''), NULLIF(LEFT(p_script_banco, 300), ''),
          NULLIF(LEFT(p_mensagem, 2000), ''), v_conta, v_origem, p_segredo,
          NULLIF(LEFT(p_arquivo_salvo, 255), ''));
  SET p_id = LAST_INSERT_ID();
  DO RELEASE_LOCK(v_trava);
END//

-- A run starts: its row reads "interrompido" until execucao_fim completes it. The secret is the
-- run's own (random, at least 32 characters); only its SHA-256 is kept.
CREATE PROCEDURE execucao_inicio(
    IN p_empresa MEDIUMTEXT, IN p_computador MEDIUMTEXT, IN p_versao_atualizador MEDIUMTEXT,
    IN p_programa_antes MEDIUMTEXT, IN p_segredo MEDIUMTEXT, OUT p_id BIGINT UNSIGNED)
  MODIFIES SQL DATA
  SQL SECURITY DEFINER
BEGIN
  IF p_segredo IS NULL OR CHAR_LENGTH(p_segredo) < 32 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'execucao_inicio: segredo com menos de 32 caracteres';
  END IF;
  CALL execucao_registra(p_empresa, p_computador, p_versao_atualizador, p_programa_antes,
                         'interrompido', SHA2(p_segredo, 256), NULL, NULL, NULL, NULL, p_id);
END//

-- A run ends: completes the row of that id only when the secret is the one it started with, the
-- caller the account that started it, and the row not complete yet. A run that replaced the updater
-- is completed by the new one, handed the id and the secret.
CREATE PROCEDURE execucao_fim(
    IN p_id BIGINT UNSIGNED, IN p_segredo MEDIUMTEXT, IN p_resultado MEDIUMTEXT,
    IN p_programa_depois MEDIUMTEXT, IN p_liberacao MEDIUMTEXT, IN p_arquivos BIGINT,
    IN p_bytes BIGINT, IN p_milissegundos BIGINT, IN p_bancos MEDIUMTEXT,
    IN p_script_versao MEDIUMTEXT, IN p_script_banco MEDIUMTEXT, IN p_mensagem MEDIUMTEXT,
    IN p_atualizador_depois MEDIUMTEXT, IN p_atualizador_recusado MEDIUMTEXT,
    IN p_atualizador_motivo MEDIUMTEXT, IN p_restaurado TINYINT, IN p_bytes_poupados BIGINT)
  MODIFIES SQL DATA
  SQL SECURITY DEFINER
BEGIN
  IF p_resultado IS NULL OR
     p_resultado NOT IN ('sucesso', 'falha', 'erro_script', 'sem_conexao', 'interrompido') THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'execucao_fim: resultado desconhecido';
  END IF;
  UPDATE execucoes
     SET fim = NOW(), resultado = p_resultado,
         programa_depois = NULLIF(LEFT(p_programa_depois, 80), ''),
         liberacao = NULLIF(LEFT(p_liberacao, 40), ''),
         arquivos = LEAST(GREATEST(COALESCE(p_arquivos, 0), 0), 2147483647),
         bytes = GREATEST(COALESCE(p_bytes, 0), 0),
         milissegundos = GREATEST(COALESCE(p_milissegundos, 0), 0),
         -- A list cut short would no longer be JSON: one too long is dropped whole.
         bancos = IF(CHAR_LENGTH(p_bancos) <= 4000 AND JSON_VALID(p_bancos), p_bancos, NULL),
         script_versao = NULLIF(LEFT(p_script_versao, 10), ''),
         script_banco = NULLIF(LEFT(p_script_banco, 300), ''),
         mensagem = NULLIF(LEFT(p_mensagem, 2000), ''),
         atualizador_depois = NULLIF(LEFT(p_atualizador_depois, 40), ''),
         atualizador_recusado = NULLIF(LEFT(p_atualizador_recusado, 40), ''),
         atualizador_motivo = NULLIF(LEFT(p_atualizador_motivo, 300), ''),
         restaurado = IF(p_restaurado = 1, 1, NULL),
         bytes_poupados = p_bytes_poupados
   WHERE id = p_id AND fim IS NULL AND segredo = SHA2(p_segredo, 256)
     AND conta = LEFT(LEFT(SESSION_USER(), CHAR_LENGTH(SESSION_USER()) -
                                           CHAR_LENGTH(SUBSTRING_INDEX(SESSION_USER(), '@', -1)) - 1), 128);
  IF ROW_COUNT() = 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'execucao_fim: nenhuma execução aberta com esse id e segredo';
  END IF;
END//

-- A start held at the saved-script notice: one complete row "bloqueado" with the failing script's
-- version, database and the engine's message, and the saved file's name.
CREATE PROCEDURE execucao_bloqueada(
    IN p_empresa MEDIUMTEXT, IN p_computador MEDIUMTEXT, IN p_versao_atualizador MEDIUMTEXT,
    IN p_programa MEDIUMTEXT, IN p_script_versao MEDIUMTEXT, IN p_script_banco MEDIUMTEXT,
    IN p_mensagem MEDIUMTEXT, IN p_arquivo_salvo MEDIUMTEXT)
  MODIFIES SQL DATA
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_id BIGINT UNSIGNED;
  CALL execucao_registra(p_empresa, p_computador, p_versao_atualizador, p_programa, 'bloqueado',
                         NULL, p_script_versao, p_script_banco, p_mensagem, p_arquivo_salvo, v_id);
END//

DELIMITER ;
