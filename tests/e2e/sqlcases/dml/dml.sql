-- INSERT, UPDATE and DELETE: refusals at prepare and at execute; a
-- failed statement leaves the tables as they were.
CREATE TABLE T1 (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(10), C INTEGER NOT NULL);
CREATE TABLE T2 (A INTEGER, B VARCHAR(10));
CREATE TABLE T3 (A INTEGER CHECK (A < 3));
INSERT INTO T1 VALUES (1, 'one', 10);
INSERT INTO T1 (C, A) VALUES (20, 2);
INSERT INTO T1 (A, B, C) VALUES (3, 'three', 30);
INSERT INTO T1 VALUES (4, 'four', 40);
-- 6: a value that does not convert, NULL for a NOT NULL column.
INSERT INTO T1 VALUES ('x', 'five', 50);
INSERT INTO T1 VALUES (5, 'five', NULL);
INSERT INTO T1 (A, B) VALUES (5, 'five');
-- 13: no such column; 65: a pseudo column named in the list.
INSERT INTO T1 (A, Q) VALUES (5, 1);
INSERT INTO T1 (A, ROWID, C) VALUES (5, 'x', 50);
UPDATE T1 SET ROWVER = 'x';
-- 24: too few or too many values, a list of another length.
INSERT INTO T1 VALUES (5, 'five');
INSERT INTO T1 VALUES (5, 'five', 50, 60);
INSERT INTO T1 (A, C) VALUES (5);
-- 25: a column named twice.
INSERT INTO T1 (A, C, A) VALUES (5, 50, 6);
-- 85: a source query of another width; 60: the source reads the target.
INSERT INTO T2 SELECT A FROM T1;
INSERT INTO T2 SELECT A, B, C FROM T1;
INSERT INTO T1 SELECT A + 10, B, C FROM T1;
INSERT INTO T2 SELECT A, B FROM T1 WHERE A < 3;
-- The third row breaks T3's CHECK: T3 stays empty.
INSERT INTO T3 SELECT A FROM T1;
SELECT COUNT(*) FROM T3;
-- 61, 62: a subquery that reads the UPDATE or DELETE table.
UPDATE T1 SET C = 0 WHERE A IN (SELECT A FROM T1);
DELETE FROM T1 WHERE A IN (SELECT A FROM T1);
-- 6: NULL for a NOT NULL column; 13: no such column; 34: a value of
-- another type; 15: the second row divides by zero, so no row changes.
UPDATE T1 SET C = NULL;
UPDATE T1 SET Q = 1;
UPDATE T1 SET C = 'abc';
UPDATE T1 SET C = 10 / (A - 2);
SELECT A, C FROM T1;
-- UPDATE ... CHECK: 19 when a new row breaks it; the condition is
-- resolved with the SET list even when the first item sets NULL.
UPDATE T1 SET C = C + 5 CHECK (C < 40);
UPDATE T1 SET B = NULL CHECK (Q > 0);
UPDATE T1 SET B = NULL, C = C + 1 CHECK (C < 50);
SELECT * FROM T1;
-- 52: WHERE CURRENT OF names no cursor.
UPDATE T1 SET C = 1 WHERE CURRENT OF CUR1;
DELETE FROM T1 WHERE CURRENT OF CUR1;
-- 55: a parameter marker that nothing sets.
SELECT A FROM T1 WHERE A = ?;
DELETE FROM T1 WHERE A = ?;
-- A row's arithmetic error ends the SELECT after the rows before it;
-- the next statement runs.
SELECT A, 100 / (A - 3) FROM T1;
DELETE FROM T1 WHERE A > 2;
SELECT * FROM T1;
SELECT * FROM T2;
