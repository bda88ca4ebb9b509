// su0bstre: (module under construction)
#pragma once
