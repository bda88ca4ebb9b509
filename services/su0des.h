// su0des: (module under construction)
#pragma once
