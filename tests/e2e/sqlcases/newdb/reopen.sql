-- A second open upgrades the catalog: nothing is missing, so nothing is
-- added twice, and what the first runs made is still there.
SELECT COUNT(*) FROM SYS_INFO;
SELECT COUNT(*) FROM SYS_TYPES;
SELECT COUNT(*) FROM TABLES;
SELECT COUNT(*) FROM SYS_VIEWS;
SELECT * FROM KEPT;
