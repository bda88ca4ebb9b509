// su0vmem: (module under construction)
#pragma once
