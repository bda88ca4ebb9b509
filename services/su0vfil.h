// su0vfil: (module under construction)
#pragma once
