// ssqmem: (module under construction)
#pragma once
