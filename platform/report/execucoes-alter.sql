-- A catalogue whose table execucoes predates the procedures: the columns they write, added once
-- (after execucoes.sql, which adds the table contas_sites and leaves the existing table alone).
ALTER TABLE execucoes
  ADD COLUMN conta VARCHAR(300) NULL,
  ADD COLUMN segredo CHAR(64) NULL,
  ADD COLUMN arquivo_salvo VARCHAR(255) NULL;
