-- Every right a site's catalogue account needs, and no other: the scripts and the FTP password to
-- read, its own run's report to write through the procedures. 'sites'@'%' stands for the account:
-- the one every site shares, or a site's own (zeltoupdate-publish --site-account).
GRANT SELECT ON mssistema.scripts TO 'sites'@'%';
GRANT SELECT ON mssistema.principal TO 'sites'@'%';
GRANT EXECUTE ON PROCEDURE mssistema.execucao_inicio TO 'sites'@'%';
GRANT EXECUTE ON PROCEDURE mssistema.execucao_fim TO 'sites'@'%';
GRANT EXECUTE ON PROCEDURE mssistema.execucao_bloqueada TO 'sites'@'%';
