// su0gtopt: (module under construction)
#pragma once
