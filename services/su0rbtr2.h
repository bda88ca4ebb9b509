// su0rbtr2: (module under construction)
#pragma once
