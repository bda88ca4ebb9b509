-- One statement fails, the run goes on and ends with status 1.
CREATE TABLE T (A INTEGER);
INSERT INTO T VALUES (1);
INSERT INTO T VALUES ('one');
INSERT INTO T VALUES (2);
SELECT * FROM T;
