// mq0load: the load routine mq_load (declared in loader/mq0ctl.h), the
// data-file reader and field conversion, the row step with commit batches,
// the error limit and index merges, and the loader log.
#pragma once

#include "loader/mq0ctl.h"
