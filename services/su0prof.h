// su0prof: (module under construction)
#pragma once
