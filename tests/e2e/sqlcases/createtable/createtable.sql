-- CREATE TABLE: what the interpreter refuses before the table level is
-- asked, what the table level refuses (with its own code), and tables
-- that are made.  No failure ends the run.
CREATE TABLE T1 (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(10));
-- 3: the table level refuses, and says why.
CREATE TABLE T1 (X INTEGER);
CREATE TABLE T2 (A INTEGER, B VARCHAR(5) DEFAULT 'q');
CREATE TABLE T2 (A INTEGER, FOREIGN KEY (A) REFERENCES NOSUCH (X));
-- 4: a type the table level does not make.
CREATE TABLE T2 (A NOTYPE);
CREATE TABLE T2 (A CHAR(-1));
-- 23: a default that does not fit its column.
CREATE TABLE T2 (A INTEGER NOT NULL DEFAULT NULL);
CREATE TABLE T2 (A INTEGER DEFAULT 'abc');
-- 26: no column at all.
CREATE TABLE T2 (PRIMARY KEY (A));
-- 27: the referenced columns do not match the referencing ones.
CREATE TABLE T2 (A INTEGER, B INTEGER, FOREIGN KEY (A, B) REFERENCES T1 (A));
-- 28: two primary keys, on columns or as table constraints.
CREATE TABLE T2 (A INTEGER NOT NULL PRIMARY KEY, B INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE T2 (A INTEGER NOT NULL PRIMARY KEY, PRIMARY KEY (A));
-- 79: a subquery in a CHECK.
CREATE TABLE T2 (A INTEGER CHECK (A IN (SELECT A FROM T1)));
-- A CHECK is resolved and type-checked against the new columns: 13 for
-- a name the table does not have, 20 for an aggregate or ROWNUM, 54 for
-- a parameter marker.
CREATE TABLE T2 (A INTEGER CHECK (Z > 0));
CREATE TABLE T2 (A INTEGER CHECK (SUM(A) > 0));
CREATE TABLE T2 (A INTEGER CHECK (ROWNUM > 0));
CREATE TABLE T2 (A INTEGER CHECK (A > ?));
CREATE TABLE T2 (A INTEGER CHECK (A > 'abc'));
-- Key columns: 13 for a missing one, 50 for a qualified one.
CREATE TABLE T2 (A INTEGER NOT NULL, UNIQUE (C));
CREATE TABLE T2 (A INTEGER NOT NULL, UNIQUE (T2.A));
-- None of the refused tables exists.
SELECT TABLE_NAME FROM TABLES WHERE TABLE_SCHEMA = 'ADMIN';
-- Two CHECKs are stored as one text, the OR in parentheses, and hold.
CREATE TABLE C1 (A INTEGER CHECK (A > 0), B INTEGER CHECK (B < 5 OR B > 10));
SELECT CHECKSTRING FROM SYS_TABLES WHERE TABLE_NAME = 'C1';
INSERT INTO C1 VALUES (1, 3);
INSERT INTO C1 VALUES (0, 3);
INSERT INTO C1 VALUES (1, 7);
INSERT INTO C1 VALUES (2, 11);
SELECT * FROM C1;
-- Keys and a foreign key: their checks run at commit, whose failure is
-- error 39 with the reason, and the row is rolled back.
CREATE TABLE K1 (A INTEGER NOT NULL UNIQUE, B INTEGER NOT NULL, C CHAR(3), PRIMARY KEY (B), FOREIGN KEY (B) REFERENCES T1 (A));
INSERT INTO T1 VALUES (5, NULL);
INSERT INTO K1 VALUES (1, 5, 'x');
SELECT COLUMN_NAME, NULLABLE FROM COLUMNS WHERE TABLE_NAME = 'K1';
INSERT INTO K1 VALUES (2, NULL, 'y');
INSERT INTO K1 VALUES (1, 6, 'z');
INSERT INTO K1 VALUES (3, 7, 'w');
SELECT * FROM K1;
