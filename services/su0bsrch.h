// su0bsrch: (module under construction)
#pragma once
