-- A catalogue whose table execucoes predates the procedures: the columns they write and the index of
-- a site by its account, added once (after execucoes.sql, which adds the table contas_sites and
-- leaves the existing table alone). The rows already there keep every value they had.
ALTER TABLE execucoes
  ADD COLUMN conta VARCHAR(128) NULL,
  ADD COLUMN origem VARCHAR(255) NULL,
  ADD COLUMN segredo CHAR(64) NULL,
  ADD COLUMN arquivo_salvo VARCHAR(255) NULL,
  ADD COLUMN restaurado TINYINT NULL,
  ADD COLUMN bytes_poupados BIGINT NULL,
  ADD KEY por_conta (conta, empresa, computador, id);
