-- An UPDATE changes each row it selects once, wherever the new values
-- sort: keys moved forward and backward, far and by one place, through
-- the primary key and through a secondary index, on tables of many
-- leaves; a unique key is judged on the statement's end state.  D holds
-- 0 to 49; the tables are filled from its cross product.
CREATE TABLE D (N INTEGER NOT NULL PRIMARY KEY);
INSERT INTO D VALUES (0);
INSERT INTO D VALUES (1);
INSERT INTO D VALUES (2);
INSERT INTO D VALUES (3);
INSERT INTO D VALUES (4);
INSERT INTO D VALUES (5);
INSERT INTO D VALUES (6);
INSERT INTO D VALUES (7);
INSERT INTO D VALUES (8);
INSERT INTO D VALUES (9);
INSERT INTO D VALUES (10);
INSERT INTO D VALUES (11);
INSERT INTO D VALUES (12);
INSERT INTO D VALUES (13);
INSERT INTO D VALUES (14);
INSERT INTO D VALUES (15);
INSERT INTO D VALUES (16);
INSERT INTO D VALUES (17);
INSERT INTO D VALUES (18);
INSERT INTO D VALUES (19);
INSERT INTO D VALUES (20);
INSERT INTO D VALUES (21);
INSERT INTO D VALUES (22);
INSERT INTO D VALUES (23);
INSERT INTO D VALUES (24);
INSERT INTO D VALUES (25);
INSERT INTO D VALUES (26);
INSERT INTO D VALUES (27);
INSERT INTO D VALUES (28);
INSERT INTO D VALUES (29);
INSERT INTO D VALUES (30);
INSERT INTO D VALUES (31);
INSERT INTO D VALUES (32);
INSERT INTO D VALUES (33);
INSERT INTO D VALUES (34);
INSERT INTO D VALUES (35);
INSERT INTO D VALUES (36);
INSERT INTO D VALUES (37);
INSERT INTO D VALUES (38);
INSERT INTO D VALUES (39);
INSERT INTO D VALUES (40);
INSERT INTO D VALUES (41);
INSERT INTO D VALUES (42);
INSERT INTO D VALUES (43);
INSERT INTO D VALUES (44);
INSERT INTO D VALUES (45);
INSERT INTO D VALUES (46);
INSERT INTO D VALUES (47);
INSERT INTO D VALUES (48);
INSERT INTO D VALUES (49);
CREATE TABLE H (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, P VARCHAR(80));
INSERT INTO H SELECT A.N * 50 + B.N, A.N * 50 + B.N, 'padding for many leaves ' || 'padding padding padding padding padding' FROM D A, D B WHERE A.N < 40;
-- Through the primary key: forward to twice the key and home again,
-- forward by less than the rows span, by one place and back, far
-- forward, far back past the start, and home.
UPDATE H SET ID = ID * 2 + 5000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V - V), MAX(ID - V - V) FROM H;
UPDATE H SET ID = V;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID + 2000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID + 1;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID - 1;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID + 1000000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID - 3000000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = ID + 1998000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
-- Part of the rows, selected by a key range their new values stay in.
UPDATE H SET ID = ID + 600 WHERE ID >= 1500;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H WHERE ID >= 1500;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
UPDATE H SET ID = V;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
SELECT ID, V FROM H WHERE ID < 2 OR ID > 1997;
-- Through a secondary index on V: far forward, far back, forward out
-- of the range read, by one place, by less than the rows span.
CREATE INDEX HV ON H (V);
UPDATE H SET V = V + 1000000 WHERE V >= 0;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V >= 0;
UPDATE H SET V = V - 3000000 WHERE V >= 1000000;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V < 0;
UPDATE H SET V = V + 2000001 WHERE V < 0;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V >= 0;
UPDATE H SET V = V + 1 WHERE V >= 1;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V >= 0;
UPDATE H SET V = V + 2000 WHERE V >= 2;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V >= 0;
SELECT ID, V FROM H WHERE V < 2004 OR V > 3999;
-- A DELETE through the index of the moved values.
DELETE FROM H WHERE V >= 3002;
SELECT COUNT(*), MIN(V), MAX(V), MIN(V - ID), MAX(V - ID) FROM H WHERE V >= 0;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(ID - V), MAX(ID - V) FROM H;
-- Unique keys: values swapped among the rows end unique and pass; a
-- move onto a value that no row gives up fails and changes nothing;
-- every value moved by one passes.
CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, W INTEGER);
INSERT INTO U SELECT A.N * 50 + B.N + 1, A.N * 50 + B.N + 1 FROM D A, D B WHERE A.N < 20;
CREATE UNIQUE INDEX UW ON U (W);
UPDATE U SET ID = 1001 - ID;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
UPDATE U SET W = 1001 - W WHERE W >= 1;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
UPDATE U SET ID = ID + 1 WHERE ID < 1000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
UPDATE U SET W = W + 1 WHERE W < 1000;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
UPDATE U SET ID = ID + 1;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
UPDATE U SET W = W + 1 WHERE W >= 1;
SELECT COUNT(*), MIN(ID), MAX(ID), MIN(W), MAX(W), MIN(ID + W), MAX(ID + W), MIN(ID - W), MAX(ID - W) FROM U;
-- A key that is the whole row: the version a move writes and the delete
-- mark of the row that gives the value up are the same key value of the
-- same statement.
CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY);
INSERT INTO S SELECT A.N * 50 + B.N FROM D A, D B WHERE A.N < 20;
UPDATE S SET ID = ID + 1;
SELECT COUNT(*), MIN(ID), MAX(ID) FROM S;
UPDATE S SET ID = 1001 - ID;
SELECT COUNT(*), MIN(ID), MAX(ID) FROM S;
UPDATE S SET ID = ID - 1;
SELECT COUNT(*), MIN(ID), MAX(ID), SUM(ID) FROM S;
