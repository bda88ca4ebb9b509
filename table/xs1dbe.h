// xs1dbe: the external sorter as the engine's index build reaches it.  The
// engine does not include the sorter: it calls it through an entry-point
// table (dbe_tuple_sortifc_t), which this module fills with the sorter's
// operations and registers when the table level starts the sorter (the
// creation of the sorter manager).
//
// The build's compare callback gets the two rows' first order column; the
// sort records hold the order columns first (xs1sort.h), so the adapter
// hands it field 0 of each record and breaks ties by the further order
// columns, compared as values in their directions.
#pragma once

// Registers the sorter's entry points with the engine (again is harmless).
void xs_sort_registerdbe();
