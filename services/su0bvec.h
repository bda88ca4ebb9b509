// su0bvec: (module under construction)
#pragma once
