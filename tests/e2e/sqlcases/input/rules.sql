-- A comment line before the first statement.

INSERT INTO Q VALUES (1, 'a ";" inside quotes at the end of a line;
goes on');
INSERT INTO Q VALUES (2, 'it''s -- no comment;');   -- a comment after the ";"
INSERT INTO Q
  -- a comment line inside a statement, a ";" at its end;
  VALUES (3, 'three') ;  
INSERT INTO "Q" VALUES (4, 'a "quoted; name";');
SELECT A FROM Q WHERE A = 1; SELECT B FROM Q;

   -- Blank and comment lines before a statement are dropped, so the
   -- syntax error below is on the statement's line 3.

SELECT A
FROM Q
WHERE A = = 1;
;
SELECT * FROM Q
