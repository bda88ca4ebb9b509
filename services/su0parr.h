// su0parr: (module under construction)
#pragma once
