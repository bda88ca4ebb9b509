-- Views (the interpreter's warnings are on in tavro.ini).
CREATE TABLE T1 (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(10));
CREATE TABLE T2 (A INTEGER, C INTEGER);
INSERT INTO T1 VALUES (1, 'one');
INSERT INTO T2 VALUES (1, 10);
INSERT INTO T2 VALUES (2, 20);
-- 33: a column list of the wrong length.
CREATE VIEW V1 (X, Y) AS SELECT A, B, A FROM T1;
CREATE VIEW V1 (X) AS SELECT A, B FROM T1;
CREATE VIEW V1 (X, Y) AS SELECT A, B FROM T1;
-- 22: a view over a set operation is made after the warning.
CREATE VIEW VU AS SELECT A FROM T1 UNION SELECT A FROM T2;
SELECT * FROM VU;
CREATE VIEW VJ AS SELECT T1.A, T1.B, T2.C FROM T1, T2 WHERE T1.A = T2.A;
-- 10: the name is taken; 13: the query names a column of no table.
CREATE VIEW V1 AS SELECT A FROM T1;
CREATE VIEW T1 AS SELECT A FROM T1;
CREATE VIEW V9 AS SELECT Q FROM T1;
SELECT * FROM VJ;
-- A view over one table is updatable, a view over a join is not (17).
INSERT INTO V1 VALUES (2, 'two');
UPDATE V1 SET Y = 'TWO' WHERE X = 2;
INSERT INTO VJ VALUES (3, 'three', 30);
UPDATE VJ SET C = 0;
DELETE FROM VJ;
SELECT * FROM V1;
SELECT * FROM T1;
