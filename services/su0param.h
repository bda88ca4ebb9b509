// su0param: (module under construction)
#pragma once
