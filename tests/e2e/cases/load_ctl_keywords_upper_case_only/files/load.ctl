load into table t (a)
