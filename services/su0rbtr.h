// su0rbtr: (module under construction)
#pragma once
