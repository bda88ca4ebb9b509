// int05sub: the subquery operations of JOIN, GROUP and UNION units over
// their subquery record (sql_subqinfo_t, int03gra). So far: the columns
// that the subqueries' outer references read.
#pragma once

#include "sql/int01mai.h"

struct sql_subqinfo_t;

// flags[column] := 1 for the source column of every outer reference whose
// source is the given slot of the owner's row arrays (slot k + 1 is input
// k, so the slot is the input number of an expression column). Every entry
// must be resolved; an unresolved one is an internal error.
void sql_subq_markneeded(sql_ctx_t* cd, sql_subqinfo_t* subq, int* flags, long slot);
