-- A parameter marker that nothing gives a type is refused at prepare
-- (54) beside an aggregate as it is alone, on an empty table and on one
-- with rows; a marker that takes its neighbour's type is prepared (55
-- when run without a value).
CREATE TABLE E (X INTEGER);
SELECT ? FROM E;
SELECT ?, COUNT(*) FROM E;
SELECT ? FROM E GROUP BY X;
SELECT COUNT(*), ? FROM E GROUP BY X ORDER BY 1;
SELECT X, ?, MAX(X) FROM E GROUP BY X HAVING COUNT(*) > 0;
SELECT DISTINCT ?, SUM(X) FROM E;
SELECT X FROM E WHERE EXISTS (SELECT ?, COUNT(*) FROM E);
SELECT X FROM E WHERE X IN (SELECT ? FROM E GROUP BY X);
SELECT ? FROM E GROUP BY X UNION SELECT X FROM E;
INSERT INTO E VALUES (1);
INSERT INTO E VALUES (1);
INSERT INTO E VALUES (2);
SELECT ?, COUNT(*) FROM E;
SELECT ? FROM E GROUP BY X;
SELECT ? + 1, COUNT(*) FROM E;
SELECT X FROM E GROUP BY X HAVING COUNT(*) = ?;
-- The database answers after them.
SELECT X, COUNT(*) FROM E GROUP BY X;
