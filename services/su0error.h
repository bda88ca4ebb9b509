// su0error: (module under construction)
#pragma once
