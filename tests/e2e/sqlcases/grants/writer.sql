-- U2 may insert and update B (its password was asked for).
INSERT INTO T1 VALUES (2, 'two');
UPDATE T1 SET B = 'TWO';
UPDATE T1 SET A = 3;
SELECT * FROM T1;
DELETE FROM T1;
