// su0svfil: (module under construction)
#pragma once
